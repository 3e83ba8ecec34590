// The tray on Ayatana AppIndicator: a StatusNotifierItem whose menu is a GTK
// menu exported over D-Bus (com.canonical.dbusmenu). The indicator takes its
// picture as a file name, so each picture is written once into a private
// folder of the runtime folder. AppIndicator has no tooltip: the tooltip goes
// into the item's Title, which tray hosts show when the pointer rests on the
// icon, and the title (the number of people online) into the label that hosts
// show beside the icon.
#include <fcntl.h>
#include <unistd.h>

#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/gtk/gtk_desktop.hpp"
#include "host/gtk/single_instance.hpp"

namespace hw::gtk {

namespace {

constexpr const char* kIdKey = "hw-entry-id";

std::string hex64(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// FNV-1a: names a picture file by its content, so a changed picture never
// hides behind a name a tray host has cached.
std::uint64_t content_hash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The exported menu reads "_" as the mark of an access key, whatever GTK was
// told: the label is given with underlines on and every "_" doubled, which
// both GTK and the tray host show as one plain "_".
std::string plain_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

GtkWidget* labelled(GtkWidget* item, std::string_view text) {
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), TRUE);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), plain_label(text).c_str());
    return item;
}

std::expected<void, std::string> check_png(std::string_view png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    bool read = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                  png.size(), &error);
    read = loader && gdk_pixbuf_loader_close(loader, read ? &error : nullptr) && read;
    read = read && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    std::string text = error ? error->message : "not a PNG picture";
    g_clear_error(&error);
    if (loader) g_object_unref(loader);
    if (!read) return std::unexpected("cannot read the tray picture: " + text);
    return {};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected("cannot write " + path.string() + ": " + std::strerror(error));
    }
    return {};
}

class GtkTray final : public TrayFacility {
public:
    GtkTray(const DesktopConfig& config, Desktop& desktop)
        : identifier_(config.identifier), description_(config.product_name), desktop_(desktop) {}

    ~GtkTray() override {
        for (auto& [handle, widget] : widgets_) g_object_unref(widget);
        if (indicator_) g_object_unref(indicator_);
    }

    std::expected<MenuHandle, std::string> new_menu() override {
        return on_main<MenuHandle>([&]() -> std::expected<MenuHandle, std::string> {
            return keep(gtk_menu_new());
        });
    }

    std::expected<MenuEntryHandle, std::string> new_item(std::string_view id, std::string_view text,
                                                         bool enabled) override {
        return on_main<MenuEntryHandle>([&]() -> std::expected<MenuEntryHandle, std::string> {
            GtkWidget* item = labelled(gtk_menu_item_new(), text);
            gtk_widget_set_sensitive(item, enabled);
            name(item, id);
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
            return keep(item);
        });
    }

    std::expected<MenuEntryHandle, std::string> new_check(std::string_view id, std::string_view text,
                                                          bool checked) override {
        return on_main<MenuEntryHandle>([&]() -> std::expected<MenuEntryHandle, std::string> {
            GtkWidget* item = labelled(gtk_check_menu_item_new(), text);
            // Set before the handler is connected: making the entry is no click.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
            name(item, id);
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
            return keep(item);
        });
    }

    std::expected<MenuEntryHandle, std::string> new_submenu(
        std::string_view id, std::string_view text, const std::vector<MenuEntryHandle>& items) override {
        return on_main<MenuEntryHandle>([&]() -> std::expected<MenuEntryHandle, std::string> {
            for (MenuEntryHandle handle : items) {
                if (!widgets_.contains(handle)) return std::unexpected(std::string("no such menu entry"));
            }
            // Opening a submenu is no choice: its entry gets no click handler.
            GtkWidget* item = labelled(gtk_menu_item_new(), text);
            name(item, id);
            GtkWidget* menu = gtk_menu_new();
            for (MenuEntryHandle handle : items) {
                gtk_widget_show(widgets_.at(handle));
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), widgets_.at(handle));
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
            return keep(item);
        });
    }

    std::expected<MenuEntryHandle, std::string> new_separator() override {
        return on_main<MenuEntryHandle>([&]() -> std::expected<MenuEntryHandle, std::string> {
            return keep(gtk_separator_menu_item_new());
        });
    }

    std::expected<void, std::string> append(MenuHandle menu, MenuEntryHandle entry) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            auto shell = widgets_.find(menu);
            auto item = widgets_.find(entry);
            if (shell == widgets_.end() || !GTK_IS_MENU(shell->second) || item == widgets_.end())
                return std::unexpected(std::string("no such menu or entry"));
            gtk_widget_show(item->second);
            gtk_menu_shell_append(GTK_MENU_SHELL(shell->second), item->second);
            return {};
        });
    }

    std::expected<void, std::string> set_text(MenuEntryHandle entry, std::string_view text) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            auto item = widgets_.find(entry);
            if (item == widgets_.end() || !GTK_IS_MENU_ITEM(item->second))
                return std::unexpected(std::string("no such menu entry"));
            // Most renders repeat most texts; an unchanged label costs GTK and
            // the exported menu a whole round of notifications for nothing.
            const std::string label = plain_label(text);
            const gchar* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(item->second));
            if (!shown || label != shown) gtk_menu_item_set_label(GTK_MENU_ITEM(item->second), label.c_str());
            return {};
        });
    }

    std::expected<void, std::string> set_checked(MenuEntryHandle entry, bool checked) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            auto item = widgets_.find(entry);
            if (item == widgets_.end() || !GTK_IS_CHECK_MENU_ITEM(item->second))
                return std::unexpected(std::string("no such check entry"));
            // GTK activates the entry to change its mark; that is no click.
            const gulong blocked = g_signal_handlers_block_matched(
                item->second, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0, 0,
                nullptr, reinterpret_cast<gpointer>(on_activate), this);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->second), checked);
            if (blocked)
                g_signal_handlers_unblock_matched(
                    item->second, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0,
                    0, nullptr, reinterpret_cast<gpointer>(on_activate), this);
            return {};
        });
    }

    void release(std::uint64_t handle) override {
        (void)on_main<void>([&]() -> std::expected<void, std::string> {
            auto found = widgets_.find(handle);
            if (found == widgets_.end()) return {};
            g_object_unref(found->second);
            widgets_.erase(found);
            return {};
        });
    }

    std::expected<void, std::string> create_icon(TrayIconOptions options) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            if (indicator_) return std::unexpected(std::string("the tray icon exists already"));
            auto menu = widgets_.find(options.menu);
            if (menu == widgets_.end() || !GTK_IS_MENU(menu->second))
                return std::unexpected(std::string("no such menu"));
            auto picture = picture_file(options.png);
            if (!picture) return std::unexpected(picture.error());
            // Hosts of the indicator open the menu on a left click as on a
            // right one; there is nothing to choose.
            indicator_ = app_indicator_new(options.id.c_str(), picture->c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!indicator_) return std::unexpected(std::string("cannot create the tray icon"));
            app_indicator_set_icon_full(indicator_, picture->c_str(), description_.c_str());
            app_indicator_set_title(indicator_, description_.c_str());
            on_menu_event_ = std::move(options.on_menu_event);
            gtk_widget_show_all(menu->second);
            app_indicator_set_menu(indicator_, GTK_MENU(menu->second));
            // Without a tray host the indicator waits for one and registers then.
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
            return {};
        });
    }

    std::expected<void, std::string> set_menu(MenuHandle menu) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            auto found = widgets_.find(menu);
            if (!indicator_ || found == widgets_.end() || !GTK_IS_MENU(found->second))
                return std::unexpected(std::string("no tray icon or no such menu"));
            app_indicator_set_menu(indicator_, GTK_MENU(found->second));
            return {};
        });
    }

    std::expected<void, std::string> set_icon(std::string_view png) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            if (!indicator_) return std::unexpected(std::string("no tray icon"));
            auto picture = picture_file(png);
            if (!picture) return std::unexpected(picture.error());
            app_indicator_set_icon_full(indicator_, picture->c_str(), description_.c_str());
            return {};
        });
    }

    std::expected<void, std::string> set_title(std::optional<std::string_view> title) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            if (!indicator_) return std::unexpected(std::string("no tray icon"));
            const std::string text = title ? std::string(*title) : std::string();
            app_indicator_set_label(indicator_, text.c_str(), "");
            return {};
        });
    }

    std::expected<void, std::string> set_tooltip(std::string_view tooltip) override {
        return on_main<void>([&]() -> std::expected<void, std::string> {
            if (!indicator_) return std::unexpected(std::string("no tray icon"));
            app_indicator_set_title(indicator_, std::string(tooltip).c_str());
            return {};
        });
    }

private:
    // Runs `job` on the main thread, waiting for it from any other.
    template <class T, class F>
    std::expected<T, std::string> on_main(F&& job) {
        if (desktop_.on_main_thread()) return job();
        std::optional<std::expected<T, std::string>> result;
        auto ran = desktop_.run_on_main_and_wait([&] { result.emplace(job()); });
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (!result) return std::unexpected(std::string("the tray call did not run"));
        return std::move(*result);
    }

    MenuEntryHandle keep(GtkWidget* widget) {
        g_object_ref_sink(widget);
        const std::uint64_t handle = next_handle_++;
        widgets_.emplace(handle, widget);
        return handle;
    }

    static void name(GtkWidget* item, std::string_view id) {
        g_object_set_data_full(G_OBJECT(item), kIdKey, g_strndup(id.data(), id.size()), g_free);
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<GtkTray*>(data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
        if (!id || !self->on_menu_event_) return;
        // A copy: the handler may replace the menu this entry belongs to.
        auto handler = self->on_menu_event_;
        handler(std::string(id));
    }

    // The picture's file, written the first time these bytes are shown.
    std::expected<std::string, std::string> picture_file(std::string_view png) {
        const std::uint64_t hash = content_hash(png);
        if (auto known = pictures_.find(hash); known != pictures_.end()) return known->second;
        if (auto valid = check_png(png); !valid) return std::unexpected(valid.error());
        if (picture_dir_.empty()) {
            auto dir = instance_dir(identifier_);
            if (!dir) return std::unexpected(dir.error());
            if (auto made = make_private_dir(*dir); !made) return std::unexpected(made.error());
            if (auto made = make_private_dir(*dir / "tray"); !made) return std::unexpected(made.error());
            picture_dir_ = *dir / "tray";
        }
        const std::filesystem::path path = picture_dir_ / ("tray-" + hex64(hash) + ".png");
        if (auto written = write_file(path, png); !written) return std::unexpected(written.error());
        return pictures_.emplace(hash, path.string()).first->second;
    }

    std::string identifier_;
    std::string description_;
    Desktop& desktop_;
    AppIndicator* indicator_ = nullptr;
    std::function<void(std::string)> on_menu_event_;
    std::uint64_t next_handle_ = 1;
    std::map<std::uint64_t, GtkWidget*> widgets_;
    std::filesystem::path picture_dir_;
    std::map<std::uint64_t, std::string> pictures_;
};

}  // namespace

std::unique_ptr<TrayFacility> make_gtk_tray(const DesktopConfig& config, Desktop& desktop) {
    return std::make_unique<GtkTray>(config, desktop);
}

}  // namespace hw::gtk
