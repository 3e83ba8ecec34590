/*
 * Builds StateView values by hand, passes them to build_tray_model and checks the tray menu that
 * comes back: which friends are listed where, in what order and with what labels, and the header,
 * tooltip, title and icon. Views start from online_view(), whose fixed time makes the ages in the
 * labels exact, and are filled with friends made by person(). The first tests cover the friend
 * lines; the parameterised TrayHeader rows cover the texts and flags that depend on the user's own
 * state.
 */
#include "core/tray_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/state_view.hpp"

namespace hw {
namespace {

// Milliseconds. Labels measure ages back from this instant, so the expected texts don't depend on
// the real clock.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// One name fills both name fields of the user and the display name of the presence. Leaving out
// last_seen makes a friend with no known time, which matters for the order of offline friends.
PersonView person(std::string id, std::string name, PresenceStatus state,
                  std::optional<std::int64_t> last_seen = {}) {
    PersonView p;
    p.user = {id, name, name};
    p.presence.id = id;
    p.presence.displayName = name;
    p.presence.state = state;
    p.presence.lastSeen = last_seen;
    return p;
}

StateView online_view() {
    StateView v;
    v.signedIn = true;
    v.connection = ConnectionState::online;
    v.serverNowMs = kNow;
    return v;
}

// Reduces lines to their ids, so that one comparison checks both membership and order.
std::vector<std::string> ids(const std::vector<FriendLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.id);
    return out;
}

TEST(TrayModel, sixteen_people_put_the_last_under_more) {
    // Both sides of the limit: 15 friends fit and leave more empty, 16 push exactly one over.
    for (std::size_t count : {15u, 16u}) {
        StateView v = online_view();
        for (std::size_t i = 0; i < count; ++i) {
            char name[24];
            // Zero padding makes byte order agree with number order. With 16 people the first
            // added is p16 and the last p01, so the expected order can only come from sorting.
            std::snprintf(name, sizeof name, "p%02zu", count - i);  // reverse order in people
            v.people.push_back(person(name, name, PresenceStatus::online));
        }
        const TrayModel m = build_tray_model(v);
        // Must end the test on failure, since the next line indexes the first section.
        ASSERT_EQ(m.sections.size(), 1u);
        const auto& s = m.sections[0];
        EXPECT_EQ(s.title, "Friends");
        EXPECT_EQ(s.visible.size(), 15u);
        EXPECT_EQ(s.visible.front().id, "p01");
        EXPECT_EQ(s.more.size(), count - 15);
        if (count == 16) {
            EXPECT_EQ(s.more[0].id, "p16");
        }
        EXPECT_EQ(m.title, std::to_string(count));
    }
}

TEST(TrayModel, online_by_name_then_idle_then_offline_by_last_seen) {
    StateView v = online_view();
    for (int i = 0; i < 20; ++i) {
        // The twenty names arrive in reverse: i = 0 gives ont, i = 19 gives ona.
        const std::string n = "on" + std::string(1, static_cast<char>('a' + (19 - i)));
        v.people.push_back(person(n, n, PresenceStatus::online));
    }
    // By raw bytes Max and Zed would come before amy; ignoring case gives amy, Max, Zed.
    v.people.push_back(person("idle-z", "Zed", PresenceStatus::idle));
    v.people.push_back(person("idle-a", "amy", PresenceStatus::idle));
    v.people.push_back(person("idle-m", "Max", PresenceStatus::idle));
    v.people.push_back(person("off-none-b", "bo", PresenceStatus::offline));
    v.people.push_back(person("off-old", "zz", PresenceStatus::offline, 10));
    v.people.push_back(person("off-new", "yy", PresenceStatus::offline, 500));
    v.people.push_back(person("off-none-a", "Al", PresenceStatus::offline));
    v.people.push_back(person("off-tie-b", "Bea", PresenceStatus::offline, 10));

    const TrayModel m = build_tray_model(v);
    const auto& s = m.sections[0];
    EXPECT_EQ(s.visible.front().id, "ona");
    EXPECT_EQ(s.visible.back().id, "ono");
    // The fifteen visible places hold ona to ono. The five online names left over come first here,
    // and the idle friends follow them.
    EXPECT_EQ(ids(s.more), (std::vector<std::string>{"onp", "onq", "onr", "ons", "ont", "idle-a",
                                                     "idle-m", "idle-z"}));
    // Latest last seen first: 500, then the two at 10, where Bea goes before zz by name. Friends
    // with no last seen follow, again by name, Al before bo.
    EXPECT_EQ(ids(s.offline), (std::vector<std::string>{"off-new", "off-tie-b", "off-old",
                                                        "off-none-a", "off-none-b"}));
    // Idle friends count as online, offline ones don't: 20 + 3 = 23.
    EXPECT_EQ(m.title, "23");
    EXPECT_EQ(m.tooltip, "Hearthwick \u2014 23 friends online");
}

TEST(TrayModel, names_compare_by_lower_case_bytes_and_ties_keep_order) {
    StateView v = online_view();
    // In UTF-8 the last letter begins with byte 0xC3, above the 0x65 of a plain e, so this name
    // sorts after zoe.
    v.people.push_back(person("1", "Zo\u00EB", PresenceStatus::online));
    v.people.push_back(person("2", "bob", PresenceStatus::online));
    v.people.push_back(person("3", "zoe", PresenceStatus::online));
    v.people.push_back(person("4", "Bob", PresenceStatus::online));
    v.people.push_back(person("5", "", PresenceStatus::online));
    const TrayModel m = build_tray_model(v);
    // bob and Bob are equal once lowered, so 2 stays ahead of 4 as it was added first. The empty
    // name sorts before all others.
    EXPECT_EQ(ids(m.sections[0].visible), (std::vector<std::string>{"5", "2", "4", "3", "1"}));
    // An empty name is not replaced by anything, so the spaces on either side of it meet.
    EXPECT_EQ(m.sections[0].visible[0].label, "\u25CF  \u2014 Online");
}

TEST(TrayModel, line_labels_carry_glyph_name_and_status) {
    StateView v = online_view();
    PersonView sam = person("s", "Sam", PresenceStatus::online);
    sam.presence.app = "Notes";
    // kNow is unsigned, so it is cast before the subtraction. 12 * 60'000 ms back reads as 12m,
    // and below 3 * 3'600'000 as 3h and 2 * 86'400'000 as 2d.
    sam.presence.appSince = static_cast<std::int64_t>(kNow) - 12 * 60'000;
    PersonView idle = person("i", "Ida", PresenceStatus::idle);
    idle.presence.idleSince = static_cast<std::int64_t>(kNow) - 3 * 3'600'000;
    v.people = {sam, idle, person("o", "Olu", PresenceStatus::offline,
                                  static_cast<std::int64_t>(kNow) - 2 * 86'400'000)};
    const TrayModel m = build_tray_model(v);
    const auto& s = m.sections[0];
    EXPECT_EQ(s.visible[0].label, "\u25CF Sam \u2014 Notes \u00B7 12m");
    EXPECT_EQ(s.visible[1].label, "\u25D0 Ida \u2014 Idle 3h");
    EXPECT_EQ(s.offline[0].label, "\u25CB Olu \u2014 2d ago");
}

struct HeaderCase;
void PrintTo(const HeaderCase& c, std::ostream* os);

struct HeaderCase {
    // Also becomes the gtest name of the case, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    bool signed_in;
    ConnectionState connection;
    bool invisible;
    bool idle;
    bool paused;
    std::optional<std::string> app;
    int online_people;
    const char* header;
    const char* tooltip;
    std::uint8_t icon;
};

// gtest finds this overload by argument type and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class TrayHeader : public testing::TestWithParam<HeaderCase> {};

// Rows set several flags at once to pin which wins. Signed out holds by flag or by connection
// state, and a required update goes before invisible. When online, the order is invisible, idle,
// paused, then the app name.
TEST_P(TrayHeader, header_tooltip_and_icon_follow_the_first_matching_rule) {
    const auto& c = GetParam();
    StateView v = online_view();
    v.signedIn = c.signed_in;
    v.connection = c.connection;
    v.own.invisible = c.invisible;
    v.own.state = c.idle ? ActivityState::idle : ActivityState::active;
    v.own.paused = c.paused;
    v.own.app = c.app;
    for (int i = 0; i < c.online_people; ++i) {
        v.people.push_back(person(std::to_string(i), "n", PresenceStatus::online));
    }
    const TrayModel m = build_tray_model(v);
    EXPECT_EQ(m.header, c.header);
    EXPECT_EQ(m.tooltip, c.tooltip);
    // Chosen apart from the header: update_required has its own header yet keeps icon 1 because
    // invisible is set.
    EXPECT_EQ(m.icon_index, c.icon);
    EXPECT_EQ(m.share_checked, !c.paused);
    EXPECT_EQ(m.invisible_checked, c.invisible);
    EXPECT_EQ(m.signed_in, c.signed_in);
    // The title depends on the friends alone: the offline row has three online friends and still
    // expects one, though its tooltip gives no count.
    EXPECT_EQ(m.title.has_value(), c.online_people > 0);
}

using enum ConnectionState;
// The three flags after the connection are invisible, idle and paused, in that order.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayHeader,
    testing::Values(
        HeaderCase{"signed_out_flag_wins", false, online, false, false, false, {}, 0,
                   "Not signed in", "Hearthwick \u2014 not signed in", 0},
        HeaderCase{"signed_out_state", true, signedOut, false, false, false, {}, 0, "Not signed in",
                   "Hearthwick \u2014 not signed in", 0},
        HeaderCase{"connecting", true, connecting, false, false, false, {}, 0,
                   "You \u2014 Connecting\u2026", "Hearthwick \u2014 offline", 0},
        HeaderCase{"invisible_before_idle_and_paused", true, online, true, true, true, "Code", 1,
                   "You \u2014 Invisible", "Hearthwick \u2014 1 friend online", 1},
        HeaderCase{"idle_before_paused", true, online, false, true, true, {}, 2, "You \u2014 Idle",
                   "Hearthwick \u2014 2 friends online", 2},
        HeaderCase{"paused", true, online, false, false, true, {}, 0,
                   "You \u2014 Online \u00B7 sharing paused", "Hearthwick \u2014 0 friends online",
                   2},
        HeaderCase{"online_with_app", true, online, false, false, false, "Code", 0,
                   "You \u2014 Online \u00B7 Code", "Hearthwick \u2014 0 friends online", 0},
        HeaderCase{"online_plain", true, online, false, false, false, {}, 0, "You \u2014 Online",
                   "Hearthwick \u2014 0 friends online", 0},
        HeaderCase{"offline", true, offline, false, false, false, {}, 3, "You \u2014 Offline",
                   "Hearthwick \u2014 offline", 0},
        HeaderCase{"update_required", true, updateRequired, true, false, false, {}, 0,
                   "Update required", "Hearthwick \u2014 update required", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hw
