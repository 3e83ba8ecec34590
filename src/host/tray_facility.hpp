// The framework's tray: one icon with a picture, a title, a tooltip and a
// native menu of plain, check, submenu and separator entries. Every call is
// made on the main thread (a caller elsewhere brings its whole batch of calls
// there at once); the GTK facility refuses calls from other threads. Entries
// and menus are named by handles the facility hands out and frees when
// released.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

using MenuHandle = std::uint64_t;
using MenuEntryHandle = std::uint64_t;

struct TrayIconOptions {
    std::string id;
    std::string png;  // the picture's PNG bytes
    MenuHandle menu = 0;
    bool menu_on_left_click = true;
    // Called on the main thread with the id of a clicked entry.
    std::function<void(std::string id)> on_menu_event;
};

class TrayFacility {
public:
    virtual ~TrayFacility() = default;

    virtual std::expected<MenuHandle, std::string> new_menu() = 0;
    virtual std::expected<MenuEntryHandle, std::string> new_item(std::string_view id,
                                                                 std::string_view text,
                                                                 bool enabled) = 0;
    virtual std::expected<MenuEntryHandle, std::string> new_check(std::string_view id,
                                                                  std::string_view text,
                                                                  bool checked) = 0;
    virtual std::expected<MenuEntryHandle, std::string> new_submenu(
        std::string_view id, std::string_view text, const std::vector<MenuEntryHandle>& items) = 0;
    virtual std::expected<MenuEntryHandle, std::string> new_separator() = 0;
    virtual std::expected<void, std::string> append(MenuHandle menu, MenuEntryHandle entry) = 0;
    // Changing a check mark this way never reaches the menu-event handler.
    virtual std::expected<void, std::string> set_text(MenuEntryHandle entry,
                                                      std::string_view text) = 0;
    virtual std::expected<void, std::string> set_checked(MenuEntryHandle entry, bool checked) = 0;
    // Frees a menu or an entry the program no longer shows.
    virtual void release(std::uint64_t handle) = 0;

    virtual std::expected<void, std::string> create_icon(TrayIconOptions options) = 0;
    virtual std::expected<void, std::string> set_menu(MenuHandle menu) = 0;
    virtual std::expected<void, std::string> set_icon(std::string_view png) = 0;
    virtual std::expected<void, std::string> set_title(std::optional<std::string_view> title) = 0;
    virtual std::expected<void, std::string> set_tooltip(std::string_view tooltip) = 0;
};

}  // namespace hw
