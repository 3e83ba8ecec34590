// The core's time source. Stored and reported times are wall-clock
// milliseconds since the Unix epoch; deadlines run on a steady clock, so a
// wall clock set back never stalls an evaluation or a debounce.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hw {

// One reading of both clocks.
struct Instant {
    std::uint64_t wall_ms = 0;    // since the Unix epoch; 0 when the clock reads earlier
    std::uint64_t steady_ms = 0;  // monotonic, arbitrary origin
    bool operator==(const Instant&) const = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    std::uint64_t now_ms() const { return now().wall_ms; }
    // Registers a callable run (on the thread that moved the clock) after every
    // manual move, so that a waiting loop re-reads the time. Real clocks never
    // move by hand and never call it.
    virtual void on_change(std::function<void()> listener) = 0;
};

// The system's clocks.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told; for tests.
class ManualClock : public Clock {
public:
    explicit ManualClock(Instant start = {1'700'000'000'000, 1'000'000});

    Instant now() const override;
    void on_change(std::function<void()> listener) override;

    // Moves both clocks forward.
    void advance_ms(std::uint64_t ms);
    // Sets the wall clock alone (forwards or backwards); the steady clock stays.
    void set_wall_ms(std::uint64_t wall_ms);

private:
    void notify();

    mutable std::mutex mutex_;
    Instant now_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace hw
