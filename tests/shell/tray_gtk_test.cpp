// The tray on the real GTK framework and session bus, read back the way a
// tray host reads it: the item's Menu property, GetLayout, and the signals of
// an update in place.
#include <gio/gio.h>
#include <pango/pangocairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../environment_needed.hpp"
#include "bus_listener.hpp"
#include "core/tray_model.hpp"
#include "host/desktop.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"

namespace hw::shell {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

// `friends` people: every fourth offline, every fourth idle, the rest online
// in an application; names with "_" in them, which the export must double.
StateView crowd(int friends, std::uint64_t now) {
    StateView v;
    v.signedIn = true;
    v.connection = ConnectionState::online;
    // The now argument moves the reading clock alone; the timestamps below are counted from kNow.
    // Two crowds with different now therefore hold the same people and differ in the durations
    // shown.
    v.serverNowMs = now;
    for (int i = 0; i < friends; ++i) {
        PersonView p;
        char id[16];
        std::snprintf(id, sizeof id, "u_%05d", i);
        p.user = {id, id, id};
        p.presence.id = id;
        p.presence.displayName = id;
        // Ages run from 0 to 49 minutes and repeat: person 7 gets kNow - 420'000, seven minutes
        // ago, and so does person 57. Under an hour, a step of one minute shows in the label.
        const auto since = static_cast<std::int64_t>(kNow - 60'000 * (i % 50));
        if (i % 4 == 0) {
            p.presence.state = PresenceStatus::offline;
            p.presence.lastSeen = since;
        } else if (i % 4 == 1) {
            p.presence.state = PresenceStatus::idle;
            p.presence.idleSince = since;
        } else {
            p.presence.state = PresenceStatus::online;
            p.presence.app = "Editor";
            p.presence.appSince = since;
        }
        v.people.push_back(std::move(p));
    }
    return v;
}

// A single underscore in a menu label marks the access key, so a literal one is written twice:
// "u_00007" is expected back as "u__00007".
std::string doubled(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

std::string string_prop(GVariant* props, const char* name) {
    // "&s" lends a pointer into props, so the text is copied into the returned string before the
    // caller releases props. A missing property, or one of another type, reads as empty.
    const gchar* text = nullptr;
    return g_variant_lookup(props, name, "&s", &text) ? text : "";
}

// Walks the layout beside the menu it was made from; the first difference.
std::string compare(GVariant* node, const std::vector<MenuSpec>& spec) {
    // A layout node is (ia{sv}av): id, properties, children. Child 2 is the array, and each
    // element is a variant that must be opened to reach the next node of the same shape, which is
    // what lets submenus recurse.
    GVariant* children = g_variant_get_child_value(node, 2);
    std::string found;
    // A count mismatch is reported first and, through found.empty(), keeps the loop from indexing
    // past the shorter side.
    if (g_variant_n_children(children) != spec.size()) {
        found = "children: " + std::to_string(g_variant_n_children(children)) + " for " + std::to_string(spec.size());
    }
    for (std::size_t i = 0; found.empty() && i < spec.size(); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        // An exporter may leave out a property at its default, so a missing enabled counts as
        // TRUE. The -1 for toggle-state matches neither 0 nor 1, so a check mark without a state
        // is reported.
        gboolean enabled = TRUE;
        g_variant_lookup(props, "enabled", "b", &enabled);
        gint32 state = -1;
        g_variant_lookup(props, "toggle-state", "i", &state);
        const std::string label = string_prop(props, "label");
        if (const auto* item = std::get_if<MenuSpec::Item>(&spec[i].value)) {
            if (label != doubled(item->label) || bool(enabled) != item->enabled ||
                !string_prop(props, "toggle-type").empty())
                found = "entry " + item->id + " reads '" + label + "'";
        } else if (const auto* check = std::get_if<MenuSpec::Check>(&spec[i].value)) {
            if (label != doubled(check->label) || string_prop(props, "toggle-type") != "checkmark" ||
                state != (check->checked ? 1 : 0))
                found = "check " + check->id + " reads '" + label + "'";
        } else if (const auto* sub = std::get_if<MenuSpec::Submenu>(&spec[i].value)) {
            if (label != doubled(sub->label) || string_prop(props, "children-display") != "submenu")
                found = "submenu " + sub->id + " reads '" + label + "'";
            else
                found = compare(child, sub->items);
        } else if (string_prop(props, "type") != "separator") {
            found = "entry " + std::to_string(i) + " is no separator";
        }
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    return found;
}

// Renders through the real desktop and plays the tray host on the bus: listener makes the calls
// and receives the signals, and turn() drives the loops in between. SetUp finds the item first,
// then the menu path it names, and subscribes to that path last.
class TrayOnGtk : public ::testing::Test {
protected:
    void SetUp() override {
        // An identifier per test, so that tests run at once keep their pictures apart.
        const std::string id =
            std::string("app.hearthwick.traytest.") + testing::UnitTest::GetInstance()->current_test_info()->name();
        auto made = make_desktop(DesktopConfig{id, "Hearthwick", {}, {}});
        if (!made) HW_SKIP_UNLESS_CI << made.error();
        desktop = *made;
        app = std::make_shared<Application>(desktop);
        auto tray = create_tray(app);
        ASSERT_TRUE(tray.has_value()) << tray.error();
        app->manage_tray(std::move(*tray));

        ASSERT_TRUE(listener.ok()) << "no session bus";
        // GIO shares one session connection per process, so this one's unique name is the address
        // under which the tray's item is looked up. The name is copied before the reference is
        // released.
        GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(own, nullptr);
        program = g_dbus_connection_get_unique_name(own);
        g_object_unref(own);

        // The indicator puts its item on the bus once it has the bus itself.
        GVariant* menu = nullptr;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A null answer counts as an item that is not there yet, so the question is repeated for
        // up to 30 seconds instead of failing on the first try.
        while (!menu && std::chrono::steady_clock::now() < until) {
            turn();
            menu = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        }
        ASSERT_NE(menu, nullptr) << "the item has no Menu property";
        GVariant* path = nullptr;
        // Properties.Get wraps its value in a variant; the path string belongs to that variant and
        // is copied into menu_path before the unref.
        g_variant_get(menu, "(v)", &path);
        menu_path = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
        g_variant_unref(menu);

        listener.subscribe(
            program.c_str(), "com.canonical.dbusmenu", menu_path.c_str(),
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* args,
               gpointer data) {
                auto* self = static_cast<TrayOnGtk*>(data);
                ++self->signals[member];
                if (std::string(member) == "ItemsPropertiesUpdated") {
                    GVariant* updated = g_variant_get_child_value(args, 0);
                    // One signal can carry many entries, so both numbers are kept: signals counts
                    // the messages, updated_entries the entries in them.
                    self->updated_entries += g_variant_n_children(updated);
                    g_variant_unref(updated);
                }
            },
            this);
    }

    void TearDown() override {
        app.reset();
        desktop.reset();
    }

    void turn() { listener.turn(); }

    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* arguments) {
        return listener.call(program.c_str(), path.c_str(), interface, method, arguments);
    }

    // The whole menu as a host reads it, compared with the menu of `view`.
    std::string layout_differs_from(const StateView& view) {
        // Parent 0 is the root, depth -1 asks for all levels and the empty name list for all
        // properties. The reply is the revision followed by the root node, hence child 1 below.
        GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply) return "GetLayout failed";
        GVariant* root = g_variant_get_child_value(reply, 1);
        const std::string found = compare(root, tray_menu_spec(build_tray_model(view)));
        g_variant_unref(root);
        g_variant_unref(reply);
        return found;
    }

    // Settles the signals of what was just done: a call answered after them.
    void settle() {
        GVariant* reply = call(menu_path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
        if (reply) g_variant_unref(reply);
        for (int i = 0; i < 20; ++i) turn();
    }

    // Turns the loops until `name` has been seen, with a generous bound; then settles, so
    // that a repeat of it would be counted too.
    void wait_for_signal(const std::string& name) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Reading signals[name] adds the name with a count of 0, so a test that later expects
        // signals to be empty has to clear it first.
        while (signals[name] == 0 && std::chrono::steady_clock::now() < until) {
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle();
    }

    std::shared_ptr<DesktopApp> desktop;
    std::shared_ptr<Application> app;
    testing_support::BusListener listener;
    std::string program;
    const std::string item_path = "/org/ayatana/NotificationItem/main";
    std::string menu_path;
    std::map<std::string, int> signals;
    std::size_t updated_entries = 0;
};

TEST_F(TrayOnGtk, ten_thousand_friends_are_all_in_the_menu_a_host_reads) {
    // The three sizes are rendered on the same tray: a full build, growth by one, then a cut to
    // three. An entry left behind from the larger menu would show as a difference in children.
    for (const StateView& view : {crowd(10'000, kNow), crowd(10'001, kNow), crowd(3, kNow)}) {
        ASSERT_TRUE(app->render_tray(build_tray_model(view)).has_value());
        settle();
        EXPECT_EQ(layout_differs_from(view), "") << view.people.size() << " friends";
    }
}

TEST_F(TrayOnGtk, an_update_in_place_signals_the_changed_entries_only) {
    ASSERT_TRUE(app->render_tray(build_tray_model(crowd(1'000, kNow))).has_value());
    settle();
    ASSERT_EQ(layout_differs_from(crowd(1'000, kNow)), "");
    // Both counters restart after the first render has settled, so its signals are not charged to
    // the update.
    signals.clear();
    updated_entries = 0;

    // A minute later: every duration under an hour changes, nothing else.
    const TrayModel before = build_tray_model(crowd(1'000, kNow));
    const TrayModel after = build_tray_model(crowd(1'000, kNow + 60'000));
    // The expected number comes from the models' own labels, not from a constant, so it follows
    // the label format. The loops index b by a's sizes, which relies on time alone moving no one
    // between the lists.
    std::size_t changed = 0;
    const auto& a = before.sections[0];
    const auto& b = after.sections[0];
    for (std::size_t i = 0; i < a.visible.size(); ++i) changed += a.visible[i].label != b.visible[i].label;
    for (std::size_t i = 0; i < a.more.size(); ++i) changed += a.more[i].label != b.more[i].label;
    for (std::size_t i = 0; i < a.offline.size(); ++i) changed += a.offline[i].label != b.offline[i].label;
    // Rules out two models that are alike, for which no signal would be due and the wait below
    // would run its full 30 seconds.
    ASSERT_GT(changed, 0u);
    ASSERT_TRUE(app->render_tray(after).has_value());
    wait_for_signal("ItemsPropertiesUpdated");
    // A LayoutUpdated would tell the host to fetch the menu again, which an update in place
    // avoids. count() looks without inserting the name.
    EXPECT_EQ(signals.count("LayoutUpdated"), 0u);
    EXPECT_EQ(signals["ItemsPropertiesUpdated"], 1);
    EXPECT_EQ(updated_entries, changed);
    EXPECT_EQ(layout_differs_from(crowd(1'000, kNow + 60'000)), "");

    // The same model again: nothing to tell.
    signals.clear();
    ASSERT_TRUE(app->render_tray(after).has_value());
    settle();
    EXPECT_TRUE(signals.empty());
}

// Where each piece of `line` lands when Pango lays it out as a GTK menu
// item's label does (the direction taken from the text): the pieces, in
// their order in the text, as [left, right] in pixels.
std::vector<std::pair<int, int>> piece_extents(const std::string& line, const std::vector<std::string>& pieces) {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, line.c_str(), -1);
    std::vector<std::pair<int, int>> out;
    std::size_t from = 0;
    for (const std::string& piece : pieces) {
        // The search starts behind the previous piece, so a text that occurs twice is matched in
        // order. A piece not found gives (-1, -1), which the test's check for a left edge of at
        // least 0 catches.
        const std::size_t at = line.find(piece, from);
        if (at == std::string::npos) {
            out.emplace_back(-1, -1);
            continue;
        }
        int left = INT32_MAX, right = INT32_MIN;
        // Stepping by UTF-8 character keeps each index at the start of a character, and c -
        // line.c_str() is the byte offset Pango expects.
        for (const char* c = line.c_str() + at; c < line.c_str() + at + piece.size(); c = g_utf8_next_char(c)) {
            PangoRectangle box;
            pango_layout_index_to_pos(layout, static_cast<int>(c - line.c_str()), &box);
            // For right-to-left text the box starts at its right side and has a negative width, so
            // both x and x + width go into the minimum and maximum. With x 5120 and width -1024
            // the box spans 4096 to 5120, which is 4 to 5 pixels after dividing by PANGO_SCALE.
            left = std::min({left, box.x, box.x + box.width});
            right = std::max({right, box.x, box.x + box.width});
        }
        out.emplace_back(left / PANGO_SCALE, right / PANGO_SCALE);
        from = at + piece.size();
    }
    g_object_unref(layout);
    g_object_unref(context);
    return out;
}

TEST_F(TrayOnGtk, a_right_to_left_name_or_application_leaves_the_line_in_its_order) {
    const std::string hebrew = "\u05E2\u05D3\u05D9 \u05DB\u05D4\u05DF";
    const std::string arabic = "\u0645\u062A\u0635\u0641\u062D";
    StateView v = crowd(0, kNow);
    auto online = [&](const std::string& id, const std::string& name, const std::string& app) {
        PersonView p;
        p.user = {id, id, name};
        p.presence.id = id;
        p.presence.displayName = name;
        p.presence.state = PresenceStatus::online;
        p.presence.app = app;
        p.presence.appSince = static_cast<std::int64_t>(kNow - 11 * 60'000);
        v.people.push_back(std::move(p));
    };
    online("u1", hebrew, "LibreOffice");
    online("u2", "Ann", arabic);
    ASSERT_TRUE(app->render_tray(build_tray_model(v)).has_value());
    settle();
    // Depth 1 is enough, as both people are expected among the top-level entries.
    GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(reply, nullptr);
    std::vector<std::string> labels;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        labels.push_back(string_prop(props, "label"));
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);

    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // left to right, as a reader of the line expects them
    };
    const std::vector<Case> cases = {
        {"a Hebrew name in LibreOffice", {"\u25CF", hebrew, "\u2014", "LibreOffice", "11m"}},
        {"Ann in an Arabic application", {"\u25CF", "Ann", "\u2014", arabic, "11m"}},
    };
    for (const Case& c : cases) {
        const auto line = std::find_if(labels.begin(), labels.end(), [&](const std::string& label) {
            return label.find(c.pieces[1]) != std::string::npos;
        });
        ASSERT_NE(line, labels.end()) << c.name;
        const auto extents = piece_extents(*line, c.pieces);
        for (std::size_t i = 0; i < extents.size(); ++i) {
            EXPECT_GE(extents[i].first, 0) << c.name << ": " << c.pieces[i] << " is in the line";
            if (i > 0) {
                // Each piece must end before the next begins, measured in pixels and not in text
                // order. If a right-to-left name turned the whole line around, the leading mark
                // would land to its right and the first pair would fail.
                EXPECT_LE(extents[i - 1].second, extents[i].first)
                    << c.name << ": " << c.pieces[i - 1] << " before " << c.pieces[i] << " in '" << *line << "'";
            }
        }
    }
}

}  // namespace
}  // namespace hw::shell
