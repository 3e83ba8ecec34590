// The yardstick for the program's footprint: the bare GTK tray process every
// tray program pays for. GTK 3, an Ayatana AppIndicator with a 20-item menu
// ($HW_BARE_TRAY_ITEMS items when set, to match a menu of friends) and a 10 s
// timer that relabels one item, nothing else. Ends on SIGTERM or SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int kDefaultItems = 20;
constexpr unsigned kTimerSeconds = 10;

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    int items = kDefaultItems;
    if (const char* wanted = std::getenv("HW_BARE_TRAY_ITEMS")) items = std::max(1, std::atoi(wanted));
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (int i = 1; i <= items; ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label(("Item " + std::to_string(i)).c_str());
        if (!first) first = item;
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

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
