/*
 * Builds the access list that says which built-in operations the dashboard page may call. One
 * table maps set names to operations, a second list names the sets to grant, and
 * resolve_access_list joins the two into entries sorted by operation. An operation is granted only
 * if its set is named in that second list, so extending the table with a new set is not enough by
 * itself.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace hw::app {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The views inside it point at string literals.
const std::vector<PermissionSet>& default_permission_sets() {
    static const std::vector<PermissionSet> sets = {
        {"app",
         {"app:name", "app:identifier", "app:version", "app:bundle_type", "app:framework_version",
          "app:supports_multiple_windows", "app:register_listener", "app:remove_listener"}},
        {"event", {"event:emit", "event:emit_to", "event:listen", "event:unlisten"}},
        {"image",
         {"image:from_bytes", "image:from_path", "image:from_pixels", "image:rgba", "image:size"}},
        {"menu",
         {"menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert",
          "menu:remove", "menu:remove_at", "menu:get", "menu:items", "menu:text", "menu:set_text",
          "menu:is_enabled", "menu:set_enabled", "menu:is_checked", "menu:set_checked",
          "menu:set_accelerator", "menu:set_icon", "menu:popup", "menu:set_as_app_menu",
          "menu:set_as_window_menu", "menu:set_as_help_menu", "menu:set_as_windows_menu"}},
        {"path",
         {"path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join",
          "path:normalize", "path:resolve", "path:resolve_directory", "path:resolve_beside_app"}},
        {"resources", {"resources:close"}},
        {"tray",
         {"tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon",
          "tray:set_icon_from_native", "tray:set_icon_as_template",
          "tray:set_icon_with_template", "tray:set_icon_from_native_as_template", "tray:set_menu",
          "tray:set_title", "tray:set_tooltip", "tray:set_visible", "tray:set_temp_dir",
          "tray:set_show_menu_on_left_click", "tray:set_show_menu_on_right_click",
          "tray:show_menu"}},
        {"webview",
         {"webview:get_all", "webview:position", "webview:size", "webview:toggle_devtools"}},
        {"window",
         {"window:get_all", "window:inner_position", "window:outer_position", "window:inner_size",
          "window:outer_size", "window:scale_factor", "window:theme", "window:title",
          "window:is_always_on_top", "window:is_closable", "window:is_decorated",
          "window:is_enabled", "window:is_focused", "window:is_fullscreen",
          "window:is_maximizable", "window:is_maximized", "window:is_minimizable",
          "window:is_minimized", "window:is_resizable", "window:is_visible",
          "window:current_monitor", "window:primary_monitor", "window:available_monitors",
          "window:monitor_from_point", "window:cursor_position", "window:activity_name",
          "window:scene_identifier", "window:toggle_maximize"}},
        {"autostart", {"autostart:enable", "autostart:disable", "autostart:is_enabled"}},
    };
    return sets;
}

// Each name here must also exist in default_permission_sets, because resolve_access_list uses the
// lookup result without testing for a miss.
std::vector<std::string_view> granted_sets() {
    // The core default set is the nine built-in modules' sets together.
    return {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
            "autostart", "event"};
}

AccessList resolve_access_list() {
    // The same grant is copied into each entry, so all operations share one window and origin
    // rule.
    const AccessGrant grant{.windows = {std::string(kDashboardLabel)},
                            .webviews = {},
                            .origin = PageOrigin::Local};
    // The map both merges repeated operations and fixes the order of the result. Since "event" is
    // named twice, "event:emit" ends up as one entry with two equal grants, while "app:name" has
    // one.
    std::map<std::string, std::vector<AccessGrant>, std::less<>> entries;
    for (std::string_view set_name : granted_sets()) {
        const auto& sets = default_permission_sets();
        auto set = std::find_if(sets.begin(), sets.end(),
                                [&](const PermissionSet& s) { return s.name == set_name; });
        for (std::string_view operation : set->operations)
            entries[std::string(operation)].push_back(grant);
    }
    AccessList list;
    list.reserve(entries.size());
    // The grants are moved out because the map is discarded afterwards; its keys are const and can
    // only be copied.
    for (auto& [key, grants] : entries) list.push_back({key, std::move(grants)});
    return list;
}

}  // namespace hw::app
