// What the tray shows, built from a published state view: a pure function of
// the view (its serverNowMs is the time base). The record is model/tray_model.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/tray_model.hpp"

namespace hw {

struct StateView;
struct PersonView;

inline constexpr std::size_t MAX_VISIBLE_FRIENDS = 15;

TrayModel build_tray_model(const StateView& view);

// The whole menu line of one person at the time `now_ms`.
FriendLine friend_line(const PersonView& person, std::uint64_t now_ms);

}  // namespace hw
