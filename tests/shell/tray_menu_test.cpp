/*
 * Checks how a StateView becomes the entries of the tray menu, with no tray involved.
 * build_tray_model turns the view into a model, tray_menu_spec turns the model into a tree of
 * MenuSpec entries, and describe flattens that tree to text lines which are compared whole.
 * Further tests call person_menu_items, collect_menu_ids and menu_line directly, to pin the order
 * of ids, the cleaning and cutting of text, and the marks around a friend's texts. Many expected
 * lists are joined from shared head, toggle and tail pieces.
 */
#include "shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include "tray_fixture.hpp"

namespace hw::shell {
namespace {

using testing::online_view;

// The marks a friend's line carries: a left-to-right mark first, the
// friend's own texts isolated.
const std::string kLrm = "\u200E";
// U+2068 opens an isolate whose direction follows its own first strong character, and U+2069
// closes it, so a right-to-left text inside cannot reorder what stands around it.
std::string isolated(const std::string& text) { return "\u2068" + text + "\u2069"; }

// One line per entry, in the notation of FakeTray::shown_menu.
void describe(const std::vector<MenuSpec>& menu, const std::string& indent, std::vector<std::string>& out) {
    for (const MenuSpec& entry : menu) {
        if (const auto* item = std::get_if<MenuSpec::Item>(&entry.value)) {
            // The state is written only when it departs from the usual: an enabled item has no
            // suffix, while a check below always says on or off.
            out.push_back(indent + "plain " + item->id + " '" + item->label + "'" + (item->enabled ? "" : " disabled"));
        } else if (const auto* check = std::get_if<MenuSpec::Check>(&entry.value)) {
            out.push_back(indent + "check " + check->id + " '" + check->label + "'" + (check->checked ? " on" : " off"));
        } else if (const auto* sub = std::get_if<MenuSpec::Submenu>(&entry.value)) {
            out.push_back(indent + "submenu " + sub->id + " '" + sub->label + "'");
            // Children follow their submenu's own line, two spaces deeper, so the flat list still
            // shows which entry belongs to which submenu.
            describe(sub->items, indent + "  ", out);
        } else {
            out.push_back(indent + "separator");
        }
    }
}

std::vector<std::string> describe(const std::vector<MenuSpec>& menu) {
    std::vector<std::string> out;
    describe(menu, "", out);
    return out;
}

// Expected lines for online friends from..to, both ends included. online_lines(16, 16, "  ") gives
// the single line for p16 as it stands inside a submenu.
std::vector<std::string> online_lines(std::size_t from, std::size_t to, const std::string& indent = "") {
    std::vector<std::string> out;
    char id[16];
    for (std::size_t i = from; i <= to; ++i) {
        // The number is padded to two digits, so p02 sorts before p10 as text. The id serves as
        // the name too, which is why it appears twice in the line.
        std::snprintf(id, sizeof id, "p%02zu", i);
        out.push_back(indent + "plain person:" + id + " '" + kLrm + "\u25CF " + isolated(id) + " \u2014 Online'");
    }
    return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Three entries come before the first friend, so a friend's line is at index 3 or later when the
// menu is described.
const std::vector<std::string> kSignedInHead = {
    "plain header 'You \u2014 Online' disabled", "separator", "plain section:0 'Friends' disabled"};
const std::vector<std::string> kToggles = {
    "separator", "check toggle:share 'Share what I'm using' on", "check toggle:invisible 'Invisible' off"};
const std::vector<std::string> kTail = {"separator", "plain open 'Open Hearthwick\u2026'", "plain quit 'Quit'"};

// The friends stay in the view on purpose: signedIn alone must decide that none of them is listed.
StateView signed_out_with_people() {
    StateView v = online_view(3, 2);
    v.signedIn = false;
    return v;
}

// Both flags are set together to show that they act on different entries: paused clears the share
// check, invisible sets its own check and changes the header.
StateView paused_and_invisible() {
    StateView v = online_view(0);
    v.own.paused = true;
    v.own.invisible = true;
    return v;
}

struct MenuCase {
    const char* name;
    StateView view;
    std::vector<std::string> menu;
};

// Covers the limits of the layout. Fifteen online friends are listed directly, and from the
// sixteenth on they move to a More submenu whose label counts only those moved: 16 online gives
// "More (1)". A group with nobody in it adds no entry, so with no friends the section title is
// followed at once by the separator of the toggles.
TEST(TrayMenu, lists_entries_for_each_kind_of_model) {
    const std::vector<MenuCase> cases = {
        {"signed out: header, Open and Quit only", StateView{},
         {"plain header 'Not signed in' disabled", "separator", "plain open 'Open Hearthwick\u2026'",
          "plain quit 'Quit'"}},
        {"signed out while the view still holds people", signed_out_with_people(),
         {"plain header 'Not signed in' disabled", "separator", "plain open 'Open Hearthwick\u2026'",
          "plain quit 'Quit'"}},
        {"nobody at all: the section title meets the separator", online_view(0), join({kSignedInHead, kToggles, kTail})},
        {"one online", online_view(1), join({kSignedInHead, online_lines(1, 1), kToggles, kTail})},
        {"fifteen online: all direct", online_view(15), join({kSignedInHead, online_lines(1, 15), kToggles, kTail})},
        {"sixteen online: the last under More", online_view(16),
         join({kSignedInHead, online_lines(1, 15), {"submenu more:0 'More (1)'"}, online_lines(16, 16, "  "),
               kToggles, kTail})},
        {"nobody online, two offline: the section goes straight to Offline", online_view(0, 2),
         join({kSignedInHead,
               {"submenu offline:0 'Offline (2)'",
                "  plain person:z01 '" + kLrm + "\u25CB " + isolated("z01") + " \u2014 Offline'",
                "  plain person:z02 '" + kLrm + "\u25CB " + isolated("z02") + " \u2014 Offline'"},
               kToggles, kTail})},
        {"paused and invisible: share unchecked, invisible checked", paused_and_invisible(),
         join({{"plain header 'You \u2014 Invisible' disabled", "separator", "plain section:0 'Friends' disabled"},
               {"separator", "check toggle:share 'Share what I'm using' off",
                "check toggle:invisible 'Invisible' on"},
               kTail})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(tray_menu_spec(build_tray_model(c.view))), c.menu) << c.name;
    }
}

// A submenu's id comes just before the ids of its children, so more:0 precedes p16 and offline:0
// precedes z01. Rendering compares such lists to choose between an update in place and a new menu,
// so a change of this order matters there too.
TEST(TrayMenu, ids_run_depth_first_without_separators) {
    const auto menu = tray_menu_spec(build_tray_model(online_view(16, 1)));
    std::vector<std::string> expected = {"header", "section:0"};
    char id[24];
    for (int i = 1; i <= 15; ++i) {
        std::snprintf(id, sizeof id, "person:p%02d", i);
        expected.push_back(id);
    }
    for (const char* rest : {"more:0", "person:p16", "offline:0", "person:z01", "toggle:share", "toggle:invisible",
                             "open", "quit"})
        expected.push_back(rest);
    EXPECT_EQ(collect_menu_ids(menu), expected);
}

TEST(TrayMenu, person_items_name_the_user_id_and_are_enabled) {
    // The first user id holds a colon, which must survive unchanged after the "person:" prefix.
    // The second id and name are both empty, and the line still gets its pair of isolate marks
    // around nothing.
    const auto items = person_menu_items({{"a:b", "\u25CF Ann \u2014 Online"}, {"", "\u25CB  \u2014 Offline"}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0],
              (MenuSpec{MenuSpec::Item{"person:a:b", kLrm + "\u25CF " + isolated("Ann") + " \u2014 Online", true}}));
    EXPECT_EQ(items[1],
              (MenuSpec{MenuSpec::Item{"person:", kLrm + "\u25CB " + isolated("") + " \u2014 Offline", true}}));
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct LineCase {
    const char* name;
    std::string in;
    std::string out;
};

// The limit is 80 characters, counted as code points after the cleaning, not as bytes. A longer
// line keeps 79 and gets an ellipsis, so the result is 80 again.
TEST(TrayMenu, menu_lines_lose_line_breaks_and_reordering_and_are_cut) {
    // Two literals such as "a\xff" "b\xc3" are written apart because a hex escape takes in every
    // hex digit that follows, and b is one. The last case feeds in 20 MB, four bytes five million
    // times, to show that such a name still comes out as 80 characters.
    const std::vector<LineCase> cases = {
        {"an ordinary line is kept", "\u25CF Sam \u2014 Notes \u00B7 12m", "\u25CF Sam \u2014 Notes \u00B7 12m"},
        {"line breaks, tabs and other controls go", "Sam\nEvil\r\t\x01\x7f", "SamEvil"},
        {"C1 controls and line separators go", "a\u0085b\u2028c\u2029d\u009b", "abcd"},
        {"overrides, embeddings and isolates go", "\u202Eevil\u202C \u2066x\u2069 \u202Ay\u202B", "evil x y"},
        {"joiners inside an emoji stay", "\U0001F469\u200D\U0001F4BB dev", "\U0001F469\u200D\U0001F4BB dev"},
        {"underscores and markup are plain text", "a_b <b>x</b> &amp;", "a_b <b>x</b> &amp;"},
        {"ill-formed bytes become U+FFFD", "a\xff" "b\xc3", "a\uFFFD" "b\uFFFD"},
        {"eighty characters are kept whole", repeat("a", 80), repeat("a", 80)},
        {"eighty-one are cut to seventy-nine and an ellipsis", repeat("a", 81), repeat("a", 79) + "\u2026"},
        {"the cut never splits a character", repeat("\u00E9", 81), repeat("\u00E9", 79) + "\u2026"},
        {"removed characters do not count", repeat("a\n", 80), repeat("a", 80)},
        {"a huge name is cut", repeat("\u202E" "x", 5'000'000), repeat("x", 79) + "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_line(c.in), c.out) << c.name;
}

TEST(TrayMenu, names_and_the_header_are_cleaned_before_they_reach_the_menu) {
    StateView v = online_view(0);
    v.own.app = "Editor\nline two";
    v.people.push_back(testing::person("x", PresenceStatus::online, "\u202Emallory\n" + repeat("m", 200)));
    const auto lines = describe(tray_menu_spec(build_tray_model(v)));
    ASSERT_GE(lines.size(), 4u);
    // The line break is dropped with nothing put in its place, so "Editor" and "line" run
    // together.
    EXPECT_EQ(lines[0], "plain header 'You \u2014 Online \u00B7 Editorline two' disabled");
    // Cut inside the name: its isolate is closed after the "…".
    EXPECT_EQ(lines[3], "plain person:x '" + kLrm + "\u25CF \u2068mallory" + repeat("m", 70) + "\u2026\u2069'");
}

// Passes one label through person_menu_items and returns the finished text. The id is a filler,
// and std::get throws if the entry is not a plain item.
std::string friend_label(const std::string& label) {
    const auto items = person_menu_items({{"x", label}});
    return std::get<MenuSpec::Item>(items.at(0).value).label;
}

// The finished label has to be split back into mark, name and activity before it can be isolated.
// The last dash is the one that divides, so "A — B — Online" has the name "A — B". Fixed words
// such as Online, Idle 5m and 3h ago stay outside an isolate, as does a real duration after an
// application, but "x5m" is not one and stays part of the application's name.
TEST(TrayMenu, a_friends_name_and_application_are_isolated_in_a_left_to_right_line) {
    const std::string hebrew = "\u05E2\u05D3\u05D9 \u05DB\u05D4\u05DF";
    const std::string arabic = "\u0645\u062A\u0635\u0641\u062D";
    const std::string dash = " \u2014 ";
    // In the long application case "● Ann — " uses 8 of the 79 kept characters, hence 79 - 8
    // letters. In the case after it the mark, its space and 77 letters make exactly 79, so the
    // isolate is already complete and the ellipsis falls outside it.
    const std::vector<LineCase> cases = {
        {"a name online", "\u25CF Ann \u2014 Online", kLrm + "\u25CF " + isolated("Ann") + dash + "Online"},
        {"a right-to-left name in an application for a while",
         "\u25CF " + hebrew + " \u2014 LibreOffice \u00B7 11m",
         kLrm + "\u25CF " + isolated(hebrew) + dash + isolated("LibreOffice") + " \u00B7 11m"},
        {"a right-to-left application without a duration", "\u25CF Ann \u2014 " + arabic,
         kLrm + "\u25CF " + isolated("Ann") + dash + isolated(arabic)},
        {"an application whose name ends like a duration does not lose it", "\u25CF Ann \u2014 Tab \u00B7 x5m",
         kLrm + "\u25CF " + isolated("Ann") + dash + isolated("Tab \u00B7 x5m")},
        {"idle", "\u25D0 " + hebrew + " \u2014 Idle 5m", kLrm + "\u25D0 " + isolated(hebrew) + dash + "Idle 5m"},
        {"offline, a name with a dash of its own", "\u25CB A \u2014 B \u2014 3h ago",
         kLrm + "\u25CB " + isolated("A \u2014 B") + dash + "3h ago"},
        {"online, a name with a dash of its own", "\u25CF A \u2014 B \u2014 Online",
         kLrm + "\u25CF " + isolated("A \u2014 B") + dash + "Online"},
        {"the user's own isolates and overrides still go", "\u25CF \u2069\u202Eevil\u2066 \u2014 \u2067App\u2069",
         kLrm + "\u25CF " + isolated("evil") + dash + isolated("App")},
        {"a long application is cut inside its isolate, which is closed",
         "\u25CF Ann \u2014 " + repeat("a", 100) + " \u00B7 2h",
         kLrm + "\u25CF " + isolated("Ann") + dash + "\u2068" + repeat("a", 79 - 8) + "\u2026\u2069"},
        {"an isolate that ends at the cut closes before the \u2026", "\u25CB " + repeat("n", 77) + " \u2014 Offline",
         kLrm + "\u25CB " + isolated(repeat("n", 77)) + "\u2026"},
        {"a line not in a friend's form is only cleaned", "odd\u202E", "odd"},
    };
    for (const auto& c : cases) EXPECT_EQ(friend_label(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace hw::shell
