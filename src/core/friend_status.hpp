// A person's status line ("Online", "VS Code · 12m", "Idle 3h", "2d ago"),
// shared by the state view's people and the tray.
#pragma once

#include <cstdint>
#include <string>

#include "model/people.hpp"

namespace hw {

// A duration in its largest whole unit: "<1m", "5m", "3h", "400d".
std::string short_duration(std::uint64_t ms);

// The status line of `presence` at `now_ms` (the state view's serverNowMs).
// Times below 1 count as 0; an elapsed time that would be negative is 0.
std::string friend_status_text(const PresenceView& presence, std::uint64_t now_ms);

// The same line appended to `out`, for callers that build a longer text around it.
void append_friend_status_text(std::string& out, const PresenceView& presence,
                               std::uint64_t now_ms);

}  // namespace hw
