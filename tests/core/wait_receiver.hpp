// Receives from a channel on a test thread, waiting with a real-time bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "async/channel.hpp"

namespace hw::testing_support {

template <class T>
class WaitReceiver {
public:
    explicit WaitReceiver(Receiver<T> receiver)
        : receiver_(std::move(receiver)), news_(std::make_shared<News>()) {
        receiver_.set_waker([news = news_] {
            {
                std::lock_guard lock(news->mutex);
                ++news->count;
            }
            news->changed.notify_all();
        });
    }

    // The next value, or none when the limit passed or every sender is gone.
    std::optional<T> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(news_->mutex);
                seen = news_->count;
            }
            if (auto value = receiver_.try_receive()) return value;
            if (receiver_.finished()) return std::nullopt;
            std::unique_lock lock(news_->mutex);
            if (!news_->changed.wait_until(lock, until, [&] { return news_->count != seen; })) {
                return std::nullopt;
            }
        }
    }

    // A value already queued, without waiting.
    std::optional<T> poll() { return receiver_.try_receive(); }
    bool finished() const { return receiver_.finished(); }

private:
    struct News {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t count = 0;
    };
    Receiver<T> receiver_;
    std::shared_ptr<News> news_;
};

}  // namespace hw::testing_support
