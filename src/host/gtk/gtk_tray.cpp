#include "host/gtk/gtk_desktop.hpp"

namespace hw::gtk {

namespace {

// Until the indicator is built, every tray call reports that there is no tray.
class NoTray final : public TrayFacility {
public:
    std::expected<MenuHandle, std::string> new_menu() override { return missing(); }
    std::expected<MenuEntryHandle, std::string> new_item(std::string_view, std::string_view, bool) override {
        return missing();
    }
    std::expected<MenuEntryHandle, std::string> new_check(std::string_view, std::string_view, bool) override {
        return missing();
    }
    std::expected<MenuEntryHandle, std::string> new_submenu(std::string_view, std::string_view,
                                                            const std::vector<MenuEntryHandle>&) override {
        return missing();
    }
    std::expected<MenuEntryHandle, std::string> new_separator() override { return missing(); }
    std::expected<void, std::string> append(MenuHandle, MenuEntryHandle) override { return missing(); }
    std::expected<void, std::string> set_text(MenuEntryHandle, std::string_view) override { return missing(); }
    std::expected<void, std::string> set_checked(MenuEntryHandle, bool) override { return missing(); }
    void release(std::uint64_t) override {}
    std::expected<void, std::string> create_icon(TrayIconOptions) override { return missing(); }
    std::expected<void, std::string> set_menu(MenuHandle) override { return missing(); }
    std::expected<void, std::string> set_icon(std::string_view) override { return missing(); }
    std::expected<void, std::string> set_title(std::optional<std::string_view>) override { return missing(); }
    std::expected<void, std::string> set_tooltip(std::string_view) override { return missing(); }

private:
    static std::unexpected<std::string> missing() { return std::unexpected(std::string("no tray")); }
};

}  // namespace

std::unique_ptr<TrayFacility> make_gtk_tray(const DesktopConfig&) { return std::make_unique<NoTray>(); }

}  // namespace hw::gtk
