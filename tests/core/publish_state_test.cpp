// publish_state writes a new list of people over the strings of an earlier one
// that no reader holds any more: every view must still read exactly as one
// built afresh, and a view a reader holds must never change.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/core_state.hpp"
#include "host/fake/fake_host.hpp"

namespace hw {
namespace {

struct Round {
    const char* name;
    std::vector<PresenceView> presences;
    std::optional<Graph> graph;
};

PresenceView presence(std::string id, PresenceStatus state) {
    PresenceView p;
    p.id = id;
    p.username = "user-name-of-" + id;
    p.displayName = "A display name for " + id;
    p.state = state;
    return p;
}

Graph graph_of(std::vector<std::string> friend_ids) {
    Graph g;
    g.me = {"me", "me", "Me"};
    g.settings.defaultVisibility = Visibility::status;
    for (const auto& id : friend_ids) {
        g.friends.push_back({id, "friend-" + id, "Friend called " + id});
        if (id.back() == '1') g.visibility[id] = Visibility::hidden;
    }
    g.incoming.push_back({"r1", {"x", "x-name", "X"}, 5});
    return g;
}

// Rounds that shrink, grow and drop the optional fields the round before had.
std::vector<Round> rounds() {
    PresenceView busy = presence("p1", PresenceStatus::online);
    busy.app = "A long application name in front";
    busy.appSince = 1'699'999'000'000;
    PresenceView idle = presence("p2", PresenceStatus::idle);
    idle.idleSince = 1'699'990'000'000;
    PresenceView gone = presence("p3", PresenceStatus::offline);
    gone.lastSeen = 1'699'000'000'000;
    PresenceView plain = presence("p9", PresenceStatus::online);
    return {
        {"all_fields_with_graph", {busy, idle, gone}, graph_of({"p1", "f1", "f2", "p3"})},
        {"fewer_without_fields_or_graph", {presence("p1", PresenceStatus::online)}, {}},
        {"more_with_offline_friends",
         {plain, busy, idle, gone},
         graph_of({"f1", "f2", "f3", "p9"})},
        {"nobody", {}, {}},
        {"again_with_graph", {busy, plain}, graph_of({"p1", "f2"})},
    };
}

class PublishState : public testing::Test {
  protected:
    std::unique_ptr<CoreState> engine() const {
        auto s = std::make_unique<CoreState>();
        s->clock = clock_;
        s->host = std::make_shared<FakeHost>();
        s->view = signed_out_view("https://presence.example");
        s->view.signedIn = true;
        s->view.connection = ConnectionState::online;
        s->snapshot = std::make_shared<SharedView>(s->view);
        return s;
    }

    static void apply(CoreState& s, const Round& round) {
        s.presences.clear();
        for (const auto& p : round.presences) s.presences[p.id] = p;
        replace_graph(s, round.graph);
    }

    static std::string last_payload(const CoreState& s) {
        const auto payloads =
            static_cast<const FakeHost&>(*s.host).recording().payloads("state-changed");
        return payloads.empty() ? std::string() : payloads.back();
    }

    // Publishes the round on `s` and on a fresh engine whose own view matches
    // (it keeps the lists of the last graph); both must show the same.
    void expect_as_fresh(CoreState& s, const Round& round) const {
        auto fresh = engine();
        fresh->view = s.view;
        apply(s, round);
        publish_state(s);
        apply(*fresh, round);
        publish_state(*fresh);
        EXPECT_EQ(*s.snapshot->load(), *fresh->snapshot->load()) << round.name;
        EXPECT_EQ(last_payload(s), last_payload(*fresh)) << round.name;
        EXPECT_EQ(static_cast<const FakeHost&>(*s.host).recording().tray_renders.back(),
                  static_cast<const FakeHost&>(*fresh->host).recording().tray_renders.back())
            << round.name;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(PublishState, people_written_over_earlier_ones_read_as_built_afresh) {
    auto s = engine();
    // Twice through, so that every round follows each kind of list.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Round& round : rounds()) {
            expect_as_fresh(*s, round);
            clock_->advance_ms(61'000);
        }
    }
}

TEST_F(PublishState, a_view_a_reader_holds_is_never_written_over) {
    auto s = engine();
    const auto all = rounds();
    expect_as_fresh(*s, all[0]);
    const std::shared_ptr<const StateView> held = s->snapshot->load();
    const StateView seen = *held;
    for (const Round& round : all) expect_as_fresh(*s, round);
    EXPECT_EQ(*held, seen);
    // A released view may be reused again; the views stay right.
    expect_as_fresh(*s, all[2]);
    expect_as_fresh(*s, all[0]);
    expect_as_fresh(*s, all[4]);
}

}  // namespace
}  // namespace hw
