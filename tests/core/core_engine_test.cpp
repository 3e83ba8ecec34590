// The engine driven through its channels with a fake server link: the test
// plays the WebSocket task and answers the REST calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "fake_server_link.hpp"
#include "store/session.hpp"
#include "store/settings.hpp"

namespace hw::testing_support {
namespace {

using namespace std::chrono_literals;

// Reuses the id as username and "Name " + id as display name, the same pattern graph_with gives
// friends, so a live presence and a graph entry for one id agree. Without an app argument the
// presence has none.
PresenceView presence(std::string id, PresenceStatus state, std::optional<std::string> app = {}) {
    PresenceView p;
    p.id = id;
    p.username = id;
    p.displayName = "Name " + id;
    p.state = state;
    p.app = std::move(app);
    return p;
}

// The "Ann A." display name matters: a view built from the session alone shows "ann", so connect()
// can tell from this name that the graph was applied.
Graph graph_with(std::vector<std::string> friend_ids) {
    Graph g;
    g.me = {"id-ann", "ann", "Ann A."};
    for (auto& id : friend_ids) g.friends.push_back({id, id, "Name " + id});
    return g;
}

// The pointer points into v.people, so v must be a named view that outlives it. A missing id gives
// nullptr, and the first match wins, which is why tests check people.size() separately when
// duplicates matter.
const PersonView* person(const StateView& v, const std::string& id) {
    for (const auto& p : v.people) {
        if (p.user.id == id) return &p;
    }
    return nullptr;
}

// The pid is what the core asks the detector's busy check about; the default 42 serves tests that
// don't look at it.
ActivityEvent foreground(std::string exe, std::string name, std::uint32_t pid = 42) {
    return {ActivityEvent::Foreground{std::move(exe), std::move(name), pid}};
}

// Holds the server's end of the link. The test sends WebSocket events, takes the commands the core
// issues and answers REST calls by hand, so each reply arrives exactly when the test wants it.
// Commands are taken one by one in the order sent, so a test must consume each one before it can
// check the next.
class Engine : public CoreFixture {
protected:
    // Starts signed in and brings the fake connection up: hello taken, graph answered.
    void start_online(Graph graph = graph_with({})) {
        // The session has to be there at start, as it makes the core open the WebSocket task that
        // next_ws() hands over. settle_start() comes first so that the views of the start are out
        // of the way for later next_view() calls.
        start(session_of("ann", "tok-a"), link_);
        settle_start();
        ws_ = link_->next_ws();
        ASSERT_TRUE(ws_);
        connect(std::move(graph));
    }
    // Expects ws_ to be set and the graph's own user to be named "Ann A."; with another name the
    // wait at the end would not be met.
    void connect(Graph graph) {
        // Connected makes the core send a hello and ask for the graph. The hello is taken here
        // because it would otherwise be the first command a test's own expect_sent finds.
        ws_->events.send({WsEvent::Connected{}});
        hello_ = expect_sent<ClientMsg::Hello>();
        auto call = link_->next_graph_call();
        ASSERT_TRUE(call);
        call->reply.send(std::move(graph));
        // Online alone is not enough, because the core publishes that state before the graph is
        // answered. The display name changes from the provisional "ann" to "Ann A." only with the
        // graph.
        view_where([](const StateView& v) { return v.connection == ConnectionState::online && v.me &&
                                                 v.me->displayName == "Ann A."; },
                   "the graph applied");
    }
    // GoogleTest's ASSERT macros need a void function, so a missing command is recorded with
    // ADD_FAILURE and a Stop is returned as a stand-by value. The test has failed by then, even if
    // the caller happens to expect a Stop.
    WsCommand next_command() {
        auto c = ws_->commands->next();
        if (!c) {
            ADD_FAILURE() << "no WebSocket command";
            return {WsCommand::Stop{}};
        }
        return std::move(*c);
    }
    // Checks two layers: the command must be a Send, and the message inside it must be an M. The
    // command is consumed either way. On a mismatch a default M comes back, so the caller's checks
    // go on with empty values after the failure is recorded.
    template <class M>
    M expect_sent() {
        WsCommand c = next_command();
        auto* send = std::get_if<WsCommand::Send>(&c.value);
        if (!send || !std::holds_alternative<M>(send->msg.msg)) {
            ADD_FAILURE() << "expected a Send of another message, got variant " << c.value.index();
            return {};
        }
        return std::get<M>(send->msg.msg);
    }
    // Checks only the kind of the next command and removes it from the queue, so consecutive calls
    // also prove the order of the commands.
    template <class C>
    void expect_command() {
        WsCommand c = next_command();
        EXPECT_TRUE(std::holds_alternative<C>(c.value)) << "got variant " << c.value.index();
    }
    // Brings `exe` to the front and lets its debounce run out; returns the update sent.
    ClientMsg::Update promote(std::string exe, std::string name) {
        // Meant for the first app of a test: recentApps starts empty and stays filled afterwards,
        // so its being non-empty marks only the first report as read.
        detector_->send(foreground(std::move(exe), std::move(name)));
        // The foreground event publishes nothing; wait until it was read by
        // checking the settings file that notes it, then let 3 s pass.
        EXPECT_TRUE(eventually([&] { return !load_settings(dir_).recentApps.empty(); }));
        // Moving the clock before the report was read would start the debounce at the later time,
        // and nothing would be promoted.
        advance_to_evaluation(3000);
        // Callers often ignore the result, but taking the update empties the queue, so a later
        // poll() that finds nothing proves that nothing further was sent.
        return expect_sent<ClientMsg::Update>();
    }

    // Shared with the core through start(), so the test sees the calls the core makes on the same
    // object.
    std::shared_ptr<FakeServerLink> link_ = std::make_shared<FakeServerLink>();
    // Empty until a test takes the task from link_->next_ws(); tests that need only a short look
    // at the task keep it in a local variable instead.
    std::optional<FakeServerLink::WsTask> ws_;
    ClientMsg::Hello hello_;
};

// Being signed out stops only the server side: the detector is started and evaluations run, but no
// WebSocket task is opened.
TEST_F(Engine, start_without_session_publishes_signed_out_and_opens_welcome) {
    start(std::nullopt, link_);
    const StateView first = next_view();
    EXPECT_FALSE(first.signedIn);
    EXPECT_EQ(first.connection, ConnectionState::signedOut);
    // With no session to name a server, the address comes from the local settings.
    EXPECT_EQ(first.server, "https://settings.test");
    EXPECT_EQ(first.officialServer, official_server_url);
    EXPECT_FALSE(first.me);
    // No server message has arrived, so no offset applies and server time equals the local clock.
    EXPECT_EQ(first.serverNowMs, clock_->now_ms());
    // The first evaluation follows at once and publishes the same view again.
    EXPECT_EQ(next_view(), first);
    EXPECT_EQ(host_->recording().dashboard_routes, std::vector<std::string>{"#/welcome"});
    EXPECT_EQ(detector_->starts(), 1);
    EXPECT_EQ(link_->ws_started(), 0u);
    EXPECT_EQ(core_->snapshot(), first);
}

TEST_F(Engine, start_with_session_connects_with_provisional_me) {
    start(session_of("ann", "tok-a", "https://presence.test//"), link_);
    const StateView first = next_view();
    EXPECT_TRUE(first.signedIn);
    EXPECT_EQ(first.connection, ConnectionState::connecting);
    EXPECT_EQ(first.server, "https://presence.test//");
    ASSERT_TRUE(first.me);
    // The session holds no display name, so the username fills in until the graph brings the real
    // one.
    EXPECT_EQ(*first.me, (User{"id-ann", "ann", "ann"}));
    auto ws = link_->next_ws();
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->url, "wss://presence.test/ws");
    EXPECT_EQ(ws->token, "tok-a");
    EXPECT_EQ(ws->config.ping_interval, 90s);
    EXPECT_EQ(ws->config.pong_timeout, 20s);
    next_view();  // the first evaluation
    EXPECT_TRUE(host_->recording().dashboard_routes.empty());
    // The graph is asked for only after Connected, which this test never sends.
    EXPECT_EQ(link_->graph_calls(), 0u);
}

// Goes through the steps of connect() by hand, because it has to look at the views between the
// connection and the graph's reply.
TEST_F(Engine, connection_sends_hello_and_lists_friends_from_the_graph) {
    start(session_of("ann", "tok-a"), link_);
    settle_start();
    ws_ = link_->next_ws();
    ASSERT_TRUE(ws_);
    ws_->events.send({WsEvent::Connected{}});
    const auto hello = expect_sent<ClientMsg::Hello>();
    // An absent app is written as an explicit null, while appSeconds is left out of the JSON
    // altogether.
    EXPECT_EQ(to_json(ClientMsg{hello}),
              R"({"t":"hello","v":1,"deviceId":"device-1","state":"active","app":null,"idleSeconds":0})");
    const StateView online = view_where(
        [](const StateView& v) { return v.connection == ConnectionState::online; }, "online");
    EXPECT_TRUE(online.people.empty());

    // Before the graph a live presence is no friend and has the default level.
    ws_->events.send({WsEvent::Message{{ServerMsg::Presence{0, presence("u1", PresenceStatus::online)}}}});
    const StateView live = view_where([](const StateView& v) { return !v.people.empty(); }, "u1");
    EXPECT_FALSE(live.people[0].isFriend);
    EXPECT_EQ(live.people[0].visibility, Visibility::full);

    // The graph call has been waiting since Connected and is answered only below. Until then the
    // level shown for u1 was the built-in default, full.
    Graph g = graph_with({"u1", "u2"});
    g.settings = {true, Visibility::status};
    // Only u1 has a level of its own, so u1 shows hidden while u2 falls back on the graph's
    // default, status.
    g.visibility["u1"] = Visibility::hidden;
    g.incoming.push_back({"r1", {"u9", "nine", "Nine"}, 5});
    auto call = link_->next_graph_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->token, "tok-a");
    call->reply.send(g);
    // u1 is both live and a friend and must be merged into one entry; u2 comes from the graph
    // alone. The sender of the request, u9, belongs in incoming and is not counted among the
    // people.
    const StateView v = view_where([](const StateView& v) { return v.people.size() == 2; }, "two");
    EXPECT_EQ(v.me, g.me);
    EXPECT_TRUE(v.own.invisible);
    EXPECT_EQ(v.defaultVisibility, Visibility::status);
    EXPECT_EQ(v.incoming, g.incoming);
    const PersonView* u1 = person(v, "u1");
    const PersonView* u2 = person(v, "u2");
    ASSERT_TRUE(u1 && u2);
    EXPECT_TRUE(u1->isFriend);
    EXPECT_EQ(u1->visibility, Visibility::hidden);
    EXPECT_EQ(u1->line, "Online");
    EXPECT_TRUE(u2->isFriend);
    // A friend without a live presence is still listed, as offline and with the name from the
    // graph.
    EXPECT_EQ(u2->presence.state, PresenceStatus::offline);
    EXPECT_EQ(u2->presence.displayName, "Name u2");
    EXPECT_EQ(u2->line, "Offline");
    EXPECT_EQ(u2->visibility, Visibility::status);
}

// The repeated id has another entry between its two, so the later one must win by id and not just
// by being a neighbour.
TEST_F(Engine, snapshot_replaces_presences_and_repeated_id_keeps_the_later) {
    start_online(graph_with({"u1"}));
    auto first = presence("u1", PresenceStatus::online, "Early");
    auto later = presence("u1", PresenceStatus::idle);
    auto stranger = presence("u7", PresenceStatus::online);
    ws_->events.send({WsEvent::Message{{ServerMsg::Snapshot{0, {first, stranger, later}}}}});
    // Three entries give two people, since both u1 presences fall together.
    StateView v = view_where([](const StateView& v) { return v.people.size() == 2; }, "snapshot");
    ASSERT_TRUE(person(v, "u1"));
    EXPECT_EQ(person(v, "u1")->presence.state, PresenceStatus::idle);
    EXPECT_FALSE(person(v, "u7")->isFriend);
    // A snapshot without u1 drops its live presence: the friend shows offline.
    ws_->events.send({WsEvent::Message{{ServerMsg::Snapshot{0, {stranger}}}}});
    // Waits for the state and not for a changed size: u1 stays listed as a friend and u7 is in the
    // new snapshot too, so there are two people before and after.
    v = view_where([](const StateView& v) {
        auto* p = person(v, "u1");
        return p && p->presence.state == PresenceStatus::offline;
    }, "u1 offline");
    EXPECT_EQ(v.people.size(), 2u);
}

// The id alone decides what counts as the same friend; the later entry brings another username and
// display name, and both must come through.
TEST_F(Engine, a_friend_listed_twice_appears_once_as_the_later_entry) {
    Graph g = graph_with({"u1", "u2"});
    g.friends.push_back({"u1", "u1-new", "Later Name"});
    start_online(g);
    // start_online() returns only after the graph's view was published, so the snapshot already
    // holds the friends.
    const StateView v = core_->snapshot();
    ASSERT_EQ(v.people.size(), 2u);
    ASSERT_TRUE(person(v, "u1"));
    EXPECT_EQ(person(v, "u1")->presence.displayName, "Later Name");
    EXPECT_EQ(person(v, "u1")->user.username, "u1-new");
}

// Relative values are added to the local clock when the test runs; the absolute flags are for the
// ends of the int64 range, where adding the local time would overflow or hide the limit.
struct OffsetCase {
    const char* name;
    std::int64_t server_now;  // relative to the local clock unless absolute
    bool absolute;
    std::uint64_t expected;   // relative to the local clock unless absolute
    bool expected_absolute;
};

class ServerClock : public Engine, public testing::WithParamInterface<OffsetCase> {};

TEST_P(ServerClock, server_now_moves_server_time_and_saturates) {
    const auto& c = GetParam();
    start_online();
    // The fake clock moves only when a test advances it, so this reading equals the one taken
    // later for the expected value.
    const auto local = static_cast<std::int64_t>(clock_->now_ms());
    const std::int64_t now = c.absolute ? c.server_now : local + c.server_now;
    // The presence has no part in the arithmetic; it makes people non-empty, which shows that the
    // snapshot was applied.
    ws_->events.send({WsEvent::Message{{ServerMsg::Snapshot{now, {presence("u1", PresenceStatus::online)}}}}});
    const StateView v = view_where([](const StateView& v) { return !v.people.empty(); }, "snapshot");
    // For "behind", the expected value is -90,000 cast to unsigned, or 2^64 - 90,000. Adding it to
    // the clock wraps around and gives the clock minus 90,000, as intended.
    const std::uint64_t expected = c.expected_absolute ? c.expected : clock_->now_ms() + c.expected;
    EXPECT_EQ(v.serverNowMs, expected);
    // The next publish applies the same offset to the moved clock.
    const StateView later = advance_to_evaluation(10'000);
    // The lowest int64 is so far before the epoch that ten seconds more still give 0. The highest
    // one does go on, to 2^63 - 1 + 10,000, which fits in the unsigned type.
    EXPECT_EQ(later.serverNowMs, expected == 0 ? 0 : expected + 10'000);
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it the struct would be shown as raw bytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

// The names become part of the test names, so they must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerClock,
    testing::Values(OffsetCase{"ahead", 90'000, false, 90'000, false},
                    OffsetCase{"behind", -90'000, false, static_cast<std::uint64_t>(-90'000), false},
                    OffsetCase{"before_epoch_gives_zero", std::numeric_limits<std::int64_t>::min(),
                               true, 0, true},
                    OffsetCase{"far_future_saturates", std::numeric_limits<std::int64_t>::max(),
                               true, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, foreground_change_goes_out_after_the_debounce) {
    start_online();
    detector_->send(foreground("code.exe", "Visual Studio Code", 4242));
    ASSERT_TRUE(eventually([&] { return !load_settings(dir_).recentApps.empty(); }));
    // The executable decides the name: code.exe is noted as "VS Code" though the report said
    // "Visual Studio Code". It is noted when the report is read, before the debounce has run out.
    EXPECT_EQ(load_settings(dir_).recentApps, std::vector<std::string>{"VS Code"});
    // An evaluation 1 ms before the debounce end promotes nothing.
    detector_->send({ActivityEvent::NetworkChanged{}});
    expect_command<WsCommand::Reconnect>();
    next_view();
    clock_->advance_ms(2999);
    detector_->send({ActivityEvent::NetworkChanged{}});
    expect_command<WsCommand::Reconnect>();
    // Matching the view's time with the clock makes sure that this is the view made at 2999 ms and
    // not an earlier one, which would have no app either.
    EXPECT_FALSE(view_where([&](const StateView& v) { return v.serverNowMs == clock_->now_ms(); },
                            "the evaluation at 2999 ms").own.app);
    // 2999 + 1 = 3000 ms, so the debounce ends exactly here and the end itself counts as expired.
    const StateView v = advance_to_evaluation(1);
    EXPECT_EQ(v.own.app, "VS Code");
    const auto update = expect_sent<ClientMsg::Update>();
    EXPECT_EQ(update.app, "VS Code");
    EXPECT_EQ(update.state, ActivityState::active);
    // The pid from the report is the one passed to the busy check, and it differs from the
    // helper's default 42.
    EXPECT_EQ(detector_->busy_pids().back(), 4242u);
    // One promotion sends one update, with nothing left in the queue.
    EXPECT_FALSE(ws_->commands->poll());
}

// Slack is in front for just 1 s of the 3 s debounce, so for friends VS Code never left the front.
TEST_F(Engine, switching_back_within_the_debounce_sends_nothing) {
    start_online();
    promote("code.exe", "");
    detector_->send(foreground("slack.exe", ""));
    clock_->advance_ms(1000);
    detector_->send(foreground("code.exe", ""));
    // Same channel, so handled after both reports: its evaluation promotes nothing.
    detector_->send({ActivityEvent::NetworkChanged{}});
    expect_command<WsCommand::Reconnect>();
    EXPECT_EQ(next_view().own.app, "VS Code");
    // Ten seconds go past the end of both debounces, so a promotion still pending from either
    // report would show up now.
    const StateView v = advance_to_evaluation(10'000);
    EXPECT_EQ(v.own.app, "VS Code");
    EXPECT_FALSE(ws_->commands->poll());
    // Slack was noted on its report although it was never shown, and the return to VS Code added
    // no second entry.
    EXPECT_EQ(load_settings(dir_).recentApps, (std::vector<std::string>{"Slack", "VS Code"}));
}

// Each case sets one idle time and says whether the app or the busy check keeps the user active.
struct IdleCase {
    const char* name;
    std::uint64_t idle_seconds;
    bool busy;
    const char* exe;
    ActivityState expected;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleEvaluation : public Engine, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleEvaluation, evaluation_applies_threshold_busy_and_never_idle) {
    const auto& c = GetParam();
    start_online();
    promote(c.exe, "");
    // Set only after promote(), so the app goes out as active and a later update can come only
    // from the idle evaluation.
    detector_->set_idle_seconds(c.idle_seconds);
    detector_->set_busy(c.busy);
    const StateView v = advance_to_evaluation(10'000);
    EXPECT_EQ(v.own.state, c.expected);
    // An update goes out only when something changed. The active cases equal what promote()
    // already sent, so for them the queue must stay empty.
    if (c.expected == ActivityState::idle) {
        const auto update = expect_sent<ClientMsg::Update>();
        EXPECT_EQ(update.state, ActivityState::idle);
        EXPECT_EQ(update.idleSeconds, c.idle_seconds);
    } else {
        EXPECT_FALSE(ws_->commands->poll());
    }
}

// The threshold is inclusive: 299 s is still active and 300 s is idle. Far above it, at 5000 s, a
// busy process or a never-idle app such as vlc.exe still holds the state at active.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleEvaluation,
    testing::Values(IdleCase{"below_threshold", 299, false, "code.exe", ActivityState::active},
                    IdleCase{"at_threshold", 300, false, "code.exe", ActivityState::idle},
                    IdleCase{"busy", 5000, true, "code.exe", ActivityState::active},
                    IdleCase{"never_idle_app", 5000, false, "vlc.exe", ActivityState::active}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, lock_sends_idle_at_once_and_unlock_returns_to_active) {
    start_online();
    promote("code.exe", "");
    // These 95 s lie before the lock and must not be counted in its idleSeconds.
    clock_->advance_ms(95'000);
    detector_->send({ActivityEvent::Locked{}});
    // The clock isn't moved after the lock, so this update comes from the event itself and not
    // from a periodic evaluation.
    const auto idle = expect_sent<ClientMsg::Update>();
    EXPECT_EQ(idle.state, ActivityState::idle);
    EXPECT_EQ(idle.idleSeconds, 0u);  // counted from the lock
    StateView v = view_where([](const StateView& v) { return v.own.state == ActivityState::idle; },
                             "idle while locked");
    clock_->advance_ms(20'000);
    detector_->send({ActivityEvent::Unlocked{}});
    // The next command after 20 s locked is already the active update, so the evaluations in
    // between sent nothing.
    const auto active = expect_sent<ClientMsg::Update>();
    EXPECT_EQ(active.state, ActivityState::active);
    v = view_where([](const StateView& v) { return v.own.state == ActivityState::active; },
                   "active after unlock");
    EXPECT_EQ(v.own.app, "VS Code");
}

TEST_F(Engine, sleep_pauses_without_publishing_and_wake_resumes) {
    start_online();
    // Counted before the sleep, so that a view published by the sleep itself would raise the
    // difference to two.
    const std::size_t before = views_published();
    detector_->send({ActivityEvent::Sleep{}});
    expect_command<WsCommand::Pause>();
    detector_->send({ActivityEvent::Wake{}});
    expect_command<WsCommand::Resume>();
    next_view();
    EXPECT_EQ(views_published(), before + 1);  // the wake's evaluation only
    // After the wake the core still handles events of the same task, as the change to offline
    // shows.
    ws_->events.send({WsEvent::Disconnected{}});
    view_where([](const StateView& v) { return v.connection == ConnectionState::offline; }, "offline");
}

// The cases lie on both sides of the limit after which an app's running time starts again from
// zero.
struct OutageCase {
    const char* name;
    std::uint64_t outage_ms;
    std::uint64_t app_seconds;
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class Outage : public Engine, public testing::WithParamInterface<OutageCase> {};

TEST_P(Outage, hello_counts_app_seconds_from_old_start_unless_outage_was_long) {
    const auto& c = GetParam();
    start_online();
    promote("code.exe", "");  // in front since the debounce end
    advance_to_evaluation(10'000);  // 10 s after the debounce end
    ws_->events.send({WsEvent::Disconnected{}});
    view_where([](const StateView& v) { return v.connection == ConnectionState::offline; }, "offline");
    // The evaluations during the outage send no command: the next one taken below is the hello.
    advance_to_evaluation(c.outage_ms);
    ws_->events.send({WsEvent::Connected{}});
    const auto hello = expect_sent<ClientMsg::Hello>();
    EXPECT_EQ(hello.app, "VS Code");
    EXPECT_EQ(hello.appSeconds, c.app_seconds);
}

// In the short case the app was in front for 10 s before the outage and 59 s during it, which
// makes 69. After 61 s the old start is given up and the hello reports 0.
INSTANTIATE_TEST_SUITE_P(Cases, Outage,
                         testing::Values(OutageCase{"short_outage_keeps_clock", 59'000, 69},
                                         OutageCase{"long_outage_restarts_clock", 61'000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sharing has to be paused in the settings passed to start(), before the hello is built;
// start_online() takes no settings, so the connection is brought up by hand.
TEST_F(Engine, hello_without_shown_app_has_no_app_seconds) {
    LocalSettings settings = test_settings();
    settings.paused = true;
    start(session_of("ann", "tok-a"), link_, settings);
    settle_start();
    ws_ = link_->next_ws();
    ASSERT_TRUE(ws_);
    ws_->events.send({WsEvent::Connected{}});
    const auto hello = expect_sent<ClientMsg::Hello>();
    EXPECT_EQ(hello.app, std::nullopt);
    EXPECT_EQ(hello.appSeconds, std::nullopt);
}

TEST_F(Engine, unauthorized_websocket_signs_out_and_clears_the_session) {
    const Session s = session_of("ann", "tok-a");
    // Puts the session file and the vault entry in place first, so that finding them gone later
    // shows that the sign-out removed them.
    store_session(s);
    start(s, link_);
    settle_start();
    ws_ = link_->next_ws();
    ASSERT_TRUE(ws_);
    ws_->events.send({WsEvent::Unauthorized{}});
    const StateView v = view_where([](const StateView& v) { return !v.signedIn; }, "signed out");
    EXPECT_EQ(v.connection, ConnectionState::signedOut);
    EXPECT_EQ(v.server, "https://settings.test");
    // Only a Stop is sent here. When the user signs out, a Pause goes ahead of it.
    expect_command<WsCommand::Stop>();
    // The wait is needed because the dashboard may be opened only after the signed-out view was
    // published.
    EXPECT_TRUE(host_->wait_until(
        [](const auto& r) { return r.dashboard_routes == std::vector<std::string>{"#/welcome"}; }));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "session.json"));
    EXPECT_TRUE(vault_->entries().empty());
    // Twice: inside the sign-out and after.
    EXPECT_EQ(next_view(), v);
}

TEST_F(Engine, start_without_a_vault_is_refused_before_the_detector_starts) {
    // Calls start_core() directly with a null vault instead of using the fixture's start().
    CoreOptions options;
    options.executor = io_.get_executor();
    options.clock = clock_;
    options.link = std::make_shared<FakeServerLink>();
    EXPECT_THROW(start_core(host_, detector_, test_settings(), session_of("ann", "tok-a"), nullptr,
                            std::move(options)),
                 std::invalid_argument);
    // The refusal comes before any side effect, so the thrown exception leaves no running detector
    // behind.
    EXPECT_EQ(detector_->starts(), 0);
}

// from_graph picks which of the two REST calls fails, so the same rule is checked for a refresh
// and for a settings change.
struct RestFailureCase {
    const char* name;
    bool from_graph;
    std::uint16_t status;
    bool signs_out;
};

void PrintTo(const RestFailureCase& c, std::ostream* os) { *os << c.name; }

class RestFailure : public Engine, public testing::WithParamInterface<RestFailureCase> {};

TEST_P(RestFailure, only_401_signs_out) {
    const auto& c = GetParam();
    const Session s = session_of("ann", "tok-a");
    store_session(s);
    start_online();
    const ApiError error{ApiError::Http{c.status, "nope", "Nope"}};
    // Capturing starts after the connection is up, so the text compared below holds only what the
    // failed request writes.
    testing::internal::CaptureStderr();
    if (c.from_graph) {
        core_->send({CoreCommand::Refresh{}});
        auto call = link_->next_graph_call();
        ASSERT_TRUE(call);
        call->reply.send(std::unexpected(error));
    } else {
        core_->send({CoreCommand::SetInvisible{true}});
        auto call = link_->next_settings_call();
        ASSERT_TRUE(call);
        // The request names only the field that changes; the default visibility is left out.
        EXPECT_EQ(to_json(call->body), R"({"invisible":true})");
        call->reply.send(std::unexpected(error));
    }
    // The result of the failed request leads to a publish in both branches. By then its diagnostic
    // line has been written, so the capture can be read.
    const StateView v = next_view();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v.signedIn, !c.signs_out);
    EXPECT_EQ(std::filesystem::exists(dir_ / "session.json"), !c.signs_out);
    if (c.signs_out) {
        EXPECT_TRUE(host_->wait_until([](const auto& r) {
            return r.dashboard_routes == std::vector<std::string>{"#/welcome"};
        }));
        EXPECT_EQ(err, "");
    } else {
        // Any other status leaves the connection alone and is only reported, while a 401 signs out
        // without a line.
        EXPECT_EQ(v.connection, ConnectionState::online);
        EXPECT_EQ(err, "[core] request failed: " + error.fmt() + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestFailure,
    testing::Values(RestFailureCase{"graph_401", true, 401, true},
                    RestFailureCase{"graph_500", true, 500, false},
                    RestFailureCase{"invisible_401", false, 401, true},
                    RestFailureCase{"invisible_403", false, 403, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ann's two requests are still open when Bob signs in, and both replies would do visible harm if
// applied to him: a strange friend in his list, and a 401 that would sign him out.
TEST_F(Engine, results_of_an_earlier_sign_in_are_dropped) {
    start_online();
    core_->send({CoreCommand::Refresh{}});
    auto stale_graph = link_->next_graph_call();
    core_->send({CoreCommand::SetInvisible{true}});
    auto stale_settings = link_->next_settings_call();
    ASSERT_TRUE(stale_graph && stale_settings);

    const Session bob = session_of("bob", "tok-b");
    store_session(bob);
    core_->send({CoreCommand::SignIn{bob}});
    // Signing in over an existing session stops the old task first, and only then is the new one
    // started.
    expect_command<WsCommand::Stop>();
    auto bob_ws = link_->next_ws();
    ASSERT_TRUE(bob_ws);
    view_where([](const StateView& v) { return v.me && v.me->username == "bob"; }, "bob");
    // The old task's events cannot reach the core any more.
    EXPECT_FALSE(ws_->events.send({WsEvent::Unauthorized{}}));

    stale_graph->reply.send(graph_with({"ann-friend"}));
    stale_settings->reply.send(std::unexpected(ApiError{ApiError::Http{401, "unauthorized", ""}}));
    // The tasks take their replies and post them in the same step.
    ASSERT_TRUE(eventually([&] {
        return !stale_graph->reply.connected() && !stale_settings->reply.connected();
    }));
    // Bob's own graph, then a barrier publish: nothing of Ann's was applied.
    bob_ws->events.send({WsEvent::Connected{}});
    auto call = link_->next_graph_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->token, "tok-b");
    Graph g = graph_with({"bob-friend"});
    // graph_with() fills in Ann as the graph's user, so she has to be replaced here.
    g.me = {"id-bob", "bob", "Bob B."};
    call->reply.send(g);
    const StateView v = view_where([](const StateView& v) { return v.me && v.me->displayName == "Bob B."; },
                                   "bob's graph");
    EXPECT_TRUE(v.signedIn);
    EXPECT_FALSE(v.own.invisible);
    ASSERT_EQ(v.people.size(), 1u);
    EXPECT_EQ(v.people[0].user.id, "bob-friend");
    // The late 401 removed neither Bob's stored session nor opened the welcome page.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "session.json"));
    EXPECT_TRUE(host_->recording().dashboard_routes.empty());
}

TEST_F(Engine, result_after_sign_out_changes_nothing) {
    start_online();
    core_->send({CoreCommand::Refresh{}});
    auto call = link_->next_graph_call();
    ASSERT_TRUE(call);
    core_->send({CoreCommand::SignOut{}});
    // A sign-out by the user sends Pause before Stop, where an unauthorized connection gets only
    // the Stop.
    expect_command<WsCommand::Pause>();
    expect_command<WsCommand::Stop>();
    const StateView out = view_where([](const StateView& v) { return !v.signedIn; }, "signed out");
    const std::size_t before = views_published();
    call->reply.send(graph_with({"u1"}));
    ASSERT_TRUE(eventually([&] { return !call->reply.connected(); }));
    const StateView later = advance_to_evaluation(10'000);
    EXPECT_TRUE(later.people.empty());
    // The one additional view is the evaluation's own; the dropped graph published nothing.
    EXPECT_EQ(views_published(), before + 1);
    EXPECT_EQ(out.server, "https://settings.test");
}

TEST_F(Engine, invisible_push_applies_the_reply_and_does_nothing_signed_out) {
    start(std::nullopt, link_);
    settle_start();
    core_->send({CoreCommand::SetInvisible{true}});
    // That nothing happens can only be shown by waiting, so the wait is kept to 50 ms of real
    // time.
    EXPECT_FALSE(link_->next_settings_call(50ms));

    core_->send({CoreCommand::SignIn{session_of("ann", "tok-a")}});
    ws_ = link_->next_ws();
    ASSERT_TRUE(ws_);
    connect(graph_with({}));
    core_->send({CoreCommand::SetInvisible{true}});
    auto call = link_->next_settings_call();
    ASSERT_TRUE(call);
    // The request asked only for invisible, but the reply also carries another default visibility
    // and a new name. All of it must reach the view, since the server's answer is what counts.
    SettingsResp reply{{true, Visibility::hidden}, {"id-ann", "ann", "Ann Renamed"}};
    call->reply.send(reply);
    const StateView v = view_where([](const StateView& v) { return v.own.invisible; }, "invisible");
    EXPECT_EQ(v.me->displayName, "Ann Renamed");
    EXPECT_EQ(v.defaultVisibility, Visibility::hidden);
}

TEST_F(Engine, settings_command_pauses_sharing_at_once) {
    start_online();
    promote("code.exe", "");
    LocalSettings s = test_settings();
    s.paused = true;
    // A new server address in the settings doesn't move a running session: the view goes on
    // showing the session's own server.
    s.serverUrl = "https://elsewhere.test";
    core_->send({CoreCommand::Settings{s}});
    // The clock stands still here, so the update without an app is sent by the command itself and
    // not by the next evaluation.
    const auto update = expect_sent<ClientMsg::Update>();
    EXPECT_EQ(update.app, std::nullopt);
    const StateView v = view_where([](const StateView& v) { return v.own.paused; }, "paused");
    EXPECT_EQ(v.own.app, std::nullopt);
    EXPECT_EQ(v.server, "http://presence.test");
}

TEST_F(Engine, tick_publishes_every_minute_without_changes) {
    start(std::nullopt, link_);
    // The start publishes two views, which are taken here so that each later step meets its own
    // evaluation.
    next_view();
    next_view();
    // Five steps of 10 s reach 50 s. Single steps let each evaluation finish before the clock
    // moves on, so the count below is exact.
    advance_to_evaluation(10'000);
    advance_to_evaluation(10'000);
    advance_to_evaluation(10'000);
    advance_to_evaluation(10'000);
    advance_to_evaluation(10'000);
    const std::size_t before = views_published();
    // At 60 s the evaluation and the tick both fall due: two publishes.
    clock_->advance_ms(10'000);
    ASSERT_TRUE(host_->wait_until([&](const auto& r) {
        return r.payloads("state-changed").size() == before + 2;
    }));
}

TEST_F(Engine, wall_clock_set_back_does_not_stall_evaluation) {
    start_online();
    detector_->send(foreground("code.exe", ""));
    ASSERT_TRUE(eventually([&] { return !load_settings(dir_).recentApps.empty(); }));
    // Sets only the wall clock back, by one hour. A debounce measured in wall time would then have
    // more than an hour to go.
    clock_->set_wall_ms(clock_->now_ms() - 3'600'000);
    clock_->advance_ms(3000);
    const auto update = expect_sent<ClientMsg::Update>();
    EXPECT_EQ(update.app, "VS Code");
    // The periodic evaluation keeps its 10 s pace on the steady clock.
    const std::uint64_t wall = clock_->now_ms();
    // The view shows the wall time after the setback plus 3 s, so what is published follows the
    // wall clock while the deadlines follow the steady one.
    view_where([&](const StateView& v) { return v.serverNowMs == wall; }, "the promotion");
    EXPECT_EQ(advance_to_evaluation(10'000).serverNowMs, wall + 10'000);
}

TEST_F(Engine, refreshes_asked_while_one_runs_fold_into_one_more) {
    start_online();
    // start_online() already made one graph call, so both counts are taken as a base to compare
    // with.
    const std::size_t calls = link_->graph_calls();
    const std::size_t views = views_published();
    for (int i = 0; i < 300; ++i) ws_->events.send({WsEvent::Message{{ServerMsg::Refresh{}}}});
    // Each refresh message publishes a view, so 300 more views mean that all the messages were
    // handled before the first call is looked at.
    ASSERT_TRUE(eventually([&] { return views_published() >= views + 300; }));
    auto first = link_->next_graph_call();
    ASSERT_TRUE(first);
    EXPECT_FALSE(link_->next_graph_call(200ms)) << "a second request while one runs";

    first->reply.send(graph_with({"u1"}));
    auto pending = link_->next_graph_call();  // the one the other 299 asks became
    ASSERT_TRUE(pending);
    pending->reply.send(std::unexpected(ApiError{ApiError::Network{"gone"}}));
    // A failed request isn't repeated on its own; with no further ask waiting, the core stays
    // quiet.
    EXPECT_FALSE(link_->next_graph_call(200ms));
    // The 300 asks cost two calls: the one that ran and one more for all those that came
    // meanwhile.
    EXPECT_EQ(link_->graph_calls(), calls + 2);

    // A failed request holds nothing back.
    core_->send({CoreCommand::Refresh{}});
    auto later = link_->next_graph_call();
    ASSERT_TRUE(later);
    later->reply.send(graph_with({"u2"}));
    // The later graph replaces the friends of the earlier one, so u1 must be gone.
    const StateView v = view_where(
        [](const StateView& v) { return v.people.size() == 1 && v.people[0].user.id == "u2"; },
        "the later graph");
    EXPECT_TRUE(v.signedIn);
}

TEST_F(Engine, server_error_code_is_quoted_in_its_diagnostic_line) {
    start_online();
    testing::internal::CaptureStderr();
    ws_->events.send({WsEvent::Message{{ServerMsg::Error{"bad\n[core] forged \x1b[2J\"\\"}}}});
    next_view();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[core] server error: \"bad\\n[core] forged \\u{1b}[2J\\\"\\\\\"\n");
}

// Unlike an unauthorized connection, a required update says nothing about the session, so the user
// stays signed in.
TEST_F(Engine, update_required_is_shown_and_the_session_kept) {
    start_online();
    ws_->events.send({WsEvent::UpdateRequired{}});
    const StateView v = view_where(
        [](const StateView& v) { return v.connection == ConnectionState::updateRequired; }, "update");
    EXPECT_TRUE(v.signedIn);
}

TEST_F(Engine, tray_is_rendered_per_publish_and_failures_are_reported) {
    start(std::nullopt, link_);
    next_view();
    next_view();
    // Two publishes give two renders. The wait allows for a render that finishes after its view
    // was published.
    ASSERT_TRUE(host_->wait_until([](const auto& r) { return r.tray_renders.size() == 2; }));
    EXPECT_EQ(host_->recording().tray_renders.front().header, "Not signed in");

    host_->fail_render("no indicator");
    testing::internal::CaptureStderr();
    advance_to_evaluation(10'000);
    const StateView v = advance_to_evaluation(10'000);  // published after the first line
    // Compares only the beginning, because the second evaluation's render fails too and may have
    // added its line already.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith("[core] tray render failed: no indicator\n"));
    // A failing tray holds back neither the publishing nor the snapshot.
    EXPECT_EQ(core_->snapshot(), v);

    host_->set_tray(false);
    // Lets one evaluation pass after the tray is switched off before counting, so that the number
    // compared below has settled.
    advance_to_evaluation(10'000);
    const std::size_t renders = host_->recording().tray_renders.size();
    advance_to_evaluation(10'000);
    EXPECT_EQ(host_->recording().tray_renders.size(), renders);
}

// With no connection to close there is nothing to wait for, so the exit is requested without a
// Disconnected event.
TEST_F(Engine, quit_while_signed_out_exits_at_once) {
    start(std::nullopt, link_);
    next_view();
    core_->send({CoreCommand::Quit{}});
    ASSERT_TRUE(host_->wait_until([](const auto& r) { return !r.exit_requests.empty(); }));
    EXPECT_EQ(host_->recording().exit_requests, std::vector<int>{0});
    EXPECT_TRUE(core_ended());
    // A later shutdown's waiter returns at once: nobody will answer.
    std::promise<void> reply;
    auto done = reply.get_future();
    EXPECT_FALSE(core_->send({CoreCommand::Shutdown{std::move(reply)}}));
    // Only readiness is checked, so it doesn't matter whether the promise was fulfilled or just
    // destroyed; either way the waiter isn't left hanging.
    EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
}

TEST_F(Engine, quit_waits_for_the_disconnection_then_exits) {
    start_online();
    core_->send({CoreCommand::Quit{}});
    expect_command<WsCommand::Pause>();
    // The Pause has gone out but the task hasn't confirmed the disconnection, so the exit must
    // still be held back.
    EXPECT_TRUE(host_->recording().exit_requests.empty());
    ws_->events.send({WsEvent::Disconnected{}});
    ASSERT_TRUE(host_->wait_until([](const auto& r) { return !r.exit_requests.empty(); }));
    EXPECT_TRUE(core_ended());
}

TEST_F(Engine, shutdown_gives_up_after_500_ms_when_the_task_says_nothing) {
    start_online();
    std::promise<void> reply;
    auto done = reply.get_future();
    // Measured on the real steady clock, because the fake one is never advanced here and the limit
    // has to run out without it.
    const auto sent = std::chrono::steady_clock::now();
    core_->send({CoreCommand::Shutdown{std::move(reply)}});
    expect_command<WsCommand::Pause>();
    ws_->events.send({WsEvent::Connected{}});  // dropped by the wait
    // The 30 s are only there to make a hang fail the test; the checks on the time waited follow
    // below.
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    const auto waited = std::chrono::steady_clock::now() - sent;
    // The lower bound is a little under 500 ms to leave room for timer inaccuracy, and the upper
    // one is wide enough for a slow machine.
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(core_ended());
    // A shutdown answers its waiter and ends the core but asks the host for no exit, which is what
    // sets it apart from Quit.
    EXPECT_TRUE(host_->recording().exit_requests.empty());
}

}  // namespace
}  // namespace hw::testing_support
