// The tray menu's com.canonical.dbusmenu object, called over a real session
// bus from a second connection as a tray host calls it, and read by
// libdbusmenu-glib's own client, which xfce's tray builds on.
#include "host/gtk/menu_export.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <atomic>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../environment_needed.hpp"
#include "main_loop_support.hpp"

namespace hw::gtk {
namespace {

using Kind = MenuExport::Kind;
using testing_support::turn_until;

constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr const char* kPath = "/test/Menu";

// A menu as the shell builds it: entries made, then put together.
struct Spec {
    Kind kind;
    std::string id;
    std::string label;
    // Nested by value, so a Spec owns its whole subtree and copying one copies everything below
    // it.
    std::vector<Spec> children = {};
    bool enabled = true;
    bool checked = false;
};

// `enabled` can be given because a header line is a plain entry that is disabled.
Spec plain(std::string id, std::string label, bool enabled = true) {
    return {Kind::Plain, std::move(id), std::move(label), {}, enabled};
}
// The fifth value is `enabled`, which has to be written out to reach `checked` after it.
Spec check(std::string id, std::string label, bool checked) {
    return {Kind::Check, std::move(id), std::move(label), {}, true, checked};
}
Spec submenu(std::string id, std::string label, std::vector<Spec> children) {
    return {Kind::Submenu, std::move(id), std::move(label), std::move(children)};
}
// Separators have neither id nor label, so nothing in the Spec tells two of them apart; only their
// order does.
Spec separator() { return {Kind::Separator, "", ""}; }

// The outcome of one call: either `value` is set or `error` is. Fill a fresh Reply for each call,
// since call() does not release a value that is already there.
struct Reply {
    // An owned reference, released by the destructor. Null means that the call failed.
    GVariant* value = nullptr;
    std::string error;  // the D-Bus error name
    Reply() = default;
    // A copy would release the same reference twice.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (value) g_variant_unref(value);
    }
};

// The arguments of one LayoutUpdated: the revision of the layout, and the entry whose children a
// host should read again (0 is the root).
struct LayoutSignal {
    std::uint32_t revision;
    std::int32_t parent;
};

// Publishes a MenuExport on one bus connection and calls it from another, both in this process.
// The usual order in a test is show(), settle() and then the checks: show() swaps the menu,
// settle() lets its signals arrive in `layouts` and `updates`, and the readers below turn
// GetLayout and GetProperty replies into text that is easy to compare.
class MenuExportOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) HW_SKIP_UNLESS_CI << "no session bus";
        // Two private connections have two unique names, so every call and signal really travels
        // over the bus. The shared one from g_bus_get would be a single connection.
        program = connect(address);
        host = connect(address);
        g_free(address);
        ASSERT_NE(program, nullptr);
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(menu.publish(program, kPath));
        // Bound to the program's unique name, interface and path, so other menus on the session
        // bus do not mix in. The null member takes in both signals the menu sends; they are
        // dispatched when the default main context turns.
        subscription = g_dbus_connection_signal_subscribe(
            host, g_dbus_connection_get_unique_name(program), kInterface, nullptr, kPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* args,
               gpointer data) {
                auto* self = static_cast<MenuExportOnBus*>(data);
                if (std::string_view(member) == "LayoutUpdated") {
                    LayoutSignal signal{};
                    g_variant_get(args, "(ui)", &signal.revision, &signal.parent);
                    self->layouts.push_back(signal);
                } else if (std::string_view(member) == "ItemsPropertiesUpdated") {
                    // The first argument holds the changed properties by entry. The signal's
                    // second argument is not recorded.
                    GVariant* updated = g_variant_get_child_value(args, 0);
                    for (gsize i = 0; i < g_variant_n_children(updated); ++i) {
                        gint32 id = 0;
                        GVariant* props = nullptr;
                        // '@' hands out a new reference to the dictionary, which is released below
                        // once its text is made.
                        g_variant_get_child(updated, i, "(i@a{sv})", &id, &props);
                        gchar* text = g_variant_print(props, FALSE);
                        // Stored as the id, a space and the printed properties, such as "7
                        // {'label': <'Ann'>}". The id has to come first, since a test reads it
                        // back with std::stoi.
                        self->updates.push_back(std::to_string(id) + " " + text);
                        g_free(text);
                        g_variant_unref(props);
                    }
                    g_variant_unref(updated);
                }
            },
            this, nullptr);
    }

    // Runs even when SetUp skipped or failed half way, so each member may still be null here.
    void TearDown() override {
        // Unsubscribing comes first, because the signal callback holds a pointer to this fixture.
        if (host && subscription) g_dbus_connection_signal_unsubscribe(host, subscription);
        if (host) g_object_unref(host);
        if (program) g_object_unref(program);
        // What is still queued for the connections is dispatched while the fixture exists, and
        // does not spill into the next test's loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Returns a connection the caller owns, or null on failure, which SetUp checks. The message
    // bus flag makes GLib say Hello to the bus; without that the connection would have no unique
    // name to be addressed by.
    static GDBusConnection* connect(const gchar* address) {
        return g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // A host's call, made synchronously on a thread of its own while this
    // thread turns the loop that the menu answers on.
    void call(Reply& reply, const char* method, GVariant* arguments, const char* interface = kInterface) {
        // Takes over the floating reference that g_variant_new returns, so a caller passes fresh
        // arguments and must not use them again. With a reference of its own here, the call on the
        // other thread does not consume them.
        g_variant_ref_sink(arguments);
        std::atomic<bool> done = false;
        std::thread caller([&] {
            GError* error = nullptr;
            // On this thread the call would block the loop that has to answer it. Null for the
            // reply type accepts any, and the call gives up after 30 seconds.
            reply.value = g_dbus_connection_call_sync(host, g_dbus_connection_get_unique_name(program), kPath,
                                                      interface, method, arguments, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
            if (error) {
                // A D-Bus error gives its name, such as org.freedesktop.DBus.Error.InvalidArgs,
                // which the tests compare. A local failure has no such name, so its message is
                // kept instead.
                gchar* name = g_dbus_error_get_remote_error(error);
                reply.error = name ? name : error->message;
                g_free(name);
                g_error_free(error);
            }
            // Set last, when the reply is complete. The thread writes `reply`, and this one reads
            // it only after the join.
            done = true;
        });
        turn_until([&] { return done.load(); });
        caller.join();
        g_variant_unref(arguments);
        // Signals sent before the reply are dispatched on this loop by now.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Lets the menu's idle flush run, then takes in every signal it sent.
    void settle() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        Reply ping;
        // A round trip used as a barrier; its answer does not matter. The bus delivers one
        // sender's messages in order, so signals sent before this reply have reached the host by
        // the time it comes. The interface is the standard properties one, while the arguments
        // name the menu's.
        call(ping, "Get", g_variant_new("(ss)", kInterface, "Version"), "org.freedesktop.DBus.Properties");
    }

    // Makes an entry and then its children, depth first, and returns the entry's handle. `made`
    // collects each handle, parent before child, so that show() can release the whole tree later
    // without walking it.
    std::int32_t build(const Spec& spec, std::vector<std::int32_t>& made) {
        const std::int32_t entry = menu.add(spec.kind, spec.id, spec.label, spec.enabled, spec.checked);
        made.push_back(entry);
        // The child is built with its own subtree complete before it is appended to this entry.
        for (const Spec& child : spec.children) EXPECT_TRUE(menu.append(entry, build(child, made)));
        return entry;
    }

    // Shows a new menu made of `entries`, then releases the one before, as
    // the shell's rebuild does.
    void show(const std::vector<Spec>& entries) {
        std::vector<std::int32_t> made;
        // The root is an entry of its own kind with no id or label, and counts among those made,
        // so it is released with the rest.
        const std::int32_t root = build(Spec{Kind::Menu, "", "", entries}, made);
        // If this fails, show() returns here and `entries_made` still names the former menu.
        ASSERT_TRUE(menu.show(root));
        // Only after the new menu is shown: the old and new entries exist side by side while the
        // menu works out which of them stay. On the first call the list is empty.
        for (std::int32_t entry : entries_made) menu.release(entry);
        entries_made = std::move(made);
    }

    // The layout a host reads: every entry's label, children in brackets
    // (separators read "-", the root "root"), with ids when `with_ids`.
    std::string layout_text(std::int32_t parent = 0, std::int32_t depth = -1, bool with_ids = true) {
        std::vector<const char*> names = {nullptr};
        names.push_back(nullptr);
        Reply reply;
        // "^as" reads a null-ended array. Its first element is null here, so the list is empty,
        // which asks for every property.
        call(reply, "GetLayout", g_variant_new("(ii^as)", parent, depth, names.data()));
        if (!reply.value) return "error " + reply.error;
        // The reply is the revision and then the layout, so child 1 is the parent's node.
        GVariant* root = g_variant_get_child_value(reply.value, 1);
        std::string text;
        describe(root, text, with_ids);
        g_variant_unref(root);
        return text;
    }

    // Writes one node and, in brackets, its children: "root[Ann - More[Bob]]", or "Ann=5" for an
    // entry with id 5 when ids are wanted. An entry with neither label nor type is "?" unless its
    // id is 0, so a property missing by mistake shows in the text.
    static void describe(GVariant* node, std::string& out, bool with_ids) {
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariant* children = nullptr;
        // '@' gives new references to both containers, released at the end.
        g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        // "&s" points into `props` and is not freed, so `props` must live until the text has been
        // appended.
        if (g_variant_lookup(props, "label", "&s", &label)) out += label;
        else if (g_variant_lookup(props, "type", "&s", &type)) out += "-";
        else out += id == 0 ? "root" : "?";
        if (with_ids) out += "=" + std::to_string(id);
        // No brackets for an entry without children, which makes a submenu cut off by the depth
        // read like a leaf.
        if (g_variant_n_children(children) > 0) {
            out += "[";
            for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                if (i) out += " ";
                // The children are an array of variants, so each node comes wrapped and is taken
                // out of its box before the recursion. Both references are released.
                GVariant* boxed = g_variant_get_child_value(children, i);
                GVariant* child = g_variant_get_variant(boxed);
                describe(child, out, with_ids);
                g_variant_unref(child);
                g_variant_unref(boxed);
            }
            out += "]";
        }
        g_variant_unref(children);
        g_variant_unref(props);
    }

    // Bus ids by label, as a host holds them.
    std::map<std::string, std::int32_t> ids_by_label() {
        // Keys are paths: "More/Bob" for an entry of a submenu, "-0" and "-1" for the separators
        // of one parent in order. The root is left out, as its id is 0. On a failed call the map
        // is empty.
        std::map<std::string, std::int32_t> out;
        Reply reply;
        const char* all[] = {nullptr};
        call(reply, "GetLayout", g_variant_new("(ii^as)", 0, -1, all));
        if (!reply.value) return out;
        GVariant* root = g_variant_get_child_value(reply.value, 1);
        collect(root, out, "");
        g_variant_unref(root);
        return out;
    }

    static void collect(GVariant* node, std::map<std::string, std::int32_t>& out, const std::string& where) {
        GVariant* children = g_variant_get_child_value(node, 2);
        // Counted for each parent anew, so the first separator under any submenu is "-0" of that
        // submenu.
        int separators = 0;
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            // The null skips the children, which the recursive call fetches itself.
            g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
            const gchar* label = nullptr;
            const std::string name =
                g_variant_lookup(props, "label", "&s", &label) ? label : "-" + std::to_string(separators++);
            // Two entries with the same label under one parent would overwrite each other here, so
            // menus used with this keep their labels distinct among siblings.
            out[where + name] = id;
            collect(child, out, where + name + "/");
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
    }

    // The value as GVariant text without type marks: a string keeps its quotes ("'Ann'"), a number
    // or a bool is bare ("1", "false"). A failed call gives "error " and the error's name, so both
    // outcomes can be compared as one string.
    std::string property(std::int32_t id, const char* name) {
        Reply reply;
        call(reply, "GetProperty", g_variant_new("(is)", id, name));
        if (!reply.value) return "error " + reply.error;
        GVariant* value = nullptr;
        // The reply is a one-element tuple with a variant inside; "(v)" takes out the value itself
        // with a reference of its own.
        g_variant_get(reply.value, "(v)", &value);
        gchar* text = g_variant_print(value, FALSE);
        std::string out = text;
        g_free(text);
        g_variant_unref(value);
        return out;
    }

    void click(std::int32_t id, Reply& reply) {
        // The arguments are the id, the event's name, a data variant and a timestamp. The last two
        // are fillers here.
        call(reply, "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    }

    // The side that publishes the menu; `host` is the side that calls it and listens.
    GDBusConnection* program = nullptr;
    GDBusConnection* host = nullptr;
    // Stays 0 when SetUp stopped before subscribing, which is how TearDown knows there is nothing
    // to undo.
    unsigned subscription = 0;
    std::vector<std::string> clicks;
    // A click on an entry reports the entry's own id text, not its number on the bus. `clicks` is
    // declared before the menu, so it exists for as long as the callback can run.
    MenuExport menu{[this](const std::string& id) { clicks.push_back(id); }};
    // The handles add() gave for the menu shown now. The next show() releases them.
    std::vector<std::int32_t> entries_made;
    std::vector<LayoutSignal> layouts;
    // One string for each entry in an ItemsPropertiesUpdated signal, the id first.
    std::vector<std::string> updates;
};

// Three levels, so that depths 1, 2 and the whole tree differ.
std::vector<Spec> sample_menu() {
    // The header has a '_' in its label and is disabled, and a separator stands on each side of
    // the friends, so the tests using this meet those cases as well.
    return {plain("header", "You_are online", false),
            separator(),
            plain("person:a", "Ann"),
            submenu("more", "More", {plain("person:b", "Bob"), submenu("deeper", "Deeper", {plain("person:c", "Cy")})}),
            separator(),
            check("toggle", "Share", true),
            plain("quit", "Quit")};
}

TEST_F(MenuExportOnBus, get_layout_gives_the_depth_asked_for_and_a_negative_one_is_the_whole_tree) {
    show(sample_menu());
    // The '_' comes back doubled, because a single one in a dbusmenu label marks the access key.
    const std::string whole = "root[You__are online - Ann More[Bob Deeper[Cy]] - Share Quit]";
    auto ids = ids_by_label();
    const std::int32_t more = ids["More"];
    struct Case {
        const char* name;
        std::int32_t parent;
        std::int32_t depth;
        std::string layout;
    };
    // INT_MIN stands beside the other negative depths because taking one off it at a level down
    // would overflow an int.
    const std::vector<Case> cases = {
        {"depth 0: the parent alone", 0, 0, "root"},
        {"depth 1: its children without theirs", 0, 1, "root[You__are online - Ann More - Share Quit]"},
        {"depth 2: one level more", 0, 2, "root[You__are online - Ann More[Bob Deeper] - Share Quit]"},
        {"depth 3: the whole of this tree", 0, 3, whole},
        {"depth -1: the whole tree", 0, -1, whole},
        {"the lowest depth there is: the whole tree, no overflow", 0, INT_MIN, whole},
        {"another negative depth", 0, -7, whole},
        {"a submenu at depth 0", more, 0, "More"},
        {"a submenu at depth 1", more, 1, "More[Bob Deeper]"},
        {"a submenu at depth INT_MIN", more, INT_MIN, "More[Bob Deeper[Cy]]"},
        {"a leaf", ids["More/Deeper/Cy"], -1, "Cy"},
        {"an unknown parent", 999, -1, "error org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const Case& c : cases) EXPECT_EQ(layout_text(c.parent, c.depth, false), c.layout) << c.name;
    // Each entry is named by its own id.
    for (const auto& [label, id] : ids) {
        // For a top-level label rfind returns npos, and adding 1 wraps it to 0, so the whole label
        // is kept. "More/Deeper/Cy" gives "Cy".
        const std::string last = label.substr(label.rfind('/') + 1);
        // Separators have made-up names here and no label to ask for.
        if (last[0] != '-') {
            EXPECT_EQ(property(id, "label"), "'" + last + "'") << label;
        }
    }
}

// Each entry's properties, in tree order.
std::string properties_text(GVariant* node) {
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    // The id is skipped with null: these texts are compared without ids, which the menu hands out
    // itself.
    g_variant_get(node, "(i@a{sv}@av)", nullptr, &props, &children);
    gchar* text = g_variant_print(props, FALSE);
    std::string out = text;
    g_free(text);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        // The entry itself comes first and then its children, so the printed order is that of the
        // menu read from top to bottom.
        out += " " + properties_text(child);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(props);
    return out;
}

TEST_F(MenuExportOnBus, properties_come_filtered_by_name_and_one_at_a_time) {
    show({plain("header", "You_are online", false), separator(), check("toggle", "Share", true),
          submenu("more", "More", {plain("person:b", "Bob")})});
    // Read from the bus first, because the expected texts below have to contain the ids the menu
    // chose.
    const auto ids = ids_by_label();
    const gint32 header = ids.at("You__are online"), line = ids.at("-0"), share = ids.at("Share"),
                 more = ids.at("More"), bob = ids.at("More/Bob");
    auto n = [](gint32 id) { return std::to_string(id); };
    struct Case {
        const char* name;
        std::vector<const char*> names;
        std::string props;
    };
    // Properties at their default are not sent: only the disabled header has 'enabled', and Bob
    // has just a label. An entry with none of the names asked for still appears, with an empty
    // dictionary, so the tree keeps its shape.
    const std::vector<Case> cases = {
        {"all of them when none is named", {},
         "{'children-display': <'submenu'>} {'label': <'You__are online'>, 'enabled': <false>} "
         "{'type': <'separator'>} "
         "{'label': <'Share'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>} "
         "{'label': <'More'>, 'children-display': <'submenu'>} {'label': <'Bob'>}"},
        {"labels only", {"label"},
         "{} {'label': <'You__are online'>} {} {'label': <'Share'>} {'label': <'More'>} {'label': <'Bob'>}"},
        {"two names, one of them unknown", {"toggle-state", "icon-name"}, "{} {} {} {'toggle-state': <1>} {} {}"},
        {"the type", {"type"}, "{} {} {'type': <'separator'>} {} {} {}"},
    };
    for (const Case& c : cases) {
        // A copy, since the null that ends the list for "^as" must not go into the table. With no
        // names that null stands alone and the list is empty.
        std::vector<const char*> names = c.names;
        names.push_back(nullptr);
        Reply reply;
        call(reply, "GetLayout", g_variant_new("(ii^as)", 0, -1, names.data()));
        ASSERT_NE(reply.value, nullptr) << c.name << ": " << reply.error;
        GVariant* root = g_variant_get_child_value(reply.value, 1);
        EXPECT_EQ(properties_text(root), c.props) << c.name;
        g_variant_unref(root);
    }

    // GetGroupProperties: the ids asked for in their order, unknown ones left out.
    struct Group {
        const char* name;
        std::vector<gint32> ids;
        std::vector<const char*> names;
        std::string props;
    };
    // An id the menu knows is listed even when the filter leaves it nothing, as the separator
    // shows with ", {})". An unknown id is dropped without an error, even when it is the only one.
    const std::vector<Group> groups = {
        {"two entries, all properties", {bob, header}, {},
         "[(" + n(bob) + ", {'label': <'Bob'>}), (" + n(header) +
             ", {'label': <'You__are online'>, 'enabled': <false>})]"},
        {"filtered", {share, line}, {"toggle-state"},
         "[(" + n(share) + ", {'toggle-state': <1>}), (" + n(line) + ", {})]"},
        {"unknown ids are left out", {999, more, -3}, {"label"}, "[(" + n(more) + ", {'label': <'More'>})]"},
        {"none known: an empty list", {999}, {}, "[]"},
    };
    for (const Group& g : groups) {
        std::vector<const char*> names = g.names;
        names.push_back(nullptr);
        Reply reply;
        call(reply, "GetGroupProperties",
             g_variant_new("(@ai^as)",
                           g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, g.ids.data(), g.ids.size(), sizeof(gint32)),
                           names.data()));
        ASSERT_NE(reply.value, nullptr) << g.name << ": " << reply.error;
        GVariant* list = g_variant_get_child_value(reply.value, 0);
        gchar* text = g_variant_print(list, FALSE);
        EXPECT_EQ(text, g.props) << g.name;
        g_free(text);
        g_variant_unref(list);
    }

    struct One {
        const char* name;
        std::int32_t id;
        const char* property;
        std::string value;
    };
    // A property left out because it is at its default is an error when asked for by itself: Bob
    // is enabled, yet "enabled" gives InvalidArgs, the same as an unknown entry.
    const std::vector<One> ones = {
        {"a label, '_' doubled", header, "label", "'You__are online'"},
        {"a disabled entry", header, "enabled", "false"},
        {"a mark", share, "toggle-state", "1"},
        {"a separator", line, "type", "'separator'"},
        {"the root", 0, "children-display", "'submenu'"},
        {"a property the entry lacks", bob, "enabled", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"an unknown entry", 999, "label", "error org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const One& one : ones) EXPECT_EQ(property(one.id, one.property), one.value) << one.name;
}

TEST_F(MenuExportOnBus, events_click_known_entries_and_a_group_of_unknown_ones_fails) {
    show({plain("header", "Header", false), check("toggle:share", "Share", false), plain("open", "Open"),
          submenu("more", "More", {plain("person:b", "Bob")})});
    // Checks the starting tree, so that a wrong menu fails here and not in the cases below.
    ASSERT_EQ(layout_text(0, -1, false), "root[Header Share Open More[Bob]]");
    const auto ids = ids_by_label();
    const gint32 header = ids.at("Header"), share = ids.at("Share"), open = ids.at("Open"), more = ids.at("More"),
                 bob = ids.at("More/Bob");
    const std::string invalid = "org.freedesktop.DBus.Error.InvalidArgs";
    // Returns a floating variant; call() takes it over.
    auto event = [](gint32 id, const char* name) {
        return g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0u);
    };
    // Builds the a(isvu) array for EventGroup. g_variant_new ends the builder and consumes it, and
    // an empty list still gives a well-typed empty array.
    auto group = [](std::vector<std::pair<gint32, const char*>> events) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(isvu)"));
        for (auto [id, name] : events) g_variant_builder_add(&builder, "(isvu)", id, name, g_variant_new_int32(0), 0u);
        return g_variant_new("(a(isvu))", &builder);
    };
    struct Case {
        const char* name;
        const char* method;
        // Floating until the loop below passes it to call(), which uses it up, so a case can run
        // only once.
        GVariant* arguments;
        std::string reply;  // printed, or the error's name
        std::vector<std::string> clicks;
    };
    std::vector<Case> cases;
    // "()" is the empty reply of Event; whether the click landed is seen only in `clicks`.
    cases.push_back({"a click on a plain entry", "Event", event(open, "clicked"), "()", {"open"}});
    cases.push_back({"a click on a check entry", "Event", event(share, "clicked"), "()", {"toggle:share"}});
    cases.push_back({"another event is no click", "Event", event(open, "hovered"), "()", {}});
    // A known entry that cannot be clicked answers without an error, so a host cannot tell it from
    // a click that landed. Only an unknown id is an error.
    cases.push_back({"a disabled entry does nothing", "Event", event(header, "clicked"), "()", {}});
    cases.push_back({"a submenu does nothing", "Event", event(more, "clicked"), "()", {}});
    cases.push_back({"an unknown entry", "Event", event(999, "clicked"), invalid, {}});
    // 999 and -4 come back in the order they were sent, Bob is clicked, and "opened" for Open is
    // accepted but is no click. One known id is enough for the group as a whole to succeed.
    cases.push_back({"a group: the unknown ids come back, the known are clicked", "EventGroup",
                     group({{999, "clicked"}, {bob, "clicked"}, {-4, "clicked"}, {open, "opened"}}), "([999, -4],)",
                     {"person:b"}});
    // The clicks arrive in the order of the group, not that of the menu.
    cases.push_back({"a group of known ids only", "EventGroup", group({{open, "clicked"}, {bob, "clicked"}}),
                     "([],)", {"open", "person:b"}});
    cases.push_back({"a group of unknown ids only fails", "EventGroup", group({{999, "clicked"}, {77, "clicked"}}),
                     invalid, {}});
    cases.push_back({"an empty group knows no id either", "EventGroup", group({}), invalid, {}});
    cases.push_back({"about to show a known submenu: nothing to fetch", "AboutToShow", g_variant_new("(i)", more),
                     "(false,)", {}});
    cases.push_back({"about to show the root", "AboutToShow", g_variant_new("(i)", 0), "(false,)", {}});
    cases.push_back({"about to show an unknown entry", "AboutToShow", g_variant_new("(i)", 999), invalid, {}});
    auto id_list = [](std::vector<gint32> list) {
        return g_variant_new("(@ai)",
                             g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, list.data(), list.size(), sizeof(gint32)));
    };
    // The reply has two lists: entries that need reading again, none here, and ids that are
    // unknown. The root's 0 counts as known.
    cases.push_back({"a group about to show: the unknown ids come back", "AboutToShowGroup", id_list({0, 999, more}),
                     "([], [999])", {}});
    cases.push_back({"a group about to show of unknown ids only fails", "AboutToShowGroup", id_list({999, 998}), invalid,
                     {}});
    cases.push_back({"an empty group about to show fails", "AboutToShowGroup", id_list({}), invalid, {}});
    for (Case& c : cases) {
        // Each case is judged by its own clicks only. The menu is not rebuilt between cases,
        // though, so a check entry clicked once keeps its new mark.
        clicks.clear();
        Reply reply;
        call(reply, c.method, c.arguments);
        // `got` is the error's name, or the printed reply if there is one, so one column of the
        // table covers both.
        std::string got = reply.error;
        if (reply.value) {
            gchar* text = g_variant_print(reply.value, FALSE);
            got = text;
            g_free(text);
        }
        EXPECT_EQ(got, c.reply) << c.name;
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
    // The check's clicks flipped its mark, twice on and off again is once here.
    EXPECT_EQ(property(share, "toggle-state"), "1");
}

// The menu of a few friends, as the shell rebuilds it when one comes or goes.
std::vector<Spec> friends_menu(std::vector<Spec> top, std::vector<Spec> more, std::vector<Spec> offline) {
    // The lists are taken by value and moved from, so a caller's temporaries are not copied again.
    std::vector<Spec> menu = {plain("header", "You", false), separator()};
    for (Spec& entry : top) menu.push_back(std::move(entry));
    // A submenu exists only while it has entries: moving the last friend out of "Offline" takes
    // the submenu away with it.
    if (!more.empty()) menu.push_back(submenu("more:0", "More", std::move(more)));
    if (!offline.empty()) menu.push_back(submenu("offline:0", "Offline", std::move(offline)));
    // The elements of an initializer list are const, so `entry` is a copy, and it is that copy
    // which is moved into the menu.
    for (Spec entry : {separator(), check("toggle:share", "Share", true), plain("open", "Open"), plain("quit", "Quit")})
        menu.push_back(std::move(entry));
    return menu;
}

std::vector<Spec> base_menu() {
    // Makes 13 entries below the root: header, Ann, Bob, More with Cy and Dan, Offline with Eve,
    // two separators, Share, Open and Quit.
    return friends_menu({plain("person:a", "Ann"), plain("person:b", "Bob")},
                        {plain("person:c", "Cy"), plain("person:d", "Dan")}, {plain("person:e", "Eve")});
}

TEST_F(MenuExportOnBus, a_rebuild_keeps_the_ids_of_entries_that_stay_and_names_the_parents_that_changed) {
    // One rebuild from base_menu() to `after`. Labels are the paths ids_by_label() gives. An entry
    // in neither `renamed` nor `fresh` has to keep its id if its label is still there.
    struct Case {
        const char* name;
        std::vector<Spec> after;
        std::set<std::string> parents;                     // those LayoutUpdated names
        std::map<std::string, std::string> renamed = {};  // label before, label after
        std::set<std::string> fresh = {};                 // labels there before, with new ids now
        std::set<std::string> updated = {};               // those ItemsPropertiesUpdated names
    };
    std::vector<Case> cases;
    // Fay lands between Cy and Dan, so Dan moves down by one and must still keep his id.
    cases.push_back({"a friend added under More: More alone is read again",
                     friends_menu({plain("person:a", "Ann"), plain("person:b", "Bob")},
                                  {plain("person:c", "Cy"), plain("person:f", "Fay"), plain("person:d", "Dan")},
                                  {plain("person:e", "Eve")}),
                     {"More"}});
    cases.push_back({"a friend gone from the top: the root alone",
                     friends_menu({plain("person:a", "Ann")}, {plain("person:c", "Cy"), plain("person:d", "Dan")},
                                  {plain("person:e", "Eve")}),
                     {"root"}});
    // Bob leaves the top and appears under Offline. An entry belongs to its parent, so
    // "Offline/Bob" is a new entry with a new id, and the id of the old "Bob" stops working.
    cases.push_back({"a friend going offline: both parents, and the new place has a new id",
                     friends_menu({plain("person:a", "Ann")}, {plain("person:c", "Cy"), plain("person:d", "Dan")},
                                  {plain("person:b", "Bob"), plain("person:e", "Eve")}),
                     {"root", "Offline"}});
    // Eve and the submenu around her both go. The vanished Offline is not named as changed; its
    // parent, the root, is.
    cases.push_back({"the last offline friend back: the emptied submenu goes with its entries",
                     friends_menu({plain("person:a", "Ann"), plain("person:e", "Eve"), plain("person:b", "Bob")},
                                  {plain("person:c", "Cy"), plain("person:d", "Dan")}, {}),
                     {"root"}});
    // Ann's label changes in the same rebuild that adds Fay. Ann keeps her id and goes out as a
    // property update, so the root, whose children are the same, is not named.
    cases.push_back({"lines changed beside the change go out as property updates",
                     friends_menu({plain("person:a", "Ann 5m"), plain("person:b", "Bob")},
                                  {plain("person:c", "Cy"), plain("person:d", "Dan"), plain("person:f", "Fay")},
                                  {plain("person:e", "Eve")}),
                     {"More"},
                     {{"Ann", "Ann 5m"}},
                     {},
                     {"Ann 5m"}});
    // Dan leaves More, which is the layout change. Bob is disabled and Share loses its mark, and
    // both stay the same entries.
    cases.push_back({"a mark and an enabled state changed beside it too",
                     [] {
                         auto menu = friends_menu({plain("person:a", "Ann"), plain("person:b", "Bob", false)},
                                                  {plain("person:c", "Cy")}, {plain("person:e", "Eve")});
                         for (Spec& entry : menu)
                             if (entry.id == "toggle:share") entry.checked = false;
                         return menu;
                     }(),
                     {"More"},
                     {},
                     {},
                     {"Bob", "Share"}});
    // Label and id text stay "Open" and "open", and still the id on the bus has to be a new one.
    // The root is named because one of its children was exchanged.
    cases.push_back({"the same id text as another kind is another entry",
                     [] {
                         auto menu = base_menu();
                         for (Spec& entry : menu)
                             if (entry.id == "open") entry.kind = Kind::Check;
                         return menu;
                     }(),
                     {"root"},
                     {},
                     {"Open"}});
    // Separators have no id text, so they are matched by their rank among the parent's separators:
    // "-0" and "-1" keep their ids, and the added "-2" is new.
    cases.push_back({"a separator added after the others: they keep theirs by rank",
                     [] {
                         auto menu = base_menu();
                         menu.push_back(separator());
                         return menu;
                     }(),
                     {"root"}});
    cases.push_back({"the same menu again: nothing to tell", base_menu(), {}});

    for (const Case& c : cases) {
        show(base_menu());
        // The signals for going back to the base menu must arrive before the lists are cleared, or
        // they would count as part of the case.
        settle();
        const auto before = ids_by_label();
        // Ensures that no two labels fell together in the map, which would leave an entry
        // unchecked.
        ASSERT_EQ(before.size(), 13u) << c.name;
        // Zero when no LayoutUpdated has come yet. Later revisions must be above this one.
        const std::uint32_t last_revision = layouts.empty() ? 0 : layouts.back().revision;
        layouts.clear();
        updates.clear();

        show(c.after);
        settle();
        const auto now = ids_by_label();
        // The root is put in by hand, as ids_by_label() leaves it out, yet LayoutUpdated can name
        // it as parent 0.
        std::map<std::int32_t, std::string> label_of = {{0, "root"}};
        std::set<std::int32_t> old_ids;
        for (const auto& [label, id] : before) old_ids.insert(id);
        for (const auto& [label, id] : now) label_of[id] = label;

        std::set<std::string> kept;
        for (const auto& [label, id] : before) {
            // Follows an entry to the label it has after the rebuild: with "Ann" renamed, the old
            // id is looked for at "Ann 5m".
            const auto renamed = c.renamed.find(label);
            const std::string after = renamed == c.renamed.end() ? label : renamed->second;
            // Two ways for an old id to end: the entry is no longer there, or its label now
            // belongs to a different entry. In both the old id must give an error and not reach
            // something else.
            if (c.fresh.contains(label) || !now.contains(after)) {
                // Gone from the bus.
                EXPECT_EQ(property(id, "type").substr(0, 5), "error") << c.name << ": " << label;
                continue;
            }
            EXPECT_EQ(now.at(after), id) << c.name << ": " << label << " keeps its id";
            kept.insert(after);
        }
        for (const auto& [label, id] : now) {
            if (!kept.contains(label)) {
                // An id that was in use before the rebuild must not be given to a new entry,
                // because a host may still hold it for the old one.
                EXPECT_FALSE(old_ids.contains(id)) << c.name << ": " << label << " is new";
            }
        }

        std::set<std::string> parents;
        for (const LayoutSignal& signal : layouts) {
            // A signal naming a parent that is no longer in the tree shows as "?" and fails the
            // comparison below.
            parents.insert(label_of.contains(signal.parent) ? label_of[signal.parent] : "?");
            EXPECT_GT(signal.revision, last_revision) << c.name;
            // Case \"Offline\" names two parents, which takes two signals, but both must carry the
            // same revision.
            EXPECT_EQ(signal.revision, layouts.front().revision) << c.name << ": one revision for one change";
        }
        // The set drops repeats, so equal sizes mean that no parent was announced twice.
        EXPECT_EQ(layouts.size(), parents.size()) << c.name;
        EXPECT_EQ(parents, c.parents) << c.name;
        std::set<std::string> updated;
        for (const std::string& update : updates) {
            // std::stoi reads the digits at the start and stops at the space before the
            // properties.
            const std::int32_t id = std::stoi(update);
            updated.insert(label_of.contains(id) ? label_of[id] : update);
        }
        EXPECT_EQ(updated, c.updated) << c.name;
    }
}

TEST_F(MenuExportOnBus, a_click_with_an_id_read_before_a_rebuild_reaches_its_entry) {
    show(base_menu());
    settle();
    // The ids a host would hold from its last read; the clicks below use these and not newly read
    // ones.
    const auto before = ids_by_label();
    // Fay comes online, Bob goes.
    show(friends_menu({plain("person:a", "Ann"), plain("person:f", "Fay")},
                      {plain("person:c", "Cy"), plain("person:d", "Dan")}, {plain("person:e", "Eve")}));
    settle();
    struct Case {
        const char* name;
        std::string label;
        std::string error;
        std::vector<std::string> clicks;
    };
    // Fay now stands where Bob did, and a click with Bob's old id must fail and not reach her.
    const std::vector<Case> cases = {
        {"a friend at the top", "Ann", "", {"person:a"}},
        {"a friend under More", "More/Dan", "", {"person:d"}},
        {"the switch", "Share", "", {"toggle:share"}},
        {"Open", "Open", "", {"open"}},
        {"the friend who went", "Bob", "org.freedesktop.DBus.Error.InvalidArgs", {}},
    };
    for (const Case& c : cases) {
        clicks.clear();
        Reply reply;
        click(before.at(c.label), reply);
        // An entry that stayed gives an empty error. For the one that went, both the error's name
        // and the absence of a click are checked.
        EXPECT_EQ(reply.error, c.error) << c.name;
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
    // The switch's mark flipped with the click.
    EXPECT_EQ(property(before.at("Share"), "toggle-state"), "0");

    // And in a group, as libdbusmenu sends them.
    clicks.clear();
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    // Bob is put in the middle, so the group has to go on past an unknown id to reach Cy.
    for (const char* label : {"Quit", "Bob", "More/Cy"})
        g_variant_builder_add(&events, "(isvu)", before.at(label), "clicked", g_variant_new_int32(0), 0u);
    Reply reply;
    call(reply, "EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_NE(reply.value, nullptr) << reply.error;
    gchar* text = g_variant_print(reply.value, FALSE);
    // Only Bob's id comes back as unknown; with an id of 5 the text would be "([5],)".
    EXPECT_EQ(text, "([" + std::to_string(before.at("Bob")) + "],)");
    g_free(text);
    EXPECT_EQ(clicks, (std::vector<std::string>{"quit", "person:c"}));
}

// Every item of a libdbusmenu client's tree by label ("More/Cy"), and the
// parent it hangs under.
struct ClientItem {
    // Both pointers are borrowed from the client's tree. A test that keeps them across a rebuild
    // takes its own reference to the item.
    DbusmenuMenuitem* item;
    DbusmenuMenuitem* parent;
};

// Builds the same kind of path keys as ids_by_label(), here from the client's items, and puts an
// item in before those below it.
void client_items(DbusmenuMenuitem* parent, const std::string& where, std::map<std::string, ClientItem>& out) {
    int separators = 0;
    for (GList* child = dbusmenu_menuitem_get_children(parent); child; child = child->next) {
        auto* item = DBUSMENU_MENUITEM(child->data);
        const gchar* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
        const std::string name = label ? label : "-" + std::to_string(separators++);
        out[where + name] = {item, parent};
        client_items(item, where + name + "/", out);
    }
}

// Looks among the direct children only and compares pointers, so an equal item made anew does not
// count.
bool holds(DbusmenuMenuitem* parent, DbusmenuMenuitem* item) {
    for (GList* child = dbusmenu_menuitem_get_children(parent); child; child = child->next)
        if (child->data == item) return true;
    return false;
}

TEST_F(MenuExportOnBus, a_change_made_just_before_a_rebuild_still_reaches_hosts) {
    show(base_menu());
    settle();
    const auto before = ids_by_label();
    // Empties the list while nothing is pending, so what it holds at the end comes from the change
    // below.
    updates.clear();
    // A text changed in place, then a rebuild in the same turn of the loop,
    // before the change went out: the kept entry's text is the new one already.
    std::int32_t ann = 0;
    // `entries_made` holds the menu's own handles, which set_text() takes. The ids in `before` are
    // those on the bus and would not do, so the entry is found by its id text.
    for (std::int32_t entry : entries_made)
        if (menu.node(entry)->id == "person:a") ann = entry;
    ASSERT_NE(ann, 0);
    // The loop is not turned between this and show(), so the update is still waiting. The rebuild
    // then sees "Ann 1m" on both the old and the new entry, and comparing the two alone would find
    // nothing to announce.
    menu.set_text(ann, "Ann 1m");
    show(friends_menu({plain("person:a", "Ann 1m"), plain("person:b", "Bob")},
                      {plain("person:c", "Cy"), plain("person:d", "Dan"), plain("person:f", "Fay")},
                      {plain("person:e", "Eve")}));
    settle();
    EXPECT_EQ(ids_by_label().at("Ann 1m"), before.at("Ann"));
    // Exactly one update, with the label alone and under the old id. Fay's arrival is a layout
    // change and adds none.
    EXPECT_EQ(updates, std::vector<std::string>{std::to_string(before.at("Ann")) + " {'label': <'Ann 1m'>}"});
}

// Without separators: libdbusmenu-glib leaks a few bytes each time it reuses
// one, which the asan run would report against this test.
std::vector<Spec> without_separators(std::vector<Spec> menu) {
    // Removes separators from the top level only, which is enough because friends_menu() puts them
    // nowhere else.
    std::erase_if(menu, [](const Spec& entry) { return entry.kind == Kind::Separator; });
    return menu;
}

TEST_F(MenuExportOnBus, libdbusmenu_keeps_its_items_across_a_rebuild_and_a_click_on_one_read_before_lands) {
    show(without_separators(base_menu()));
    // The client reads the menu by itself while the loop turns, so nothing is known of the tree
    // until its layout signal has come.
    DbusmenuClient* client = dbusmenu_client_new(g_dbus_connection_get_unique_name(program), kPath);
    ASSERT_NE(client, nullptr);
    int layouts_read = 0;
    // The '+' turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
    // counter is passed by address and must outlive the client.
    g_signal_connect(client, DBUSMENU_CLIENT_SIGNAL_LAYOUT_UPDATED,
                     G_CALLBACK(+[](DbusmenuClient*, gpointer data) { ++*static_cast<int*>(data); }), &layouts_read);
    auto read = [&] {
        std::map<std::string, ClientItem> items;
        // The root is null until a first layout has been read; the map is then empty.
        if (DbusmenuMenuitem* root = dbusmenu_client_get_root(client)) client_items(root, "", items);
        return items;
    };
    // The 13 entries of the base menu less its two separators make 11. Waiting for the count and
    // not just for the signal makes sure the whole tree is there.
    ASSERT_TRUE(turn_until([&] { return layouts_read > 0 && read().size() == 11; })) << read().size() << " items";
    std::map<std::string, ClientItem> before = read();
    // The reference keeps each old item in existence, even Bob's after he is gone. Otherwise a new
    // item could be given a freed one's address, and the pointer comparison below would prove
    // nothing.
    for (auto& [label, entry] : before) g_object_ref(entry.item);

    // Fay comes online under More; Bob goes.
    const int reads = layouts_read;
    show(without_separators(friends_menu({plain("person:a", "Ann")},
                                         {plain("person:c", "Cy"), plain("person:f", "Fay"), plain("person:d", "Dan")},
                                         {plain("person:e", "Eve")})));
    // The signal count must have grown since the rebuild and Fay must be in the tree, so `after`
    // is read from the new layout.
    ASSERT_TRUE(turn_until([&] { return layouts_read > reads && read().contains("More/Fay"); }));
    const std::map<std::string, ClientItem> after = read();
    // Bob went and Fay came, so the number is the same as before.
    EXPECT_EQ(after.size(), 11u);
    EXPECT_FALSE(after.contains("Bob"));
    for (const auto& [label, entry] : before) {
        if (label == "Bob") continue;
        ASSERT_TRUE(after.contains(label)) << label;
        // The same object and not merely an equal one: the client keeps an item only when the id
        // on the bus stayed the same.
        EXPECT_EQ(after.at(label).item, entry.item) << label << " is the item it was";
        EXPECT_TRUE(holds(after.at(label).parent, entry.item)) << label;
    }

    // A click through the client on items it read before the rebuild.
    for (const auto& [label, id] : std::vector<std::pair<std::string, std::string>>{
             {"Open", "open"}, {"More/Dan", "person:d"}, {"Share", "toggle:share"}}) {
        clicks.clear();
        // The pointer was read before the rebuild, so this shows that the id inside the old item
        // still leads to the right entry. The event goes over the bus, and the click lands only
        // when the loop turns.
        dbusmenu_menuitem_handle_event(before.at(label).item, DBUSMENU_MENUITEM_EVENT_ACTIVATED,
                                       g_variant_new_int32(0), 0);
        EXPECT_TRUE(turn_until([&] { return !clicks.empty(); })) << label;
        EXPECT_EQ(clicks, std::vector<std::string>{id}) << label;
    }

    // Gives back the references taken after the first read, while the client still exists.
    for (auto& [label, entry] : before) g_object_unref(entry.item);
    g_object_unref(client);
}

}  // namespace
}  // namespace hw::gtk
