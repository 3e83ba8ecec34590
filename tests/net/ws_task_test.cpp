// The WebSocket task's sequences against the test presence server on loopback. Timings are
// shrunk through WsConfig; bounds on real time are generous and mostly one-sided.
#include "net/ws_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/ws_url.hpp"
#include "test_server.hpp"
#include "ws_test_support.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::EventProbe;
using test::LogCursor;
using test::TestServer;
using test::update_text;
using Clock = std::chrono::steady_clock;

// The probe names this message by its username, as "Message:presence:ann"; the app is read from
// the parsed message itself.
const std::string kPresence =
    R"({"t":"presence","now":5,"p":{"id":"u1","username":"ann","displayName":"Ann",)"
    R"("state":"online","app":"Krita","appSince":1,"idleSince":null,"lastSeen":null}})";

// Timings that keep every test short: the heartbeat stays out of the way unless a test
// turns it down, and one back-off millisecond lasts 10 us (1 s becomes 10 ms).
WsConfig quick_config() {
    WsConfig config;
    config.pong_timeout = 2s;
    config.connect_timeout = 2s;
    config.backoff_unit = 10us;
    // A draw of 0.5 leaves the nominal delay unchanged, so tests can work with exact times: 1000
    // units, then 2000, then 4000.
    config.random = [] { return 0.5; };
    return config;
}

// A back-off that no test sits out (1 s becomes 1000 s), so a reconnection "at once" is
// told from one after the back-off by a generous wait.
WsConfig slow_backoff_config() {
    WsConfig config = quick_config();
    config.backoff_unit = 1s;
    return config;
}

// Runs one task at a time against a server of its own. A test acts through command() or the
// server's ws_ calls, then checks events() for what the core is told and log_ for what the server
// saw. Both are read forwards, so the order of the expectations is part of each test.
class WsTaskTest : public ::testing::Test {
  protected:
    // Relies on the order of the members: server_ must exist before the account is created and the
    // log cursor is set on it.
    WsTaskTest() : alice_(*server_.create_account("alice")), log_(server_) {}

    // May be called again in the same test. Replacing commands_ drops the former sender and
    // emplace() discards the former probe, so loops wait for "finished" before they start the next
    // task.
    void start(const std::string& url, WsConfig config, std::string token) {
        auto channels = start_ws(runtime_.executor(), url, std::move(token), std::move(config));
        commands_ = std::move(channels.commands);
        events_.emplace(std::move(channels.events));
    }
    void start(WsConfig config) { start(server_.ws_url(), std::move(config), alice_.token); }

    void command(WsCommand command) { commands_.send(std::move(command)); }
    // Valid only after start(), which fills the optional.
    EventProbe& events() { return *events_; }

    // Connects alice and checks the opening on both sides.
    void connect(WsConfig config) {
        // A failed assertion in here leaves this helper but not the calling test, which goes on
        // with the failure recorded.
        start(std::move(config));
        // Moves the cursor past this line, so a later count of "upgrade alice" sees new attempts
        // only.
        ASSERT_TRUE(log_.expect("upgrade alice"));
        ASSERT_EQ(events().next(), "Connected");
    }

    TestServer server_;
    TestServer::Account alice_;
    // A copy keeps its own position. Tests copy it to look again at lines that the original has
    // since moved past.
    LogCursor log_;
    test::Runtime runtime_;
    Sender<WsCommand> commands_;
    std::optional<EventProbe> events_;
};

TEST_F(WsTaskTest, ForwardsOnlyReadableServerMessages) {
    connect(quick_config());

    // None of these reach the core: an unasked "pong", unreadable texts, a binary frame.
    server_.ws_send_text("pong");
    server_.ws_send_text("not json");
    // Message types are case-sensitive, so this is unreadable where "refresh" is not.
    server_.ws_send_text(R"({"t":"Refresh"})");
    server_.ws_send_text("ping");
    // The content would be a valid message; the binary frame alone rules it out.
    server_.ws_send_binary(R"({"t":"refresh"})");
    // Unknown keys do not make a message unreadable.
    server_.ws_send_text(R"({"t":"refresh","extra":[1,2]})");
    server_.ws_send_text(kPresence);
    server_.ws_send_error("rate_limited");

    // One refresh is expected, from the text with the extra key. Had the binary frame got through,
    // a second one would stand where the presence is expected.
    EXPECT_EQ(events().next(), "Message:refresh");
    EXPECT_EQ(events().next(), "Message:presence:ann");
    ASSERT_TRUE(events().last().has_value());
    const auto& message = std::get<WsEvent::Message>(events().last()->value);
    EXPECT_EQ(std::get<ServerMsg::Presence>(message.msg.msg).p.app, "Krita");
    EXPECT_EQ(events().next(), "Message:error:rate_limited");
    EXPECT_EQ(events().next(300ms), "timeout");
}

TEST_F(WsTaskTest, MessageOver16MiBLosesTheConnectionAndSaysWhy) {
    WsConfig config = quick_config();
    connect(config);
    // Builds a valid refresh of exactly the given size: 22 bytes of opening, the padding and 2
    // bytes of ending. For 16777216 that is 16777192 times 'x'. The size must be at least 24, or
    // the unsigned subtraction wraps.
    const auto refresh_of = [](std::size_t size) {
        const std::string start = R"({"t":"refresh","pad":")";
        return start + std::string(size - start.size() - 2, 'x') + "\"}";
    };
    server_.ws_send_text(refresh_of(5 << 20));
    EXPECT_EQ(events().next(), "Message:refresh");
    // The limit is inclusive: 16777216 bytes still pass, and the one byte more sent below does
    // not.
    server_.ws_send_text(refresh_of(16 << 20));
    EXPECT_EQ(events().next(), "Message:refresh");
    // Capture starts after the accepted messages, so the text found belongs to the oversized one.
    // It ends once "Disconnected" has arrived, by which time the reason must have been written.
    testing::internal::CaptureStderr();
    server_.ws_send_text(refresh_of((16 << 20) + 1));
    EXPECT_EQ(events().next(), "Disconnected");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[net] presence message too large (over 16777216 bytes)"),
              std::string::npos)
        << said;
    EXPECT_EQ(events().next(), "Connected");  // and backs off into a new connection
}

TEST_F(WsTaskTest, SendWritesEachMessageAsOneCompactTextFrame) {
    connect(quick_config());
    command(test::send_update("Firefox"));
    // The two empty fields are written differently: the first appears as "app":null, while the
    // last is left out of the text altogether.
    command(WsCommand{WsCommand::Send{ClientMsg{
        ClientMsg::Hello{1, "dev", ActivityState::idle, std::nullopt, 7, std::nullopt}}}});
    EXPECT_TRUE(log_.expect("text alice " + update_text("Firefox")));
    EXPECT_TRUE(log_.expect(
        R"(text alice {"t":"hello","v":1,"deviceId":"dev","state":"idle","app":null,"idleSeconds":7})"));
    EXPECT_EQ(events().next(), "Message:snapshot");  // the server's answer to the hello
}

TEST_F(WsTaskTest, ServerAskingForUpdateEndsTheTaskWithoutDisconnected) {
    struct Case {
        const char* name;
        std::function<void(TestServer&)> signal;
    };
    // The same demand in different shapes. Key order, additional keys and the array form must not
    // matter, and close code 4000 counts as much as the error message.
    const std::vector<Case> cases = {
        {"error upgrade_required", [](TestServer& s) { s.ws_send_error("upgrade_required"); }},
        {"error with a further key",
         [](TestServer& s) {
             s.ws_send_text(R"({"message":"old","t":"error","code":"upgrade_required"})");
         }},
        {"error as array",
         [](TestServer& s) { s.ws_send_text(R"(["error","upgrade_required"])"); }},
        {"close 4000", [](TestServer& s) { s.ws_close(std::uint16_t{4000}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new task, as the one before has ended for good.
        connect(quick_config());
        c.signal(server_);
        EXPECT_EQ(events().next(), "UpdateRequired");
        EXPECT_EQ(events().next(), "finished");
        // Ended for good: no further attempt reaches the server.
        ASSERT_TRUE(log_.expect("end alice"));
        // Long enough for a retry to show: a first back-off would be over after 10 ms.
        std::this_thread::sleep_for(100ms);  // 10 back-off delays
        EXPECT_EQ(server_.ws_connection_count(), 0u);
        EXPECT_EQ(log_.count("upgrade alice"), 0u);
    }
}

TEST_F(WsTaskTest, UpdateRequiredByErrorDropsWithoutCloseFrame) {
    connect(quick_config());
    server_.ws_send_error("upgrade_required");
    EXPECT_EQ(events().next(), "UpdateRequired");
    // Copied before log_ moves on, so it still stands just after the upgrade. Its rest() then
    // holds everything the server logged for this connection, and a close frame would be among it.
    LogCursor from_here = log_;
    ASSERT_TRUE(log_.expect("end alice"));
    for (const auto& line : from_here.rest()) EXPECT_FALSE(line.starts_with("closed")) << line;
}

TEST_F(WsTaskTest, LostConnectionsReportDisconnectedAndReconnectAfterBackOff) {
    struct Case {
        const char* name;
        std::function<void(TestServer&)> lose;
    };
    // Codes other than 4000, a missing code and a plain drop are all treated alike.
    const std::vector<Case> cases = {
        {"close 1000", [](TestServer& s) { s.ws_close(std::uint16_t{1000}); }},
        {"close without code", [](TestServer& s) { s.ws_close(std::nullopt); }},
        {"close 4001", [](TestServer& s) { s.ws_close(std::uint16_t{4001}); }},
        {"connection dropped", [](TestServer& s) { s.ws_drop(); }},
    };
    WsConfig config = quick_config();
    config.backoff_unit = 100us;  // r = 0.5: the first delay is exactly 100 ms
    connect(config);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the loss is caused, so the measured gap can only be longer than the real
        // delay and the lower bound of 100 ms holds.
        const auto lost_at = Clock::now();
        c.lose(server_);
        EXPECT_EQ(events().next(), "Disconnected");
        // Each case continues on the connection made by the one before. Every success resets the
        // back-off, so the delay is 100 ms each time and does not double from case to case.
        ASSERT_TRUE(log_.expect("upgrade alice"));
        const auto gap = Clock::now() - lost_at;
        EXPECT_GE(gap, 100ms);
        EXPECT_LT(gap, 5s);
        EXPECT_EQ(events().next(), "Connected");
    }
}

TEST_F(WsTaskTest, SuccessfulConnectionResetsTheBackOff) {
    server_.ws_refuse_upgrade(500);
    WsConfig config = quick_config();
    config.backoff_unit = 700us;  // delays 700, 1400, 2800 ms ...
    start(config);

    // Refused attempts back off further each time and send no event. The gaps are seen
    // from this thread, so their lower bounds leave room for late observation.
    std::vector<Clock::time_point> attempts;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(log_.expect("refused 500"));
        attempts.push_back(Clock::now());
    }
    // Lifted during the 1400 ms wait that follows the second refusal, so the third attempt is the
    // one that succeeds.
    server_.ws_refuse_upgrade(std::nullopt);
    ASSERT_TRUE(log_.expect("upgrade alice"));
    attempts.push_back(Clock::now());
    // Nominally 700 and 1400 ms; a refusal seen late by this thread shortens the gap that follows
    // it, hence 500 and 1000.
    EXPECT_GE(attempts[1] - attempts[0], 500ms);
    EXPECT_GE(attempts[2] - attempts[1], 1000ms);
    ASSERT_EQ(events().next(), "Connected");

    // The counter is back at 0: the next delay is 700 ms, not 2800 ms.
    const auto lost_at = Clock::now();
    server_.ws_close(std::uint16_t{1000});
    EXPECT_EQ(events().next(), "Disconnected");
    ASSERT_TRUE(log_.expect("upgrade alice"));
    const auto gap = Clock::now() - lost_at;
    EXPECT_GE(gap, 700ms);
    // Lies below the 2800 ms that would come next without a reset, so an unreset counter fails
    // here.
    EXPECT_LT(gap, 2000ms);
}

TEST_F(WsTaskTest, OnlyStatus401OnTheUpgradeEndsTheTask) {
    struct Case {
        const char* name;
        std::optional<unsigned> refuse;
        std::string token;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"unknown token", std::nullopt, "not-a-token", true},
        {"refused with 401", 401, alice_.token, true},
        {"refused with 403", 403, alice_.token, false},
        {"refused with 500", 500, alice_.token, false},
        {"refused with 404", 404, alice_.token, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ws_refuse_upgrade(c.refuse);
        start(server_.ws_url(), quick_config(), c.token);
        // For the unknown token no refusal is set and the server itself answers 401, which is what
        // value_or() fills in. Retried cases may leave further refusals in the log, but the next
        // case looks for another status.
        const std::string refused = "refused " + std::to_string(c.refuse.value_or(401));
        ASSERT_TRUE(log_.expect(refused));
        if (c.ends) {
            EXPECT_EQ(events().next(), "Unauthorized");
            EXPECT_EQ(events().next(), "finished");
        } else {
            // Backs off and tries again, telling the core nothing.
            EXPECT_TRUE(log_.expect(refused));
            EXPECT_EQ(events().next(50ms), "timeout");
            command(WsCommand{WsCommand::Stop{}});
            EXPECT_EQ(events().next(), "finished");
        }
    }
}

TEST_F(WsTaskTest, AttemptsThatCannotMakeARequestRetryQuietlyUntilStopped) {
    struct Case {
        const char* name;
        std::string url;
        std::string token;
    };
    const std::string port = std::to_string(server_.port());
    // The line break would let the token add a header field of its own. In the look-alike host the
    // literal is split after \xa0, because a hex escape takes in every hex digit after it and
    // would swallow the 127.
    const std::vector<Case> cases = {
        {"token with a line break", server_.ws_url(), alice_.token + "\r\nX-Admin: 1"},
        {"token with non-ASCII", server_.ws_url(), "caf\xc3\xa9"},
        // A full-width "＠": the host only looks like another, and must not become the
        // server on loopback.
        {"look-alike host",
         ws_url("http://presence.good.invalid\xef\xbc\xa0" "127.0.0.1:" + port), alice_.token},
        {"empty server URL", ws_url(""), alice_.token},
    };
    // Counts back-offs, since the task draws one random number for each. With no connection and no
    // event to watch, this is the only sign that it keeps trying.
    int draws = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsConfig config = quick_config();
        config.random = [&draws] {
            ++draws;
            return 0.5;
        };
        // Set back while no task is running; it is read again only after "finished", when the task
        // no longer draws.
        draws = 0;
        start(c.url, config, c.token);
        // Delays of 10, 20 and 40 ms fit easily into this wait, so two draws are certain if the
        // task retries.
        EXPECT_EQ(events().next(300ms), "timeout");
        command(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(events().next(), "finished");
        EXPECT_GE(draws, 2);  // it kept backing off and trying
    }
    EXPECT_EQ(server_.connections_accepted(), 0u);  // nothing was ever sent
}

TEST_F(WsTaskTest, ServerUrlWithSchemeInAnyCaseConnects) {
    const std::string port = std::to_string(server_.port());
    for (const std::string scheme : {"HTTP://", "Http://", "hTTp://"}) {
        SCOPED_TRACE(scheme);
        start(ws_url(scheme + "127.0.0.1:" + port), quick_config(), alice_.token);
        EXPECT_TRUE(log_.expect("upgrade alice"));
        EXPECT_EQ(events().next(), "Connected");
        // Ends this task before the next round starts another against the same server and log.
        command(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(events().next(), "finished");
    }
}

TEST_F(WsTaskTest, AttemptOverTheTimeLimitFailsWithoutEventAndRetries) {
    // The server accepts the TCP connection but holds back its answer, so the time limit must
    // cover the upgrade as well as the connect.
    server_.ws_upgrade_delay(1h);
    WsConfig config = quick_config();
    config.connect_timeout = 200ms;
    const auto started = Clock::now();
    start(config);
    // A second connection means that the first attempt was given up, which cannot be before 200 ms
    // have passed.
    ASSERT_TRUE(test::eventually([&] { return server_.connections_accepted() >= 2; }));
    EXPECT_GE(Clock::now() - started, 200ms);
    EXPECT_EQ(events().next(50ms), "timeout");
}

TEST_F(WsTaskTest, MissingPongLosesTheConnectionWithoutCloseFrame) {
    server_.ws_answer_ping(false);
    WsConfig config = quick_config();
    config.ping_interval = 150ms;
    config.pong_timeout = 200ms;
    const auto started = Clock::now();
    connect(config);
    ASSERT_TRUE(log_.expect("text alice ping"));
    EXPECT_GE(Clock::now() - started, 150ms);
    // Keeps the position just after the ping, so the lines up to the end of the connection can be
    // searched for a close frame.
    LogCursor after_ping = log_;
    EXPECT_EQ(events().next(), "Disconnected");
    // 150 ms until the ping and 200 ms of waiting for its answer, counted from before the
    // connection was made.
    EXPECT_GE(Clock::now() - started, 350ms);
    ASSERT_TRUE(log_.expect("end alice"));
    for (const auto& line : after_ping.rest()) EXPECT_FALSE(line.starts_with("closed")) << line;
    EXPECT_TRUE(log_.expect("upgrade alice"));  // and backs off into a new attempt
}

TEST_F(WsTaskTest, PongKeepsTheConnectionAndServerTrafficDoesNotDelayThePing) {
    WsConfig config = quick_config();
    config.ping_interval = 100ms;
    config.pong_timeout = 3s;  // an unanswered ping would hold the next one back this long
    const auto started = Clock::now();
    connect(config);
    const auto connected_at = Clock::now();
    // Sends a message every 10 ms for at least 300 ms. If incoming traffic restarted the 100 ms
    // interval, no ping would go out while this runs.
    std::thread chatter([&] {
        for (int i = 0; i < 30; ++i) {
            server_.ws_send_text(R"({"t":"refresh"})");
            std::this_thread::sleep_for(10ms);
        }
    });
    int pings = 0;
    // Counts instead of asserting, because an early return would destroy the thread before join(),
    // and that terminates the program.
    for (int i = 0; i < 3; ++i) pings += log_.expect("text alice ping") ? 1 : 0;
    const auto third_ping = Clock::now();
    chatter.join();
    EXPECT_EQ(pings, 3);
    // Three intervals of 100 ms, measured from before the connection, so the pings did not come
    // early either.
    EXPECT_GE(third_ping - started, 300ms);
    EXPECT_LT(third_ping - connected_at,
              3s);  // each "pong" cleared the wait, so the next ping came on time
    for (;;) {      // only messages, no disconnection
        // Empties the queue until nothing arrives for 100 ms. Pings and their answers give no
        // events, so the loop ends although the heartbeat goes on.
        auto name = events().next(100ms);
        if (name == "timeout") break;
        ASSERT_EQ(name, "Message:refresh");
    }
}

TEST_F(WsTaskTest, OwnSendsPostponeThePing) {
    server_.ws_answer_ping(false);
    WsConfig config = quick_config();
    config.ping_interval = 500ms;
    connect(config);
    LogCursor from_connect = log_;
    // Twenty sends 50 ms apart last at least 1 s, twice the ping interval, so a timer that ignored
    // them would have fired by the end.
    for (int i = 0; i < 20; ++i) {
        command(test::send_update("A"));
        std::this_thread::sleep_for(50ms);
    }
    const auto last_send = Clock::now();
    // Counted on the copy, which has stayed at the start of the connection, while log_ is used
    // below to wait for the ping itself.
    EXPECT_EQ(from_connect.count("text alice ping"), 0u);
    ASSERT_TRUE(log_.expect("text alice ping"));
    // The ping is due 500 ms after the last command, but last_send is taken after the 50 ms sleep
    // that follows it. About 450 ms remain, and 400 leaves some room.
    EXPECT_GE(Clock::now() - last_send, 400ms);
}

TEST_F(WsTaskTest, SendToAPeerThatStopsReadingIsBoundedByThePongTimeout) {
    WsConfig config = quick_config();
    config.pong_timeout = 300ms;
    connect(config);
    server_.ws_stop_reading(true);
    command(test::send_update("last read"));  // the read under way takes this one
    ASSERT_TRUE(log_.expect("text alice " + update_text("last read")));
    // Far more than the socket buffers hold: the write cannot finish.
    const auto sent_at = Clock::now();
    // One message of 64 MiB. Only the time limit can end this write, and it is the pong timeout
    // although no ping is outstanding.
    command(test::send_update(std::string(64 << 20, 'x')));
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_GE(Clock::now() - sent_at, 300ms);
}

TEST_F(WsTaskTest, PauseWhileConnectedSaysByeClosesAndWaitsForResume) {
    // With a first back-off of 1000 s, any new connection in this test comes from a command and
    // not from a retry.
    connect(slow_backoff_config());
    command(WsCommand{WsCommand::Pause{}});
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_TRUE(log_.expect(R"(text alice {"t":"bye"})"));
    // "none" stands for a close frame without a code.
    EXPECT_TRUE(log_.expect("closed alice none"));

    // Paused: these change nothing and the message is lost.
    command(WsCommand{WsCommand::Reconnect{}});
    command(WsCommand{WsCommand::Pause{}});
    command(test::send_update("lost"));
    EXPECT_EQ(events().next(300ms), "timeout");
    // Reconnect must not wake a paused task; only Resume does, as the next step shows.
    EXPECT_EQ(log_.count("upgrade alice"), 0u);

    command(WsCommand{WsCommand::Resume{}});
    EXPECT_TRUE(log_.expect("upgrade alice"));
    EXPECT_EQ(events().next(), "Connected");
    command(test::send_update("kept"));
    EXPECT_TRUE(log_.expect("text alice " + update_text("kept")));
    EXPECT_EQ(log_.count("text alice " + update_text("lost")), 0u);
}

TEST_F(WsTaskTest, ResumeOrReconnectWhileConnectedReconnectsAtOnce) {
    connect(slow_backoff_config());
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "Resume" : "Reconnect");
        command(resume ? WsCommand{WsCommand::Resume{}} : WsCommand{WsCommand::Reconnect{}});
        EXPECT_EQ(events().next(), "Disconnected");
        EXPECT_EQ(events().next(), "Connected");  // a back-off would take 1000 s
        EXPECT_TRUE(log_.expect("upgrade alice"));
    }
    // One close frame per reconnection: the healthy connection was closed, not dropped.
    EXPECT_TRUE(test::eventually([&] {
        return std::ranges::count(server_.ws_log(), std::string("closed alice none")) == 2;
    }));
}

TEST_F(WsTaskTest, StopOrDroppedSenderWhileConnectedClosesWithoutEvent) {
    for (bool drop_sender : {false, true}) {
        SCOPED_TRACE(drop_sender ? "sender dropped" : "Stop");
        connect(quick_config());
        if (drop_sender) {
            // Assigning an empty sender destroys the only real one, which must act just like Stop.
            commands_ = Sender<WsCommand>();
        } else {
            command(WsCommand{WsCommand::Stop{}});
        }
        // The very next thing must be the end: a close the core asked for in this way is not
        // reported as "Disconnected".
        EXPECT_EQ(events().next(), "finished");
        EXPECT_TRUE(log_.expect("closed alice none"));
    }
}

TEST_F(WsTaskTest, TaskCarriesOnWhenTheCoreStopsListening) {
    connect(quick_config());
    // The refresh sent next has no receiver any more. The task must not take that for a reason to
    // end, and has to go on serving commands.
    events().close();
    server_.ws_send_text(R"({"t":"refresh"})");
    command(test::send_update("still here"));
    EXPECT_TRUE(log_.expect("text alice " + update_text("still here")));
}

// Gets the task into its back-off wait (1000 s at least) after a lost connection.
class WsWaitingTest : public WsTaskTest {
  protected:
    // Waiting for "Disconnected" ensures that the commands of the test itself reach a task that
    // has lost its connection. If this fails, the test body is not run.
    void SetUp() override {
        connect(slow_backoff_config());
        server_.ws_drop();
        ASSERT_EQ(events().next(), "Disconnected");
    }
};

TEST_F(WsWaitingTest, ResumeAndReconnectCutTheDelayShortAndSendsAreLost) {
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "Resume" : "Reconnect");
        // Sent during the back-off: it must be dropped and not kept for the next connection.
        command(test::send_update("lost"));
        command(resume ? WsCommand{WsCommand::Resume{}} : WsCommand{WsCommand::Reconnect{}});
        ASSERT_TRUE(log_.expect("upgrade alice"));
        ASSERT_EQ(events().next(), "Connected");
        command(test::send_update("kept"));
        EXPECT_TRUE(log_.expect("text alice " + update_text("kept")));
        // Puts the task back into its wait, so the second round starts from the same state as the
        // first.
        server_.ws_drop();
        ASSERT_EQ(events().next(), "Disconnected");
    }
    // Looks at the whole log and not from the cursor, which has moved past the places where a
    // held-back "lost" would have appeared.
    EXPECT_EQ(std::ranges::count(server_.ws_log(), "text alice " + update_text("lost")), 0);
}

TEST_F(WsWaitingTest, PauseMakesItWaitForResume) {
    command(WsCommand{WsCommand::Pause{}});
    command(WsCommand{WsCommand::Reconnect{}});  // paused now: no effect
    EXPECT_EQ(events().next(300ms), "timeout");
    command(WsCommand{WsCommand::Resume{}});
    // The wait was to last 1000 s, so this attempt is due to Resume.
    EXPECT_TRUE(log_.expect("upgrade alice"));
    EXPECT_EQ(events().next(), "Connected");
}

TEST_F(WsWaitingTest, StopEndsTheTask) {
    command(WsCommand{WsCommand::Stop{}});
    EXPECT_EQ(events().next(), "finished");
}

TEST_F(WsWaitingTest, PausedTaskEndsOnStop) {
    command(WsCommand{WsCommand::Pause{}});
    // Pausing without a connection gives no event: "Disconnected" was already reported when the
    // connection was lost.
    EXPECT_EQ(events().next(100ms), "timeout");
    command(WsCommand{WsCommand::Stop{}});
    EXPECT_EQ(events().next(), "finished");
}

TEST_F(WsWaitingTest, PausedTaskEndsWhenTheLastSenderGoes) {
    command(WsCommand{WsCommand::Pause{}});
    EXPECT_EQ(events().next(100ms), "timeout");
    // A paused task waits for commands alone, so it has to notice that no more can come, or it
    // would never end.
    commands_ = Sender<WsCommand>();
    EXPECT_EQ(events().next(), "finished");
}

// Commands queued while an attempt runs are read only when it has ended.
class WsConnectingTest : public WsTaskTest {
  protected:
    // Holds each upgrade back for 300 ms and starts nothing itself, so a test can still change the
    // server or the configuration first.
    void SetUp() override { server_.ws_upgrade_delay(300ms); }
    void start_attempt() {
        start(quick_config());
        // Returns as soon as the server has the TCP connection, which leaves most of the 300 ms
        // for queueing commands while the attempt runs.
        ASSERT_TRUE(test::eventually([&] { return server_.connections_accepted() == 1; }));
    }
};

TEST_F(WsConnectingTest, StopQueuedDuringAttemptIsHandledAfterConnected) {
    start_attempt();
    command(WsCommand{WsCommand::Stop{}});
    // "Connected" is reported although Stop was already waiting: the attempt is not broken off,
    // and the new connection is then closed properly.
    EXPECT_EQ(events().next(), "Connected");
    EXPECT_EQ(events().next(), "finished");
    EXPECT_TRUE(log_.expect("upgrade alice"));
    EXPECT_TRUE(log_.expect("closed alice none"));
}

TEST_F(WsConnectingTest, QueuedSendAndPauseAreHandledInOrderAfterConnected) {
    start_attempt();
    // Unlike a message sent during a back-off, one queued during an attempt is kept and goes out
    // once the attempt succeeds, here before the "bye" of the Pause behind it.
    command(test::send_update("early"));
    command(WsCommand{WsCommand::Pause{}});
    EXPECT_EQ(events().next(), "Connected");
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_TRUE(log_.expect("upgrade alice"));
    EXPECT_TRUE(log_.expect("text alice " + update_text("early")));
    EXPECT_TRUE(log_.expect(R"(text alice {"t":"bye"})"));
    EXPECT_TRUE(log_.expect("closed alice none"));
}

TEST_F(WsConnectingTest, FailedFirstAttemptSendsNothingAndPauseWaitsForIt) {
    server_.ws_refuse_upgrade(503);
    // The first back-off would last 1000 s, so a connection within this test can only follow from
    // Resume.
    WsConfig config = slow_backoff_config();
    start(config);
    ASSERT_TRUE(test::eventually([&] { return server_.connections_accepted() == 1; }));
    command(WsCommand{WsCommand::Pause{}});  // read once the attempt has failed
    // The refusal may be lifted only after it has been given; done earlier, it would let the first
    // attempt succeed.
    ASSERT_TRUE(log_.expect("refused 503"));
    server_.ws_refuse_upgrade(std::nullopt);
    EXPECT_EQ(events().next(500ms), "timeout");
    command(WsCommand{WsCommand::Resume{}});
    EXPECT_EQ(events().next(), "Connected");
}

}  // namespace
}  // namespace hw
