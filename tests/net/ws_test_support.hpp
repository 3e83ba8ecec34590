#pragma once
// Helpers of the WebSocket task's tests: a runtime for the task, a blocking view of its
// event channel, a cursor over the test server's WebSocket log, and event names that read
// well in assertions.

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/channel.hpp"
#include "net/ws_task.hpp"
#include "test_server.hpp"

namespace hw::test {

// A few worker threads, as the program has.
class Runtime {
  public:
    explicit Runtime(unsigned threads = 2) : guard_(io_.get_executor()) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

inline std::string event_name(const WsEvent& event) {
    struct Namer {
        std::string operator()(const WsEvent::Message& m) const {
            struct Msg {
                std::string operator()(const ServerMsg::Snapshot&) const { return "snapshot"; }
                std::string operator()(const ServerMsg::Presence& p) const {
                    return "presence:" + p.p.username;
                }
                std::string operator()(const ServerMsg::Refresh&) const { return "refresh"; }
                std::string operator()(const ServerMsg::Error& e) const {
                    return "error:" + e.code;
                }
            };
            return "Message:" + std::visit(Msg{}, m.msg.msg);
        }
        std::string operator()(const WsEvent::Connected&) const { return "Connected"; }
        std::string operator()(const WsEvent::Disconnected&) const { return "Disconnected"; }
        std::string operator()(const WsEvent::Unauthorized&) const { return "Unauthorized"; }
        std::string operator()(const WsEvent::UpdateRequired&) const { return "UpdateRequired"; }
    };
    return std::visit(Namer{}, event.value);
}

// Blocking reads of the task's events with a time limit.
class EventProbe {
  public:
    explicit EventProbe(Receiver<WsEvent> events)
        : events_(std::move(events)), signal_(std::make_shared<Signal>()) {
        events_.set_waker([signal = signal_] {
            std::lock_guard lock(signal->mutex);
            ++signal->count;
            signal->cv.notify_all();
        });
    }

    // The next event's name; "finished" when the task ended, "timeout" when none came.
    std::string next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(signal_->mutex);
        for (;;) {
            const auto seen = signal_->count;
            lock.unlock();
            if (auto event = events_.try_receive()) {
                last_ = std::move(*event);
                return event_name(*last_);
            }
            if (events_.finished()) return "finished";
            lock.lock();
            if (!signal_->cv.wait_until(lock, deadline, [&] { return signal_->count != seen; })) {
                return "timeout";
            }
        }
    }

    // The event that next() named last.
    const std::optional<WsEvent>& last() const { return last_; }

    void close() { events_.close(); }

  private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        unsigned long count = 0;
    };
    Receiver<WsEvent> events_;
    std::shared_ptr<Signal> signal_;
    std::optional<WsEvent> last_;
};

// Reads the test server's WebSocket log in order.
class LogCursor {
  public:
    explicit LogCursor(const TestServer& server) : server_(server) {}

    // Skips lines up to and including the next one equal to line; false when none came.
    bool expect(const std::string& line,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto at = server_.ws_wait_for(line, position_, limit);
        if (!at) return false;
        position_ = *at + 1;
        return true;
    }
    // The lines logged from the cursor on, without moving it.
    std::vector<std::string> rest() const {
        auto log = server_.ws_log();
        if (position_ >= log.size()) return {};
        return {log.begin() + static_cast<std::ptrdiff_t>(position_), log.end()};
    }
    std::size_t count(const std::string& line) const {
        auto lines = rest();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

  private:
    const TestServer& server_;
    std::size_t position_ = 0;
};

// Polls until condition holds; false after limit.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline WsCommand send_update(std::string app) {
    return WsCommand{
        WsCommand::Send{ClientMsg{ClientMsg::Update{ActivityState::active, std::move(app), 0}}}};
}

inline std::string update_text(const std::string& app) {
    return R"({"t":"update","state":"active","app":")" + app + R"(","idleSeconds":0})";
}

}  // namespace hw::test
