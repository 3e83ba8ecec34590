// Sleep and wake from power signals: one Sleep per sleep (suspend and
// display off together give one), Wake only after a Sleep, except that an
// automatic resume always wakes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace hw::detect {

enum class PowerSignal { Suspend, Resume, ResumeAutomatic, DisplayOff, DisplayOn, Other };
enum class SleepEvent { Sleep, Wake };

// A WM_POWERBROADCAST wParam, with the display state when the broadcast
// carried a valid console display-state setting.
PowerSignal power_signal(std::uint64_t wparam, std::optional<std::uint8_t> display_state);

class SleepTracker {
public:
    // The event to send, if any; send it after this returns (the lock is released).
    std::optional<SleepEvent> on_signal(PowerSignal signal);
    bool asleep() const;

private:
    mutable std::mutex mutex_;
    bool asleep_ = false;
};

}  // namespace hw::detect
