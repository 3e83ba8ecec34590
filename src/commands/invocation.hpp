#pragma once
// One call of a command by the page: its name, its arguments and the means to answer.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/json_value.hpp"

namespace hw {

// Answers the page's call. The sink may be called from any thread (task commands answer
// from the runtime's workers); the host carries the answer to the page. Move-only, and
// only the first answer is passed on.
class Reply {
public:
    // ok: the call resolves with value; otherwise it is rejected with value (a CmdError
    // object, or a plain string for the host's own refusals).
    using Sink = std::function<void(bool ok, json::Value value)>;

    Reply() = default;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept {
        sink_ = std::exchange(other.sink_, nullptr);
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void resolve(json::Value value) { answer(true, std::move(value)); }
    void reject(json::Value error) { answer(false, std::move(error)); }
    bool answered() const { return !sink_; }

private:
    void answer(bool ok, json::Value value) {
        if (!sink_) return;
        auto sink = std::exchange(sink_, nullptr);
        sink(ok, std::move(value));
    }

    Sink sink_;
};

// The arguments as the page sent them: a JSON value, or raw bytes.
using InvokePayload = std::variant<json::Value, std::vector<std::uint8_t>>;

struct Invocation {
    std::string command;
    InvokePayload payload;
    Reply reply;
};

}  // namespace hw
