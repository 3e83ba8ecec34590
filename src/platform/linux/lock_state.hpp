// Whether the session is locked, as logind tells it in two ways: the session's
// LockedHint property, which desktops that lock by themselves set, and the Lock
// and Unlock signals, which logind sends only for its own Lock() and Unlock().
// Either source may speak first or alone; only a change of the state becomes
// an event, so a lock seen through both is reported once.
#pragma once

#include <optional>

#include "core/detector.hpp"

namespace hw::linux_desktop {

class LockState {
public:
    // The event a report of `locked` calls for: none when the state stays.
    std::optional<ActivityEvent> observe(bool locked) {
        if (locked == locked_) return std::nullopt;
        locked_ = locked;
        return locked ? ActivityEvent{ActivityEvent::Locked{}} : ActivityEvent{ActivityEvent::Unlocked{}};
    }

private:
    // Unlocked until told otherwise: the core starts with the user not forced idle.
    bool locked_ = false;
};

}  // namespace hw::linux_desktop
