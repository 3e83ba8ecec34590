// The yardstick for the program's footprint: the bare GTK tray process every
// tray program pays for. GTK 3, an Ayatana AppIndicator with a 20-item menu
// ($HW_BARE_TRAY_ITEMS items when set, to match a menu of friends) and a 10 s
// timer that relabels one item, nothing else. Ends on SIGTERM or SIGINT.
// For the panel comparison, HW_BARE_TRAY_OFFLINE=N gives the menu the tray's
// shape (15 items, then a "More" submenu, then the last N in an "Offline"
// submenu), and each SIGUSR1 moves one item from the middle of More to the
// top of Offline or back, as a friend going offline or coming back does.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int kDefaultItems = 20;
constexpr unsigned kTimerSeconds = 10;
constexpr int kShownItems = 15;

struct Moving {
    GtkWidget* more = nullptr;
    GtkWidget* offline = nullptr;
    GtkWidget* item = nullptr;  // the one that moves: from the middle of More to the top of Offline
    int position = 0;           // its place in More
    bool moved = false;
};

gboolean move_one(gpointer data) {
    auto* m = static_cast<Moving*>(data);
    GtkWidget* from = m->moved ? m->offline : m->more;
    g_object_ref(m->item);
    gtk_container_remove(GTK_CONTAINER(from), m->item);
    if (m->moved)
        gtk_menu_shell_insert(GTK_MENU_SHELL(m->more), m->item, m->position);
    else
        gtk_menu_shell_prepend(GTK_MENU_SHELL(m->offline), m->item);
    g_object_unref(m->item);
    m->moved = !m->moved;
    return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    int items = kDefaultItems;
    if (const char* wanted = std::getenv("HW_BARE_TRAY_ITEMS")) items = std::max(1, std::atoi(wanted));
    int offline = 0;
    if (const char* wanted = std::getenv("HW_BARE_TRAY_OFFLINE")) offline = std::atoi(wanted);
    offline = std::clamp(offline, 0, std::max(0, items - kShownItems - 1));
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    static Moving moving;
    auto submenu = [&](const std::string& label) {
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        return sub;
    };
    GtkWidget* shell = menu;
    const int more_items = items - kShownItems - offline;
    for (int i = 1; i <= items; ++i) {
        if (offline > 0 && i == kShownItems + 1)
            shell = moving.more = submenu("More (" + std::to_string(more_items) + ")");
        if (offline > 0 && i == items - offline + 1)
            shell = moving.offline = submenu("Offline (" + std::to_string(offline) + ")");
        GtkWidget* item = gtk_menu_item_new_with_label(("Item " + std::to_string(i)).c_str());
        if (!first) first = item;
        if (offline > 0 && i == kShownItems + 1 + more_items / 2) {
            moving.item = item;
            moving.position = more_items / 2;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    gtk_widget_show_all(menu);
    if (offline > 0) g_unix_signal_add(SIGUSR1, move_one, &moving);

    AppIndicator* indicator =
        app_indicator_new("hw-bare-tray", "dialog-information", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator, GTK_MENU(menu));

    // What a tray program's periodic work costs at least: a timer and a menu update.
    static unsigned ticks = 0;
    g_timeout_add_seconds(
        kTimerSeconds,
        [](gpointer item) -> gboolean {
            ++ticks;
            gtk_menu_item_set_label(GTK_MENU_ITEM(item), ("Item 1 (" + std::to_string(ticks) + ")").c_str());
            return G_SOURCE_CONTINUE;
        },
        first);

    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_main();
    g_object_unref(indicator);
    return 0;
}
