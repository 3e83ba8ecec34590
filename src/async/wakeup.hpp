// Lets one coroutine sleep until any of several channels has news or a
// deadline passes. Its notifier may be called from any thread; waiting must
// happen on the executor (a strand) the wakeup was made with.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "async/channel.hpp"

namespace hw::async {

class Wakeup {
public:
    explicit Wakeup(boost::asio::any_io_executor executor)
        : state_(std::make_shared<State>(executor)) {}

    // A callable for Receiver::set_waker; safe after the wakeup is gone.
    std::function<void()> notifier() const {
        std::weak_ptr<State> weak = state_;
        auto executor = state_->timer.get_executor();
        return [weak, executor] {
            boost::asio::post(executor, [weak] {
                if (auto state = weak.lock()) {
                    state->pending = true;
                    state->timer.cancel();
                }
            });
        };
    }

    // Returns at once when a notification came since the last wait; otherwise
    // when one comes or the deadline passes (no deadline: wait for news only).
    boost::asio::awaitable<void> wait(
        std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
        if (!state_->pending) {
            if (timeout) {
                state_->timer.expires_after(*timeout);
            } else {
                state_->timer.expires_at(std::chrono::steady_clock::time_point::max());
            }
            boost::system::error_code ignored;
            co_await state_->timer.async_wait(
                boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        }
        state_->pending = false;
    }

private:
    struct State {
        explicit State(boost::asio::any_io_executor executor) : timer(executor) {}
        boost::asio::steady_timer timer;
        bool pending = false;
    };
    std::shared_ptr<State> state_;
};

// Receives the next value, or nullopt once every sender is gone.
template <class T>
boost::asio::awaitable<std::optional<T>> receive(Receiver<T>& receiver, Wakeup& wakeup) {
    for (;;) {
        if (auto value = receiver.try_receive()) co_return value;
        if (receiver.finished()) co_return std::nullopt;
        co_await wakeup.wait();
    }
}

}  // namespace hw::async
