// The tray icon and its menu: created once at setup, then brought in line with
// every published tray model. The native menu is rebuilt only when its ids
// change; otherwise texts and check marks are set in place. Icon, title and
// tooltip are handed to the framework only when they differ from the last set.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop.hpp"
#include "host/tray_facility.hpp"
#include "model/tray_model.hpp"
#include "shell/tray_menu.hpp"

namespace hw::shell {

class Application;

// The tray's three pictures (PNG bytes), by the model's icon_index.
struct TrayIcons {
    static constexpr std::size_t size = 3;
    // Empty for an index past the end.
    std::string_view operator[](std::size_t index) const;
};
inline constexpr TrayIcons TRAY_ICONS{};

enum class EntryKind { Plain, Check, Submenu };

struct MenuEntry {
    EntryKind kind;
    MenuEntryHandle handle;
};

using ItemMap = std::map<std::string, MenuEntry, std::less<>>;

// What the tray shows; the lock is held for a whole render, on the main thread.
struct TrayRecord {
    std::vector<std::string> menu_ids;
    ItemMap item_map;
    // The menu on screen and every entry made for it (separators too), to be
    // released when it is replaced.
    MenuHandle menu = 0;
    std::vector<MenuEntryHandle> made;
    std::optional<std::string> last_tooltip;
    // Not yet set, which differs from every model value, absent included.
    std::optional<std::optional<std::string>> last_title;
    std::uint8_t last_icon = 255;
};

// Shared by the application and each render's job on the main thread, so
// that a job left in the loop never outlives the record it renders into.
struct TrayState : std::enable_shared_from_this<TrayState> {
    TrayState(Desktop& desktop, TrayFacility& tray) : desktop(desktop), tray(tray) {}

    Desktop& desktop;
    TrayFacility& tray;
    std::mutex mutex;
    TrayRecord record;
};

// Creates the icon with picture 0 and an empty menu; clicks go to on_tray_menu_event.
std::expected<std::unique_ptr<TrayState>, std::string> create_tray(const std::shared_ptr<Application>& app);

// Any thread, the main thread included: the whole render runs on the main
// thread (at once there, else while this waits), under the record's lock, with
// the framework's calls back to back. The state must be held by a shared_ptr.
// The first failing step ends the call and leaves its own and later fields as they were.
std::expected<void, std::string> render_tray(TrayState& state, const TrayModel& model);

// Native entries for `menu` in order, every plain, check and submenu entry
// entered in `map`, every entry made appended to `made`. On an error the
// entries made by this call are released.
std::expected<std::vector<MenuEntryHandle>, std::string> build_menu_items(
    TrayFacility& tray, const std::vector<MenuSpec>& menu, ItemMap& map,
    std::vector<MenuEntryHandle>& made);

// Sets every text and check mark of `menu` on the entries in `map`; an id
// missing from it, or of another kind, is passed over.
std::expected<void, std::string> update_menu_items(TrayFacility& tray, const std::vector<MenuSpec>& menu,
                                                   const ItemMap& map);

}  // namespace hw::shell
