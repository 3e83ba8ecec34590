#include "core/clock.hpp"

#include <chrono>

namespace hw {

namespace {

class SystemClock : public Clock {
public:
    Instant now() const override {
        using namespace std::chrono;
        const auto since_epoch = system_clock::now().time_since_epoch();
        const auto wall = duration_cast<milliseconds>(since_epoch).count();
        const auto steady = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        return {wall > 0 ? static_cast<std::uint64_t>(wall) : 0,
                steady > 0 ? static_cast<std::uint64_t>(steady) : 0};
    }
    void on_change(std::function<void()>) override {}
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

ManualClock::ManualClock(Instant start) : now_(start) {}

Instant ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::on_change(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void ManualClock::advance_ms(std::uint64_t ms) {
    {
        std::lock_guard lock(mutex_);
        now_.wall_ms += ms;
        now_.steady_ms += ms;
    }
    notify();
}

void ManualClock::set_wall_ms(std::uint64_t wall_ms) {
    {
        std::lock_guard lock(mutex_);
        now_.wall_ms = wall_ms;
    }
    notify();
}

void ManualClock::notify() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (auto& listener : listeners) listener();
}

}  // namespace hw
