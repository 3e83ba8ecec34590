// A tray facility for tests: keeps the entries, menus and icon it is asked to
// make, records every call in order, fails a chosen operation on request, and
// clicks an entry of the menu on screen as the framework would.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/tray_facility.hpp"

namespace hw {

class FakeTray : public TrayFacility {
public:
    struct Entry {
        std::string kind;  // "plain", "check", "submenu", "separator"
        std::string id;
        std::string text;
        bool enabled = true;
        bool checked = false;
        std::vector<MenuEntryHandle> children;
    };
    struct Call {
        std::string op;      // the method's name
        std::string id;      // the entry's id where the call names one
        std::string detail;  // the text, "true"/"false", the title or "none"
        bool operator==(const Call&) const = default;
    };

    // The next `op` call (by method name, after `skip` successful ones) fails with `error`.
    void fail(std::string op, std::string error, int skip = 0);
    std::vector<Call> calls() const;
    // How many calls of `op` were made.
    std::size_t count(std::string_view op) const;
    void clear_calls();
    // The threads the calls were made on.
    std::set<std::thread::id> threads() const;

    // The menu on screen, one line per entry, children indented by two spaces:
    // "plain header 'Not signed in' disabled", "check toggle:share 'Share…' on",
    // "submenu more:0 'More (1)'", "separator".
    std::vector<std::string> shown_menu() const;
    // Entries and menus made and not yet released.
    std::size_t live_handles() const;

    bool icon_created() const;
    TrayIconOptions icon_options() const;  // the handler is left out
    std::string icon_png() const;
    std::optional<std::string> title() const;
    std::string tooltip() const;

    // A click on the entry with `id`: the handler runs on the calling thread. A
    // check entry flips its mark first, as a native menu does.
    void click(const std::string& id);

    std::expected<MenuHandle, std::string> new_menu() override;
    std::expected<MenuEntryHandle, std::string> new_item(std::string_view id, std::string_view text,
                                                         bool enabled) override;
    std::expected<MenuEntryHandle, std::string> new_check(std::string_view id, std::string_view text,
                                                          bool checked) override;
    std::expected<MenuEntryHandle, std::string> new_submenu(
        std::string_view id, std::string_view text, const std::vector<MenuEntryHandle>& items) override;
    std::expected<MenuEntryHandle, std::string> new_separator() override;
    std::expected<void, std::string> append(MenuHandle menu, MenuEntryHandle entry) override;
    std::expected<void, std::string> set_text(MenuEntryHandle entry, std::string_view text) override;
    std::expected<void, std::string> set_checked(MenuEntryHandle entry, bool checked) override;
    void release(std::uint64_t handle) override;
    std::expected<void, std::string> create_icon(TrayIconOptions options) override;
    std::expected<void, std::string> set_menu(MenuHandle menu) override;
    std::expected<void, std::string> set_icon(std::string_view png) override;
    std::expected<void, std::string> set_title(std::optional<std::string_view> title) override;
    std::expected<void, std::string> set_tooltip(std::string_view tooltip) override;

private:
    // Records the call; an error when it is the one to fail.
    std::optional<std::string> enter(Call call);
    std::optional<MenuEntryHandle> find_shown(const std::vector<MenuEntryHandle>& entries,
                                              const std::string& id) const;
    void describe(const std::vector<MenuEntryHandle>& entries, const std::string& indent,
                  std::vector<std::string>& out) const;

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::set<std::thread::id> threads_;
    struct Failure {
        std::string op;
        std::string error;
        int skip = 0;
    };
    std::vector<Failure> failures_;
    std::uint64_t next_handle_ = 1;
    std::map<std::uint64_t, Entry> entries_;
    std::map<std::uint64_t, std::vector<MenuEntryHandle>> menus_;
    bool created_ = false;
    TrayIconOptions options_;
    MenuHandle shown_ = 0;
    std::string png_;
    std::optional<std::string> title_;
    std::string tooltip_;
};

}  // namespace hw
