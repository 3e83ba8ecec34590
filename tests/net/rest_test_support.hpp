#pragma once
// Helpers of the REST client's tests: a few worker threads to run calls on, and short
// texts of results that read well in tables.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/json_write.hpp"
#include "net/api_client.hpp"

namespace hw::test {

class RestRuntime {
public:
    explicit RestRuntime(unsigned threads = 2) : guard_(io_.get_executor()) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~RestRuntime() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // Runs the call on the workers and waits for it; a call that outlives every deadline
    // of the tests is a hang, which aborts rather than blocking the test run.
    template <class T>
    T run(boost::asio::awaitable<T> call) {
        auto result = boost::asio::co_spawn(io_, std::move(call), boost::asio::use_future);
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "call did not finish";
            std::abort();
        }
        return result.get();
    }

    boost::asio::any_io_executor executor() { return io_.get_executor(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// "http 404 nope Gone", "network <text>", "too large <limit>", or the value's own summary.
inline std::string describe(const ApiError& e) {
    if (const auto* http = std::get_if<ApiError::Http>(&e.error)) {
        return "http " + std::to_string(http->status) + " " + http->code + " " + http->message;
    }
    if (const auto* large = std::get_if<ApiError::TooLarge>(&e.error)) {
        return "too large " + std::to_string(large->limit);
    }
    return "network " + std::get<ApiError::Network>(e.error).text;
}

template <class T, class Show>
std::string describe(const std::expected<T, ApiError>& r, Show show) {
    if (!r) return describe(r.error());
    return "ok " + show(*r);
}

inline std::string describe(const std::expected<void, ApiError>& r) {
    return r ? std::string("ok") : describe(r.error());
}

inline std::string describe(const std::expected<json::Value, ApiError>& r) {
    return describe(r, [](const json::Value& v) { return json::write_compact(v); });
}

// Cuts "network bad response: <reader text>" down to "bad response", so tables need not
// spell out the reader's wording.
inline std::string shorten(std::string text) {
    if (text.starts_with("network bad response: ")) return "bad response";
    return text;
}

}  // namespace hw::test
