// The tray's side of the desktop for end-to-end tests: a private session bus
// that activates nothing, a stand-in StatusNotifierWatcher (the tray host's
// half) on it, and readers of a registered item's properties and of its
// exported dbusmenu layout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace hw::e2e {

// dbus-daemon with a configuration of its own: no service files, so nothing
// (a keyring, an accessibility bus) is started on demand.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& dir);
    ~PrivateBus();
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

struct MenuNode {
    int id = 0;
    std::string type;        // "standard" or "separator"
    std::string label;  // as exported, "_" doubled
    bool enabled = true;
    bool visible = true;
    std::string toggle_type;  // "checkmark" or empty
    int toggle_state = -1;
    std::string children_display;  // "submenu" or empty
    std::vector<MenuNode> children;
};

// One line per visible entry, children indented by two spaces:
// "plain 'Quit'", "plain 'Friends' disabled", "check 'Invisible' off",
// "submenu 'More (1)'", "separator"; labels as a tray host shows them.
std::vector<std::string> describe(const MenuNode& root);
// The entry whose shown label is `label`, depth first.
const MenuNode* find_label(const MenuNode& root, const std::string& label);

class StandInWatcher {
public:
    struct Item {
        std::string bus_name;
        std::string path;
        pid_t pid = 0;
    };

    explicit StandInWatcher(const std::string& bus_address);
    ~StandInWatcher();

    // Takes the name org.kde.StatusNotifierWatcher: from now on items register.
    bool start();
    // The first item registered by the process `pid`.
    std::optional<Item> wait_item(pid_t pid, std::chrono::milliseconds limit);
    // How many times the process `pid` has registered an item.
    int registrations(pid_t pid) const;

    // org.kde.StatusNotifierItem's properties, as text ("s"/"o" values as they are,
    // others in GVariant's text form).
    std::map<std::string, std::string> item_properties(const Item& item);
    std::optional<MenuNode> layout(const Item& item, const std::string& menu_path);
    bool click(const Item& item, const std::string& menu_path, int id);

    // Signals seen from `item`'s bus name, by member, since the last reset.
    std::map<std::string, int> signal_counts() const;
    void reset_signal_counts();
    void watch_signals(const Item& item);

private:
    GVariant* call(const std::string& bus, const std::string& path, const char* interface, const char* method,
                   GVariant* arguments, const char* reply_type);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    unsigned registration_ = 0;
    unsigned subscription_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
    std::string watched_;
    std::map<std::string, int> signals_;

    friend struct WatcherCallbacks;
};

}  // namespace hw::e2e
