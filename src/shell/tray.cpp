#include "shell/tray.hpp"

#include "app/icons.hpp"
#include "shell/application.hpp"
#include "shell/tray_actions.hpp"

namespace hw::shell {

namespace {

void release_all(TrayFacility& tray, const std::vector<MenuEntryHandle>& made) {
    for (MenuEntryHandle handle : made) tray.release(handle);
}

// Step 4: the menu, rebuilt when its ids differ from those on screen.
std::expected<void, std::string> render_menu(TrayFacility& tray, TrayRecord& record,
                                             const std::vector<MenuSpec>& menu,
                                             std::vector<std::string> ids) {
    if (!record.menu_ids.empty() && record.menu_ids == ids) return update_menu_items(tray, menu, record.item_map);

    ItemMap map;
    std::vector<MenuEntryHandle> made;
    auto entries = build_menu_items(tray, menu, map, made);
    if (!entries) return std::unexpected(std::move(entries.error()));
    auto native = tray.new_menu();
    if (!native) {
        release_all(tray, made);
        return std::unexpected(std::move(native.error()));
    }
    auto fail = [&](std::string error) -> std::expected<void, std::string> {
        release_all(tray, made);
        tray.release(*native);
        return std::unexpected(std::move(error));
    };
    for (MenuEntryHandle entry : *entries) {
        if (auto appended = tray.append(*native, entry); !appended) return fail(std::move(appended.error()));
    }
    if (auto set = tray.set_menu(*native); !set) return fail(std::move(set.error()));

    release_all(tray, record.made);
    if (record.menu) tray.release(record.menu);
    record.menu = *native;
    record.made = std::move(made);
    record.menu_ids = std::move(ids);
    record.item_map = std::move(map);
    return {};
}

std::expected<void, std::string> render_locked(TrayFacility& tray, TrayRecord& record,
                                               const std::vector<MenuSpec>& menu,
                                               std::vector<std::string> ids, const TrayModel& model) {
    if (auto done = render_menu(tray, record, menu, std::move(ids)); !done) return done;

    if (model.icon_index != record.last_icon) {
        const std::string_view png = TRAY_ICONS[model.icon_index];
        if (png.empty()) return std::unexpected("no tray picture " + std::to_string(model.icon_index));
        if (auto set = tray.set_icon(png); !set) return set;
        record.last_icon = model.icon_index;
    }
    if (!record.last_title || *record.last_title != model.title) {
        std::optional<std::string_view> title;
        if (model.title) title = *model.title;
        if (auto set = tray.set_title(title); !set) return set;
        record.last_title = model.title;
    }
    if (!record.last_tooltip || *record.last_tooltip != model.tooltip) {
        if (auto set = tray.set_tooltip(model.tooltip); !set) return set;
        record.last_tooltip = model.tooltip;
    }
    return {};
}

}  // namespace

std::string_view TrayIcons::operator[](std::size_t index) const {
    switch (index) {
        case 0: return app::icons::tray_sharing_png;
        case 1: return app::icons::tray_invisible_png;
        case 2: return app::icons::tray_paused_png;
        default: return {};
    }
}

std::expected<std::unique_ptr<TrayState>, std::string> create_tray(const std::shared_ptr<Application>& app) {
    TrayFacility& tray = app->desktop().tray();
    auto menu = tray.new_menu();
    if (!menu) return std::unexpected(std::move(menu.error()));
    TrayIconOptions options{
        .id = "main",
        .png = std::string(TRAY_ICONS[0]),
        .menu = *menu,
        .menu_on_left_click = true,
        // Weak: the framework that keeps the handler is held by the application.
        .on_menu_event =
            [handle = std::weak_ptr<Application>(app)](std::string id) {
                if (auto app = handle.lock()) on_tray_menu_event(app, id);
            },
    };
    if (auto created = tray.create_icon(std::move(options)); !created) {
        tray.release(*menu);
        return std::unexpected(std::move(created.error()));
    }
    auto state = std::make_unique<TrayState>(app->desktop(), tray);
    state->record.menu = *menu;
    return state;
}

std::expected<void, std::string> render_tray(TrayState& state, const TrayModel& model) {
    // Everything the job reads or writes is its own or shared with it: a wait
    // given up when the loop ends leaves the job nothing on this stack.
    struct Render {
        std::shared_ptr<TrayState> state;
        TrayModel model;
        std::vector<MenuSpec> menu;
        std::vector<std::string> ids;
        std::expected<void, std::string> result = std::unexpected(std::string("the tray render did not run"));
    };
    auto render = std::make_shared<Render>();
    render->state = state.weak_from_this().lock();
    if (!render->state) return std::unexpected(std::string("the tray state is not shared"));
    render->model = model;
    render->menu = tray_menu_spec(model);
    render->ids = collect_menu_ids(render->menu);
    // One trip to the main thread for the whole render: the framework calls
    // then run there back to back, and a click never sees half a menu. The
    // lock is taken there, never held while waiting for that thread.
    auto ran = state.desktop.run_on_main_and_wait([render] {
        TrayState& on_main = *render->state;
        std::lock_guard lock(on_main.mutex);
        render->result =
            render_locked(on_main.tray, on_main.record, render->menu, std::move(render->ids), render->model);
    });
    if (!ran) return ran;
    return std::move(render->result);
}

std::expected<std::vector<MenuEntryHandle>, std::string> build_menu_items(
    TrayFacility& tray, const std::vector<MenuSpec>& menu, ItemMap& map,
    std::vector<MenuEntryHandle>& made) {
    const std::size_t first_made = made.size();
    std::vector<MenuEntryHandle> entries;
    entries.reserve(menu.size());
    auto fail = [&](std::string error) -> std::expected<std::vector<MenuEntryHandle>, std::string> {
        for (std::size_t i = first_made; i < made.size(); ++i) tray.release(made[i]);
        made.resize(first_made);
        return std::unexpected(std::move(error));
    };
    for (const MenuSpec& spec : menu) {
        std::expected<MenuEntryHandle, std::string> entry;
        std::optional<std::pair<std::string_view, EntryKind>> named;
        if (const auto* item = std::get_if<MenuSpec::Item>(&spec.value)) {
            entry = tray.new_item(item->id, item->label, item->enabled);
            named.emplace(item->id, EntryKind::Plain);
        } else if (const auto* check = std::get_if<MenuSpec::Check>(&spec.value)) {
            entry = tray.new_check(check->id, check->label, check->checked);
            named.emplace(check->id, EntryKind::Check);
        } else if (const auto* sub = std::get_if<MenuSpec::Submenu>(&spec.value)) {
            auto children = build_menu_items(tray, sub->items, map, made);
            if (!children) return fail(std::move(children.error()));
            entry = tray.new_submenu(sub->id, sub->label, *children);
            named.emplace(sub->id, EntryKind::Submenu);
        } else {
            entry = tray.new_separator();
        }
        if (!entry) return fail(std::move(entry.error()));
        made.push_back(*entry);
        entries.push_back(*entry);
        if (named) map.insert_or_assign(std::string(named->first), MenuEntry{named->second, *entry});
    }
    return entries;
}

std::expected<void, std::string> update_menu_items(TrayFacility& tray, const std::vector<MenuSpec>& menu,
                                                   const ItemMap& map) {
    auto find = [&](const std::string& id, EntryKind kind) -> std::optional<MenuEntryHandle> {
        auto found = map.find(id);
        if (found == map.end() || found->second.kind != kind) return std::nullopt;
        return found->second.handle;
    };
    for (const MenuSpec& spec : menu) {
        if (const auto* item = std::get_if<MenuSpec::Item>(&spec.value)) {
            if (auto entry = find(item->id, EntryKind::Plain)) {
                if (auto set = tray.set_text(*entry, item->label); !set) return set;
            }
        } else if (const auto* check = std::get_if<MenuSpec::Check>(&spec.value)) {
            if (auto entry = find(check->id, EntryKind::Check)) {
                if (auto set = tray.set_text(*entry, check->label); !set) return set;
                if (auto set = tray.set_checked(*entry, check->checked); !set) return set;
            }
        } else if (const auto* sub = std::get_if<MenuSpec::Submenu>(&spec.value)) {
            if (auto entry = find(sub->id, EntryKind::Submenu)) {
                if (auto set = tray.set_text(*entry, sub->label); !set) return set;
            }
            if (auto done = update_menu_items(tray, sub->items, map); !done) return done;
        }
    }
    return {};
}

}  // namespace hw::shell
