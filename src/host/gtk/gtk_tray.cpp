// The tray on Ayatana AppIndicator: a StatusNotifierItem whose menu is our own
// com.canonical.dbusmenu object (MenuExport), which the indicator names as its
// menu through a server of ours. The indicator is given one empty GTK menu,
// once, since it registers with the tray host only when it has one; it never
// gets another, because each new one is registered with the host again and
// walked in time that grows with the square of its entries. The indicator
// takes its picture as a file name, so each picture is written once into a
// private folder of the runtime folder. AppIndicator has no tooltip: the
// tooltip goes into the item's Title, which tray hosts show when the pointer
// rests on the icon, and the title (the number of people online) into the
// label that hosts show beside the icon. Every call is made on the main
// thread, where render_tray makes the whole render at once.
#include <fcntl.h>
#include <unistd.h>

#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/server.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "host/gtk/gtk_desktop.hpp"
#include "host/gtk/menu_export.hpp"
#include "host/gtk/single_instance.hpp"

namespace hw::gtk {

namespace {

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

std::expected<void, std::string> check_png(std::string_view png) {
    GError* error = nullptr;
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", &error));
    bool read = loader && gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                                  png.size(), &error);
    read = loader && gdk_pixbuf_loader_close(loader.get(), read ? &error : nullptr) && read;
    read = read && gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr;
    std::string text = error ? error->message : "not a PNG picture";
    g_clear_error(&error);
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

// The indicator tells hosts where its menu is by asking its menu server for
// the server's path. Ours only answers that question with the path of our own
// menu object: it is never put on the bus itself.
struct HwMenuPath {
    DbusmenuServer parent;
    gchar* path;
};
struct HwMenuPathClass {
    DbusmenuServerClass parent_class;
};

G_DEFINE_TYPE(HwMenuPath, hw_menu_path, DBUSMENU_TYPE_SERVER)

constexpr guint kPathProperty = 1;

void hw_menu_path_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* self = reinterpret_cast<HwMenuPath*>(object);
    if (id != kPathProperty) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_free(self->path);
    self->path = g_value_dup_string(value);
}

void hw_menu_path_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* self = reinterpret_cast<HwMenuPath*>(object);
    if (id != kPathProperty) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_string(value, self->path);
}

void hw_menu_path_finalize(GObject* object) {
    g_free(reinterpret_cast<HwMenuPath*>(object)->path);
    G_OBJECT_CLASS(hw_menu_path_parent_class)->finalize(object);
}

void hw_menu_path_class_init(HwMenuPathClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = hw_menu_path_set_property;
    object->get_property = hw_menu_path_get_property;
    object->finalize = hw_menu_path_finalize;
    // Overridden, the path never reaches libdbusmenu's server, which would
    // otherwise put a menu of its own on the bus there.
    g_object_class_override_property(object, kPathProperty, DBUSMENU_SERVER_PROP_DBUS_OBJECT);
}

void hw_menu_path_init(HwMenuPath* self) { self->path = nullptr; }

// Without a tray host the indicator falls back to an XEmbed status icon that
// pops up the indicator's GTK menu, which is the empty one. Ours pops up a GTK
// menu made from the exported menu at each click instead.
struct HwIndicator {
    AppIndicator parent;
};
struct HwIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(HwIndicator, hw_indicator, APP_INDICATOR_TYPE)

constexpr const char* kMenuKey = "hw-menu-export";
constexpr const char* kPopupKey = "hw-fallback-menu";
constexpr const char* kEntryKey = "hw-entry";

// By bus id, as a host's click: an entry kept by a rebuild while the popup
// was open is still reached.
void on_fallback_activate(GtkMenuItem* item, gpointer data) {
    const auto bus_id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kEntryKey));
    auto* menu = static_cast<MenuExport*>(data);
    menu->activate(menu->shown_entry(bus_id));
}

GtkWidget* fallback_menu(MenuExport& menu, const MenuExport::Node& parent) {
    GtkWidget* shell = gtk_menu_new();
    for (std::int32_t entry : parent.children) {
        const MenuExport::Node* node = menu.node(entry);
        if (!node || node->bus == MenuExport::kNotShown) continue;
        GtkWidget* item = nullptr;
        switch (node->kind) {
            case MenuExport::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuExport::Kind::Check:
                item = gtk_check_menu_item_new_with_label(node->label.c_str());
                // Set before the handler is connected: making the entry is no click.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
                break;
            case MenuExport::Kind::Submenu:
                item = gtk_menu_item_new_with_label(node->label.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), fallback_menu(menu, *node));
                break;
            default:
                item = gtk_menu_item_new_with_label(node->label.c_str());
                gtk_widget_set_sensitive(item, node->enabled);
                break;
        }
        if (node->kind == MenuExport::Kind::Plain || node->kind == MenuExport::Kind::Check) {
            g_object_set_data(G_OBJECT(item), kEntryKey, GINT_TO_POINTER(node->bus));
            g_signal_connect(item, "activate", G_CALLBACK(on_fallback_activate), &menu);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    gtk_widget_show_all(shell);
    return shell;
}

void popup_fallback(GtkStatusIcon* icon, guint button, guint32 time, gpointer indicator) {
    auto* menu = static_cast<MenuExport*>(g_object_get_data(G_OBJECT(indicator), kMenuKey));
    const MenuExport::Node* shown = menu ? menu->node(menu->shown()) : nullptr;
    if (!shown) return;
    // The menu of the last click goes with the indicator or with the next click.
    GtkWidget* popup = fallback_menu(*menu, *shown);
    g_object_set_data_full(G_OBJECT(indicator), kPopupKey, g_object_ref_sink(popup),
                           [](gpointer widget) {
                               gtk_widget_destroy(GTK_WIDGET(widget));
                               g_object_unref(widget);
                           });
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(popup), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_fallback_click(GtkStatusIcon* icon, gpointer indicator) {
    popup_fallback(icon, 1, gtk_get_current_event_time(), indicator);
}

GtkStatusIcon* hw_indicator_fallback(AppIndicator* indicator) {
    auto* parent = APP_INDICATOR_CLASS(hw_indicator_parent_class);
    GtkStatusIcon* icon = parent->fallback(indicator);
    if (!icon) return icon;
    // The icon's own clicks pop up the indicator's GTK menu: ours instead.
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, indicator);
    g_signal_connect(icon, "activate", G_CALLBACK(on_fallback_click), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(popup_fallback), indicator);
    return icon;
}

void hw_indicator_class_init(HwIndicatorClass* klass) { klass->parent_class.fallback = hw_indicator_fallback; }

void hw_indicator_init(HwIndicator*) {}

// The object path an indicator with this id has; its menu lies below it.
std::string item_path(std::string_view id) {
    std::string path = "/org/ayatana/NotificationItem/";
    for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
    return path;
}

class GtkTray final : public TrayFacility {
public:
    GtkTray(const DesktopConfig& config, Desktop& desktop)
        : identifier_(config.identifier),
          description_(config.product_name),
          desktop_(desktop),
          menu_([this](const std::string& id) {
              // A copy: the handler may replace the menu this entry belongs to.
              auto handler = on_menu_event_;
              if (handler) handler(id);
          }) {}

    ~GtkTray() override {
        if (indicator_) {
            g_object_set_data(G_OBJECT(indicator_.get()), kPopupKey, nullptr);
            g_object_set_data(G_OBJECT(indicator_.get()), kMenuKey, nullptr);
        }
    }

    std::expected<MenuHandle, std::string> new_menu() override {
        if (auto here = on_main(); !here) return std::unexpected(here.error());
        return handle(menu_.add(MenuExport::Kind::Menu, {}, {}, true, false));
    }

    std::expected<MenuEntryHandle, std::string> new_item(std::string_view id, std::string_view text,
                                                         bool enabled) override {
        if (auto here = on_main(); !here) return std::unexpected(here.error());
        return handle(menu_.add(MenuExport::Kind::Plain, id, text, enabled, false));
    }

    std::expected<MenuEntryHandle, std::string> new_check(std::string_view id, std::string_view text,
                                                          bool checked) override {
        if (auto here = on_main(); !here) return std::unexpected(here.error());
        return handle(menu_.add(MenuExport::Kind::Check, id, text, true, checked));
    }

    std::expected<MenuEntryHandle, std::string> new_submenu(
        std::string_view id, std::string_view text, const std::vector<MenuEntryHandle>& items) override {
        if (auto here = on_main(); !here) return std::unexpected(here.error());
        for (MenuEntryHandle item : items) {
            if (!entry(item)) return std::unexpected(std::string("no such menu entry"));
        }
        const std::int32_t submenu = menu_.add(MenuExport::Kind::Submenu, id, text, true, false);
        for (MenuEntryHandle item : items) menu_.append(submenu, *entry(item));
        return handle(submenu);
    }

    std::expected<MenuEntryHandle, std::string> new_separator() override {
        if (auto here = on_main(); !here) return std::unexpected(here.error());
        return handle(menu_.add(MenuExport::Kind::Separator, {}, {}, true, false));
    }

    std::expected<void, std::string> append(MenuHandle menu, MenuEntryHandle item) override {
        if (auto here = on_main(); !here) return here;
        auto shell = entry(menu);
        auto child = entry(item);
        if (!shell || !child || menu_.kind(*shell) != MenuExport::Kind::Menu || !menu_.append(*shell, *child))
            return std::unexpected(std::string("no such menu or entry"));
        return {};
    }

    std::expected<void, std::string> set_text(MenuEntryHandle item, std::string_view text) override {
        if (auto here = on_main(); !here) return here;
        auto found = entry(item);
        if (!found || menu_.kind(*found) == MenuExport::Kind::Menu ||
            menu_.kind(*found) == MenuExport::Kind::Separator)
            return std::unexpected(std::string("no such menu entry"));
        menu_.set_text(*found, text);
        return {};
    }

    std::expected<void, std::string> set_checked(MenuEntryHandle item, bool checked) override {
        if (auto here = on_main(); !here) return here;
        auto found = entry(item);
        if (!found || menu_.kind(*found) != MenuExport::Kind::Check)
            return std::unexpected(std::string("no such check entry"));
        // Only a host's click reaches the handler; this is none.
        menu_.set_checked(*found, checked);
        return {};
    }

    void release(std::uint64_t item) override {
        if (!desktop_.on_main_thread()) return;
        if (auto found = entry(item)) menu_.release(*found);
    }

    std::expected<void, std::string> create_icon(TrayIconOptions options) override {
        if (auto here = on_main(); !here) return here;
        if (indicator_) return std::unexpected(std::string("the tray icon exists already"));
        auto menu = entry(options.menu);
        if (!menu || menu_.kind(*menu) != MenuExport::Kind::Menu) return std::unexpected(std::string("no such menu"));
        auto picture = picture_file(options.png);
        if (!picture) return std::unexpected(picture.error());

        // Without a session bus the indicator has nowhere to show either; the
        // program runs on without an icon.
        const std::string menu_path = item_path(options.id) + "/Menu";
        if (auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) menu_.publish(bus.get(), menu_path);
        // xfce's tray opens the menu on a left click as on a right one; LXQt's
        // sends the item's Activate on a left click, which the indicator does
        // not answer. A right click opens it in both; there is nothing to choose.
        indicator_ = adopt(APP_INDICATOR(g_object_new(hw_indicator_get_type(), "id", options.id.c_str(), "category",
                                                "ApplicationStatus", "icon-name", picture->c_str(), nullptr)));
        if (!indicator_) return std::unexpected(std::string("cannot create the tray icon"));
        g_object_set_data(G_OBJECT(indicator_.get()), kMenuKey, &menu_);
        auto server = adopt(G_OBJECT(g_object_new(hw_menu_path_get_type(), DBUSMENU_SERVER_PROP_DBUS_OBJECT,
                                                  menu_path.c_str(), nullptr)));
        g_object_set(indicator_.get(), "dbus-menu-server", server.get(), nullptr);
        app_indicator_set_icon_full(indicator_.get(), picture->c_str(), description_.c_str());
        app_indicator_set_title(indicator_.get(), description_.c_str());
        on_menu_event_ = std::move(options.on_menu_event);
        menu_.show(*menu);
        placeholder_ = adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        app_indicator_set_menu(indicator_.get(), GTK_MENU(placeholder_.get()));
        // Without a tray host the indicator waits for one and registers then.
        app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    std::expected<void, std::string> set_menu(MenuHandle menu) override {
        if (auto here = on_main(); !here) return here;
        auto found = entry(menu);
        if (!indicator_ || !found || !menu_.show(*found))
            return std::unexpected(std::string("no tray icon or no such menu"));
        return {};
    }

    std::expected<void, std::string> set_icon(std::string_view png) override {
        if (auto here = on_main(); !here) return here;
        if (!indicator_) return std::unexpected(std::string("no tray icon"));
        auto picture = picture_file(png);
        if (!picture) return std::unexpected(picture.error());
        app_indicator_set_icon_full(indicator_.get(), picture->c_str(), description_.c_str());
        return {};
    }

    std::expected<void, std::string> set_title(std::optional<std::string_view> title) override {
        if (auto here = on_main(); !here) return here;
        if (!indicator_) return std::unexpected(std::string("no tray icon"));
        const std::string text = title ? std::string(*title) : std::string();
        app_indicator_set_label(indicator_.get(), text.c_str(), "");
        return {};
    }

    std::expected<void, std::string> set_tooltip(std::string_view tooltip) override {
        if (auto here = on_main(); !here) return here;
        if (!indicator_) return std::unexpected(std::string("no tray icon"));
        app_indicator_set_title(indicator_.get(), std::string(tooltip).c_str());
        return {};
    }

private:
    // The facility is the main thread's: render_tray brings the whole render
    // there once, rather than each call making a trip of its own.
    std::expected<void, std::string> on_main() const {
        if (desktop_.on_main_thread()) return {};
        return std::unexpected(std::string("the tray is used on the main thread only"));
    }

    static MenuEntryHandle handle(std::int32_t entry) { return static_cast<MenuEntryHandle>(entry); }

    std::optional<std::int32_t> entry(std::uint64_t handle) const {
        if (handle == 0 || handle > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        const auto id = static_cast<std::int32_t>(handle);
        if (!menu_.contains(id)) return std::nullopt;
        return id;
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
    GObjectPtr<AppIndicator> indicator_;
    GObjectPtr<GtkWidget> placeholder_;
    std::function<void(std::string)> on_menu_event_;
    MenuExport menu_;
    std::filesystem::path picture_dir_;
    std::map<std::uint64_t, std::string> pictures_;
};
}  // namespace

std::unique_ptr<TrayFacility> make_gtk_tray(const DesktopConfig& config, Desktop& desktop) {
    return std::make_unique<GtkTray>(config, desktop);
}

}  // namespace hw::gtk
