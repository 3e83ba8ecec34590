#pragma once
// What the tray shows: the menu's lines, the tooltip, the title, the check marks and the
// picture's index. A plain record that core/ builds and every host backend renders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hw {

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

}  // namespace hw
