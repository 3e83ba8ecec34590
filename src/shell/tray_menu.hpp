// The tray menu as a plain value: what render_tray compares and builds the
// native menu from. No framework types here.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/tray_model.hpp"

namespace hw::shell {

struct MenuSpec {
    struct Item {
        std::string id;
        std::string label;
        bool enabled = true;
        bool operator==(const Item&) const = default;
    };
    // Always enabled.
    struct Check {
        std::string id;
        std::string label;
        bool checked = false;
        bool operator==(const Check&) const = default;
    };
    // Always enabled.
    struct Submenu {
        std::string id;
        std::string label;
        std::vector<MenuSpec> items;
        bool operator==(const Submenu&) const;
    };
    struct Separator {
        bool operator==(const Separator&) const = default;
    };

    std::variant<Item, Check, Submenu, Separator> value;

    static MenuSpec plain_item(std::string id, std::string label);
    bool operator==(const MenuSpec&) const = default;
};

// The longest menu line, in characters, "…" included.
inline constexpr std::size_t kMaxMenuLineChars = 80;

// A line as a menu can show it: control characters (a line break would split
// the entry), line separators and bidi embeddings, overrides and isolates
// removed, ill-formed UTF-8 replaced, and cut with "…" past kMaxMenuLineChars.
// Friends' names and application names come from the server unchecked.
std::string menu_line(std::string_view text);

// One enabled entry "person:{id}" per line, its label made a menu line that
// starts with a left-to-right mark and holds the friend's name and
// application name each in a first-strong isolate (U+2068 … U+2069), so
// that their direction cannot turn the line around.
std::vector<MenuSpec> person_menu_items(const std::vector<FriendLine>& lines);

// The ids depth first; separators have none.
std::vector<std::string> collect_menu_ids(const std::vector<MenuSpec>& menu);

// The whole menu of a model: header, friends and toggles while signed in, Open and Quit.
std::vector<MenuSpec> tray_menu_spec(const TrayModel& model);

}  // namespace hw::shell
