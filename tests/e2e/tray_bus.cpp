/*
 * Starts a dbus-daemon as a child process, learns its address through a pipe, and plays the tray
 * host's watcher on that bus. The watcher answers D-Bus calls on a thread with its own GLib main
 * loop, while the test's thread makes blocking calls to the item over the same connection. The two
 * threads share the registered items and signal tallies under mutex_, and changed_ wakes a waiting
 * test. A menu arrives as a GVariant tree, is copied into MenuNode values and can then be searched
 * or turned into lines of text. The bus has to be up before the watcher is built, and items can
 * find the watcher by name only after start().
 */
#include "tray_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

// POSIX leaves this declaration to the program; the daemon is spawned with the test's own
// environment.
extern char** environ;

namespace hw::e2e {

namespace {

// Serves as the bus name that start() requests and as the interface name of the emitted signal.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// GDBus checks incoming calls against this description, so a registration whose argument is not a
// single string is refused before the callback runs.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Strings are returned directly because g_variant_print would put quotes around them: the status
// Active would come out as 'Active'. Other types are printed without type annotations, so a
// boolean gives "true".
std::string text_of(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    gchar* printed = g_variant_print(value, FALSE);
    std::string text = printed;
    g_free(printed);
    return text;
}

// Copies one dbusmenu node, an (ia{sv}av) tuple of id, properties and children, and calls itself
// for the children. Properties that the sender leaves out keep the defaults of MenuNode, so an
// entry without "visible" counts as visible.
MenuNode read_node(GVariant* node) {
    MenuNode out;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    // The "@" formats hand over the two containers as new references, which are released at the
    // end of the function.
    g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, props);
    // "&s" lends the key out of props without a copy, while "v" gives a new reference to the value
    // that has to be released on each turn.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string name = key;
        if (name == "label") out.label = g_variant_get_string(value, nullptr);
        if (name == "type") out.type = g_variant_get_string(value, nullptr);
        if (name == "enabled") out.enabled = g_variant_get_boolean(value);
        if (name == "visible") out.visible = g_variant_get_boolean(value);
        if (name == "toggle-type") out.toggle_type = g_variant_get_string(value, nullptr);
        if (name == "toggle-state") out.toggle_state = g_variant_get_int32(value);
        if (name == "children-display") out.children_display = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    GVariant* child = nullptr;
    g_variant_iter_init(&iter, children);
    // Children are boxed as variants; "v" takes the box off, so read_node gets the bare tuple it
    // expects.
    while (g_variant_iter_next(&iter, "v", &child)) {
        out.children.push_back(read_node(child));
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return out;
}

// What a tray host shows of a dbusmenu label: "__" is one "_", and any other
// "_" only marks the next character as the access key.
std::string shown(const std::string& label) {
    // For example "carol__y" gives "carol_y" and "_Quit" gives "Quit". In "___x" the first two
    // make one "_" and the third is a mark, which gives "_x". A single "_" at the end is dropped.
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '_') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '_') {
            out += '_';
            // Steps over the second "_" of the pair, which would otherwise be read as a mark for
            // the character after it.
            ++i;
        }
    }
    return out;
}

// The order of the tests decides the kind of line, and an invisible node is left out together with
// its children. A disabled state is written for plain entries alone, so a disabled check entry or
// submenu reads like an enabled one.
void describe_into(const std::vector<MenuNode>& nodes, const std::string& indent, std::vector<std::string>& out) {
    for (const MenuNode& node : nodes) {
        if (!node.visible) continue;
        if (node.type == "separator") {
            out.push_back(indent + "separator");
        } else if (node.toggle_type == "checkmark") {
            // Any state other than 1 reads as off, including the -1 of a node that sent no
            // toggle-state.
            out.push_back(indent + "check '" + shown(node.label) + "'" + (node.toggle_state == 1 ? " on" : " off"));
        } else if (node.children_display == "submenu") {
            out.push_back(indent + "submenu '" + shown(node.label) + "'");
            describe_into(node.children, indent + "  ", out);
        } else {
            out.push_back(indent + "plain '" + shown(node.label) + "'" + (node.enabled ? "" : " disabled"));
        }
    }
}

}  // namespace

// Static functions, as GDBus takes plain C function pointers; the watcher itself comes back
// through data. They run on the watcher's thread, so they take mutex_ before touching what the
// test's thread reads.
struct WatcherCallbacks {
    static void method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<StandInWatcher*>(data);
        // RegisterStatusNotifierHost lands here too: it gets an empty reply and nothing is
        // recorded.
        if (std::string(method) != "RegisterStatusNotifierItem") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        StandInWatcher::Item item;
        // Items name either their object path (AppIndicator does) or a bus name.
        item.bus_name = service[0] == '/' ? sender : service;
        // With sender ":1.5", the argument "/a/b" gives ":1.5" and "/a/b", while the argument
        // "org.example.Item" gives that name and "/StatusNotifierItem".
        item.path = service[0] == '/' ? service : "/StatusNotifierItem";
        // The bus daemon knows which process owns a name, and this is what lets a test find its
        // own program's item. Blocking here for up to 5 seconds is possible because GDBus reads
        // replies on a worker thread of its own. If the call fails the pid stays 0, which matches
        // no launched program.
        GVariant* pid = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", item.bus_name.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (pid) {
            guint32 number = 0;
            g_variant_get(pid, "(u)", &number);
            item.pid = static_cast<pid_t>(number);
            g_variant_unref(pid);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const std::string whole = item.bus_name + item.path;
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", kWatcherName,
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", whole.c_str()), nullptr);
        // The lock is taken only now, after the D-Bus traffic, so a test that reads the lists
        // never waits for a slow bus.
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(std::move(item));
        self->changed_.notify_all();
    }

    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError**, gpointer data) {
        auto* self = static_cast<StandInWatcher*>(data);
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        // The interface declares three readable properties, so what is left here is
        // RegisteredStatusNotifierItems.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex_);
        for (const auto& item : self->items_)
            g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
        return g_variant_builder_end(&builder);
    }

    // The subscription delivers signals from any sender, and the filter is here. Signals carry the
    // sender's unique name, such as ":1.5", so watched_ has to hold a name of that form to match;
    // while it is empty nothing is counted.
    static void signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                       GVariant*, gpointer data) {
        auto* self = static_cast<StandInWatcher*>(data);
        std::lock_guard lock(self->mutex_);
        if (sender && self->watched_ == sender) ++self->signals_[member];
        self->changed_.notify_all();
    }
};

// A constructor can't use the ASSERT macros, so a failure is recorded with ADD_FAILURE and leaves
// address_ empty.
PrivateBus::PrivateBus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto config = dir / "bus.conf";
    // With unix:dir= the daemon picks the socket's name itself, so the address is not known until
    // it prints it. The temporary stream closes at the end of the statement, before the daemon
    // reads the file.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the daemon, apart from the copy made for it below.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is the one named in --print-address=3; a copy made by dup2 does not carry the
    // close-on-exec flag.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    std::string program = "dbus-daemon";
    std::string config_arg = "--config-file=" + config.string();
    // Without this the daemon could move to the background under another pid, and pid_ would no
    // longer be the process to stop.
    std::string nofork = "--nofork";
    std::string print = "--print-address=3";
    char* argv[] = {program.data(), config_arg.data(), nofork.data(), print.data(), nullptr};
    // A failed spawn sets -1, which makes both the read loop and the destructor do nothing.
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The write end is closed here by now, so a daemon that dies early shows as end of file and
    // not as a wait for the full timeout.
    std::string line;
    pollfd waiting{ends[0], POLLIN, 0};
    // The address may come in pieces, so reading goes on until a newline, end of file, an error or
    // 10 seconds of silence.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
        char chunk[512];
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got <= 0) break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    // Without a newline find() gives npos, and substr then keeps whatever was read.
    address_ = line.substr(0, line.find('\n'));
    if (address_.empty()) ADD_FAILURE() << "no private bus";
}

// Waits for the daemon after the signal, so no zombie is left and the bus is really gone on
// return.
PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// The root node is only a container and gets no line of its own.
std::vector<std::string> describe(const MenuNode& root) {
    std::vector<std::string> out;
    describe_into(root.children, "", out);
    return out;
}

// Labels are compared in their shown form, so "carol_y" finds an entry exported as "carol__y".
// Invisible entries are searched as well. The pointer goes into the tree given as root and is
// valid only as long as that tree lives unchanged.
const MenuNode* find_label(const MenuNode& root, const std::string& label) {
    for (const MenuNode& child : root.children) {
        if (shown(child.label) == label) return &child;
        if (const MenuNode* inner = find_label(child, label)) return inner;
    }
    return nullptr;
}

// GDBus delivers callbacks to the main context that was the thread's default when the object was
// registered or the signal subscribed. That is why context_ is pushed around both steps and popped
// before the thread starts. The thread comes last, so no callback runs while the members are still
// being set.
StandInWatcher::StandInWatcher(const std::string& bus_address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello to the daemon, which gives the connection its
    // unique name. The connection is private to this object, so closing it later disturbs nobody
    // else.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // After a failure connection_ stays null and call() returns null, but the loop still starts,
    // so the destructor can take the same path.
    if (!connection_) {
        ADD_FAILURE() << "cannot reach the private bus: " << (error ? error->message : "");
        g_clear_error(&error);
    } else {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {WatcherCallbacks::method, WatcherCallbacks::property,
                                                    nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // tree can be released here.
        g_dbus_node_info_unref(info);
        // Null for sender, interface, member, path and first argument matches any signal on the
        // bus.
        subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, WatcherCallbacks::signal, this,
                                                           nullptr);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

// The loop is stopped and its thread joined before anything is released, so no callback can use
// the watcher while it is taken apart.
StandInWatcher::~StandInWatcher() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    if (connection_) {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// The object is already exported by the constructor; taking the name is what makes it visible to
// items. A test can therefore delay this call to play a desktop without a tray host. If somebody
// else owns the name the result is false.
bool StandInWatcher::start() {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", kWatcherName, 4u /* do not queue */), "(u)");
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner
}

// The condition is tested before the first wait, so an item that registered earlier is returned at
// once. Waiting releases mutex_, which the callback needs to add an item. The result is a copy,
// because items_ may move its elements as it grows; on timeout it is empty.
std::optional<StandInWatcher::Item> StandInWatcher::wait_item(pid_t pid, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Item> found;
    changed_.wait_for(lock, limit, [&] {
        for (const auto& item : items_)
            if (item.pid == pid) found = item;
        return found.has_value();
    });
    return found;
}

// Runs on the test's thread and blocks for at most 10 seconds. A reply of another type than
// reply_type counts as an error. A non-null reply belongs to the caller, who has to unref it; a
// failed call has already been recorded as a test failure.
GVariant* StandInWatcher::call(const std::string& bus, const std::string& path, const char* interface,
                               const char* method, GVariant* arguments, const char* reply_type) {
    if (!connection_) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, bus.c_str(), path.c_str(), interface, method,
                                                  arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << method << ": " << (error ? error->message : "failed");
        g_clear_error(&error);
    }
    return reply;
}

std::map<std::string, std::string> StandInWatcher::item_properties(const Item& item) {
    std::map<std::string, std::string> out;
    GVariant* reply = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
    if (!reply) return out;
    // The reply is a tuple with one member, so the dictionary is its child 0.
    GVariant* all = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, all);
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        out[key] = text_of(value);
        g_variant_unref(value);
    }
    g_variant_unref(all);
    g_variant_unref(reply);
    return out;
}

// Asks for the tree from the root id 0, with depth -1 for no limit and an empty name list for all
// properties. Child 0 of the reply is the layout's revision and child 1 the root node.
std::optional<MenuNode> StandInWatcher::layout(const Item& item, const std::string& menu_path) {
    GVariant* reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return std::nullopt;
    GVariant* root = g_variant_get_child_value(reply, 1);
    MenuNode node = read_node(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return node;
}

// True means that the item answered the event and not that the click has taken effect, so callers
// poll for the result.
bool StandInWatcher::click(const Item& item, const std::string& menu_path, int id) {
    GVariant* reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// items_ only grows, so a second registration by the same process shows up as 2 even if it names
// the same path.
int StandInWatcher::registrations(pid_t pid) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& item : items_) count += item.pid == pid;
    return count;
}

// Returns a copy taken under the lock, which stays fixed while more signals arrive.
std::map<std::string, int> StandInWatcher::signal_counts() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

void StandInWatcher::reset_signal_counts() {
    std::lock_guard lock(mutex_);
    signals_.clear();
}

// The name and the tallies change under one lock, so signals of the item watched before can't be
// counted for the new one.
void StandInWatcher::watch_signals(const Item& item) {
    std::lock_guard lock(mutex_);
    watched_ = item.bus_name;
    signals_.clear();
}

}  // namespace hw::e2e
