// What the tray shows, built from a published state view: a pure function of
// the view (its serverNowMs is the time base). Standard library only, so that
// every host backend can render it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hw {

struct StateView;
struct PersonView;

inline constexpr std::size_t MAX_VISIBLE_FRIENDS = 15;

struct FriendLine {
    std::string id;
    std::string label;
    bool operator==(const FriendLine&) const = default;
};

struct TraySection {
    std::string title;
    std::vector<FriendLine> visible;
    std::vector<FriendLine> more;
    std::vector<FriendLine> offline;
    bool operator==(const TraySection&) const = default;
};

struct TrayModel {
    std::string header;
    std::string tooltip;
    std::vector<TraySection> sections;
    std::optional<std::string> title;
    bool share_checked = true;
    bool invisible_checked = false;
    bool signed_in = false;
    std::uint8_t icon_index = 0;
    bool operator==(const TrayModel&) const = default;
};

TrayModel build_tray_model(const StateView& view);

// The whole menu line of one person at the time `now_ms`.
FriendLine friend_line(const PersonView& person, std::uint64_t now_ms);

}  // namespace hw
