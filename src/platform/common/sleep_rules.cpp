#include "platform/common/sleep_rules.hpp"

namespace hw::detect {

PowerSignal power_signal(std::uint64_t wparam, std::optional<std::uint8_t> display_state) {
    switch (wparam) {
        case 4:  // PBT_APMSUSPEND
            return PowerSignal::Suspend;
        case 7:  // PBT_APMRESUMESUSPEND
            return PowerSignal::Resume;
        case 18:  // PBT_APMRESUMEAUTOMATIC
            return PowerSignal::ResumeAutomatic;
        case 0x8013:  // PBT_POWERSETTINGCHANGE
            if (display_state == 0) return PowerSignal::DisplayOff;
            if (display_state == 1) return PowerSignal::DisplayOn;
            return PowerSignal::Other;  // dimmed, unknown, or not a display-state setting
        default:
            return PowerSignal::Other;
    }
}

std::optional<SleepEvent> SleepTracker::on_signal(PowerSignal signal) {
    std::lock_guard lock(mutex_);
    switch (signal) {
        case PowerSignal::Suspend:
        case PowerSignal::DisplayOff:
            if (asleep_) return std::nullopt;
            asleep_ = true;
            return SleepEvent::Sleep;
        case PowerSignal::Resume:
        case PowerSignal::DisplayOn:
            if (!asleep_) return std::nullopt;
            asleep_ = false;
            return SleepEvent::Wake;
        case PowerSignal::ResumeAutomatic:
            asleep_ = false;
            return SleepEvent::Wake;
        case PowerSignal::Other:
            break;
    }
    return std::nullopt;
}

bool SleepTracker::asleep() const {
    std::lock_guard lock(mutex_);
    return asleep_;
}

}  // namespace hw::detect
