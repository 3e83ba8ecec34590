/*
 * Models a tray as two tables, menus and entries, whose keys come from one counter, with shown_
 * naming the menu the icon displays. Menus and submenus hold handles and not copies, so a later
 * change to an entry shows wherever it hangs. Operations that can fail pass through enter first,
 * which logs the call and its thread and may return a failure planned with fail. Only then are the
 * handles checked and the state changed. Tests read the outcome through shown_menu, click and the
 * log.
 */
#include "host/fake/fake_tray.hpp"

#include <algorithm>

namespace hw {

// Plans one failure of `op` after `skip` calls of it have passed. With skip 2 the next two calls
// succeed, the third returns the error, and the fourth succeeds again.
void FakeTray::fail(std::string op, std::string error, int skip) {
    std::lock_guard lock(mutex_);
    failures_.push_back({std::move(op), std::move(error), skip});
}

std::vector<FakeTray::Call> FakeTray::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeTray::count(std::string_view op) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) { return call.op == op; }));
}

// Forgets the log and the threads, but keeps planned failures, live handles and the icon.
void FakeTray::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    threads_.clear();
}

std::set<std::thread::id> FakeTray::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

// The caller must hold the mutex. Returns the error the operation has to give, or nullopt to go
// on. A call is logged in either case, so count includes failed attempts.
std::optional<std::string> FakeTray::enter(Call call) {
    // Looked up before the call is moved into the log, as the comparison reads its op. The oldest
    // plan for an operation is taken, so a second one starts counting down only after the first
    // has fired.
    auto failure = std::find_if(failures_.begin(), failures_.end(),
                                [&](const Failure& f) { return f.op == call.op; });
    calls_.push_back(std::move(call));
    threads_.insert(std::this_thread::get_id());
    if (failure == failures_.end()) return std::nullopt;
    if (failure->skip > 0) {
        --failure->skip;
        return std::nullopt;
    }
    std::string error = std::move(failure->error);
    // Each plan fires once and is then removed.
    failures_.erase(failure);
    return error;
}

// Writes one line per entry, depth first, two spaces deeper per level. A submenu "m" titled "More"
// holding a ticked check "a" titled "Auto" gives "submenu m 'More'" and then "  check a 'Auto'
// on". The caller holds the mutex.
void FakeTray::describe(const std::vector<MenuEntryHandle>& entries, const std::string& indent,
                        std::vector<std::string>& out) const {
    for (MenuEntryHandle handle : entries) {
        auto found = entries_.find(handle);
        if (found == entries_.end()) {
            // A handle outlives its entry when release is called on something still hanging in a
            // menu; the line makes that visible to a test.
            out.push_back(indent + "(released entry)");
            continue;
        }
        const Entry& e = found->second;
        std::string line = indent + e.kind;
        if (e.kind != "separator") line += " " + e.id + " '" + e.text + "'";
        if (e.kind == "plain" && !e.enabled) line += " disabled";
        if (e.kind == "check") line += e.checked ? " on" : " off";
        out.push_back(std::move(line));
        describe(e.children, indent + "  ", out);
    }
}

std::vector<std::string> FakeTray::shown_menu() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto menu = menus_.find(shown_);
    // With no icon menu, or once the shown menu has been released, the result is empty.
    if (menu != menus_.end()) describe(menu->second, "", out);
    return out;
}

std::size_t FakeTray::live_handles() const {
    std::lock_guard lock(mutex_);
    // Menus and entries together, so a test can compare the number before and after a rebuild to
    // find handles that were not released.
    return entries_.size() + menus_.size();
}

bool FakeTray::icon_created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

TrayIconOptions FakeTray::icon_options() const {
    std::lock_guard lock(mutex_);
    TrayIconOptions copy = options_;
    // The copy goes out without its callback. Its menu and png are those the icon was created
    // with; later changes are seen through shown_menu and icon_png.
    copy.on_menu_event = nullptr;
    return copy;
}

std::string FakeTray::icon_png() const {
    std::lock_guard lock(mutex_);
    return png_;
}

std::optional<std::string> FakeTray::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

std::string FakeTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

// Depth-first search that returns the first entry with this id, submenus included. Separators
// carry no id and are passed over, so an empty id cannot select one.
std::optional<MenuEntryHandle> FakeTray::find_shown(const std::vector<MenuEntryHandle>& entries,
                                                    const std::string& id) const {
    for (MenuEntryHandle handle : entries) {
        auto found = entries_.find(handle);
        if (found == entries_.end()) continue;
        if (found->second.kind != "separator" && found->second.id == id) return handle;
        if (auto inner = find_shown(found->second.children, id)) return inner;
    }
    return std::nullopt;
}

void FakeTray::click(const std::string& id) {
    std::function<void(std::string)> handler;
    {
        std::lock_guard lock(mutex_);
        auto menu = menus_.find(shown_);
        if (menu == menus_.end()) return;
        auto handle = find_shown(menu->second, id);
        if (!handle) return;
        Entry& entry = entries_.at(*handle);
        // The tick flips before the handler is told, so the handler finds the new state, as after
        // a user's click.
        if (entry.kind == "check") entry.checked = !entry.checked;
        handler = options_.on_menu_event;
    }
    // Called after the lock is released, because a handler may well update the tray in response.
    if (handler) handler(id);
}

std::expected<MenuHandle, std::string> FakeTray::new_menu() {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"new_menu", {}, {}})) return std::unexpected(*error);
    const MenuHandle handle = next_handle_++;
    // Indexing creates the empty menu, which makes the handle valid for append and create_icon.
    menus_[handle];
    return handle;
}

std::expected<MenuEntryHandle, std::string> FakeTray::new_item(std::string_view id, std::string_view text,
                                                               bool enabled) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"new_item", std::string(id), std::string(text)})) return std::unexpected(*error);
    const MenuEntryHandle handle = next_handle_++;
    entries_[handle] = Entry{"plain", std::string(id), std::string(text), enabled, false, {}};
    return handle;
}

std::expected<MenuEntryHandle, std::string> FakeTray::new_check(std::string_view id, std::string_view text,
                                                                bool checked) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"new_check", std::string(id), std::string(text)})) return std::unexpected(*error);
    const MenuEntryHandle handle = next_handle_++;
    entries_[handle] = Entry{"check", std::string(id), std::string(text), true, checked, {}};
    return handle;
}

std::expected<MenuEntryHandle, std::string> FakeTray::new_submenu(std::string_view id, std::string_view text,
                                                                  const std::vector<MenuEntryHandle>& items) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"new_submenu", std::string(id), std::string(text)})) return std::unexpected(*error);
    // All children must exist already, so a menu tree is built from the leaves upwards. On an
    // unknown child no submenu is made, though the call is already in the log.
    for (MenuEntryHandle item : items) {
        if (!entries_.contains(item)) return std::unexpected(std::string("no such entry"));
    }
    const MenuEntryHandle handle = next_handle_++;
    entries_[handle] = Entry{"submenu", std::string(id), std::string(text), true, false, items};
    return handle;
}

std::expected<MenuEntryHandle, std::string> FakeTray::new_separator() {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"new_separator", {}, {}})) return std::unexpected(*error);
    const MenuEntryHandle handle = next_handle_++;
    entries_[handle] = Entry{"separator", {}, {}, true, false, {}};
    return handle;
}

std::expected<void, std::string> FakeTray::append(MenuHandle menu, MenuEntryHandle entry) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"append", {}, {}})) return std::unexpected(*error);
    auto found = menus_.find(menu);
    if (found == menus_.end() || !entries_.contains(entry)) return std::unexpected(std::string("no such handle"));
    // Entries keep the order in which they were appended.
    found->second.push_back(entry);
    return {};
}

std::expected<void, std::string> FakeTray::set_text(MenuEntryHandle entry, std::string_view text) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(entry);
    // Read before the call is logged, so the log names the entry by id. For an unknown handle the
    // id is logged as empty and the error follows below.
    const std::string id = found == entries_.end() ? std::string() : found->second.id;
    if (auto error = enter({"set_text", id, std::string(text)})) return std::unexpected(*error);
    if (found == entries_.end()) return std::unexpected(std::string("no such entry"));
    found->second.text = text;
    return {};
}

std::expected<void, std::string> FakeTray::set_checked(MenuEntryHandle entry, bool checked) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(entry);
    const std::string id = found == entries_.end() ? std::string() : found->second.id;
    if (auto error = enter({"set_checked", id, checked ? "true" : "false"})) return std::unexpected(*error);
    // Plain items, submenus and separators are refused here as well as unknown handles.
    if (found == entries_.end() || found->second.kind != "check")
        return std::unexpected(std::string("no such check entry"));
    found->second.checked = checked;
    return {};
}

void FakeTray::release(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    // Logged directly and not through enter, so a failure planned for "release" has no effect.
    calls_.push_back({"release", {}, {}});
    threads_.insert(std::this_thread::get_id());
    // Erasing from both tables works because a number belongs to a menu or an entry, not both; an
    // unknown handle changes nothing. Children of a released menu or submenu stay live and need
    // their own release.
    entries_.erase(handle);
    menus_.erase(handle);
}

std::expected<void, std::string> FakeTray::create_icon(TrayIconOptions options) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"create_icon", options.id, {}})) return std::unexpected(*error);
    // One icon at a time: a second creation fails and leaves the first as it was.
    if (created_) return std::unexpected(std::string("the icon exists already"));
    if (!menus_.contains(options.menu)) return std::unexpected(std::string("no such menu"));
    created_ = true;
    shown_ = options.menu;
    // Copied before the options are moved away on the next line.
    png_ = options.png;
    options_ = std::move(options);
    return {};
}

std::expected<void, std::string> FakeTray::set_menu(MenuHandle menu) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"set_menu", {}, {}})) return std::unexpected(*error);
    if (!created_ || !menus_.contains(menu)) return std::unexpected(std::string("no icon or no such menu"));
    // The menu shown before is not released by this; it stays in the table until its owner
    // releases it.
    shown_ = menu;
    return {};
}

std::expected<void, std::string> FakeTray::set_icon(std::string_view png) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"set_icon", {}, {}})) return std::unexpected(*error);
    if (!created_) return std::unexpected(std::string("no icon"));
    png_ = png;
    return {};
}

std::expected<void, std::string> FakeTray::set_title(std::optional<std::string_view> title) {
    std::lock_guard lock(mutex_);
    // Clearing the title is logged as "none", which reads the same as a title with that text;
    // title() tells the two apart.
    if (auto error = enter({"set_title", {}, title ? std::string(*title) : "none"})) return std::unexpected(*error);
    if (!created_) return std::unexpected(std::string("no icon"));
    title_ = title ? std::optional<std::string>(*title) : std::nullopt;
    return {};
}

std::expected<void, std::string> FakeTray::set_tooltip(std::string_view tooltip) {
    std::lock_guard lock(mutex_);
    if (auto error = enter({"set_tooltip", {}, std::string(tooltip)})) return std::unexpected(*error);
    if (!created_) return std::unexpected(std::string("no icon"));
    tooltip_ = tooltip;
    return {};
}

}  // namespace hw
