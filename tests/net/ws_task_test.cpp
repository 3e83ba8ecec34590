// The WebSocket task's sequences against a small server on loopback. Timings are shrunk
// through WsConfig; bounds on real time are generous and mostly one-sided.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/record.hpp"
#include "net/ws_task.hpp"
#include "net/ws_url.hpp"
#include "ws_test_support.hpp"
#include "ws_tiny_server.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::EventProbe;
using test::TinyWsServer;
using Clock = std::chrono::steady_clock;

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
    config.random = [] { return 0.5; };
    return config;
}

// A back-off of 10 s or more: a reconnection seen within a few seconds did not back off.
WsConfig slow_backoff_config() {
    WsConfig config = quick_config();
    config.backoff_unit = 10ms;
    return config;
}

class WsTaskTest : public ::testing::Test {
protected:
    void start(const std::string& url, WsConfig config, std::string token = "tok-1") {
        auto channels = start_ws(runtime_.executor(), url, std::move(token), std::move(config));
        commands_ = std::move(channels.commands);
        events_.emplace(std::move(channels.events));
    }
    void command(WsCommand command) { commands_.send(std::move(command)); }
    EventProbe& events() { return *events_; }

    // Connects to server and checks the opening sequence on both sides.
    void connect(TinyWsServer& server, WsConfig config) {
        start(server.url(), std::move(config));
        ASSERT_EQ(server.next_log(), "upgrade Bearer tok-1");
        ASSERT_EQ(server.next_log(), "open");
        ASSERT_EQ(events().next(), "Connected");
    }

    test::Runtime runtime_;
    Sender<WsCommand> commands_;
    std::optional<EventProbe> events_;
};

TEST_F(WsTaskTest, SendsBearerTokenAndForwardsOnlyReadableServerMessages) {
    TinyWsServer server;
    connect(server, quick_config());

    // None of these reach the core: an unasked "pong", unreadable texts, a binary frame.
    server.send_text("pong");
    server.send_text("not json");
    server.send_text(R"({"t":"Refresh"})");
    server.send_text("ping");
    server.send_binary(R"({"t":"refresh"})");
    server.send_text(R"({"t":"refresh","extra":[1,2]})");
    server.send_text(kPresence);
    server.send_text(R"({"t":"error","code":"rate_limited"})");

    EXPECT_EQ(events().next(), "Message:refresh");
    EXPECT_EQ(events().next(), "Message:presence:ann");
    ASSERT_TRUE(events().last().has_value());
    const auto& message = std::get<WsEvent::Message>(events().last()->value);
    EXPECT_EQ(std::get<ServerMsg::Presence>(message.msg.msg).p.app, "Krita");
    EXPECT_EQ(events().next(), "Message:error:rate_limited");
    EXPECT_EQ(events().next(300ms), "timeout");
}

TEST_F(WsTaskTest, SendWritesTheMessageAsOneCompactTextFrame) {
    TinyWsServer server;
    connect(server, quick_config());
    command(test::send_update("Firefox"));
    command(WsCommand{WsCommand::Send{ClientMsg{ClientMsg::Hello{1, "dev", ActivityState::idle,
                                                                 std::nullopt, 7, std::nullopt}}}});
    EXPECT_EQ(server.next_log(),
              R"(text:{"t":"update","state":"active","app":"Firefox","idleSeconds":0})");
    EXPECT_EQ(server.next_log(),
              R"(text:{"t":"hello","v":1,"deviceId":"dev","state":"idle","app":null,"idleSeconds":7})");
}

TEST_F(WsTaskTest, ServerAskingForUpdateEndsTheTaskWithoutDisconnected) {
    struct Case {
        const char* name;
        std::function<void(TinyWsServer&)> signal;
    };
    const std::vector<Case> cases = {
        {"error upgrade_required",
         [](TinyWsServer& s) { s.send_text(R"({"t":"error","code":"upgrade_required","message":"x"})"); }},
        {"error as array", [](TinyWsServer& s) { s.send_text(R"(["error","upgrade_required"])"); }},
        {"close 4000", [](TinyWsServer& s) { s.send_close(4000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyWsServer server;
        connect(server, quick_config());
        c.signal(server);
        EXPECT_EQ(events().next(), "UpdateRequired");
        EXPECT_EQ(events().next(), "finished");
        // Ended for good: no further attempt reaches the server.
        std::this_thread::sleep_for(100ms);
        const auto lines = server.log_snapshot();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("upgrade"); }),
                  1);
    }
}

TEST_F(WsTaskTest, UpdateRequiredByErrorDropsWithoutCloseFrame) {
    TinyWsServer server;
    connect(server, quick_config());
    server.send_text(R"({"t":"error","code":"upgrade_required"})");
    EXPECT_EQ(events().next(), "UpdateRequired");
    EXPECT_EQ(server.next_log(), "end");
}

TEST_F(WsTaskTest, LostConnectionsReportDisconnectedAndReconnectAfterBackOff) {
    struct Case {
        const char* name;
        std::function<void(TinyWsServer&)> lose;
    };
    const std::vector<Case> cases = {
        {"close 1000", [](TinyWsServer& s) { s.send_close(1000); }},
        {"close without code", [](TinyWsServer& s) { s.send_close(std::nullopt); }},
        {"close 4001", [](TinyWsServer& s) { s.send_close(4001); }},
        {"connection dropped", [](TinyWsServer& s) { s.drop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyWsServer server;
        WsConfig config = quick_config();
        config.backoff_unit = 100us;  // r = 0.5: the first delay is exactly 100 ms
        connect(server, config);
        const auto lost_at = Clock::now();
        c.lose(server);
        EXPECT_EQ(events().next(), "Disconnected");
        ASSERT_TRUE(server.wait_for("upgrade Bearer tok-1"));
        const auto gap = Clock::now() - lost_at;
        EXPECT_GE(gap, 100ms);
        EXPECT_LT(gap, 5s);
        EXPECT_EQ(events().next(), "Connected");
    }
}

TEST_F(WsTaskTest, SuccessfulConnectionResetsTheBackOff) {
    TinyWsServer server;
    server.set_refuse_status(500);
    WsConfig config = quick_config();
    config.backoff_unit = 100us;  // delays 100, 200, 400, 800 ms ...
    start(server.url(), config);

    // Refused attempts back off further each time and send no event.
    std::vector<Clock::time_point> attempts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(server.wait_for("upgrade Bearer tok-1"));
        attempts.push_back(Clock::now());
    }
    server.set_refuse_status(std::nullopt);
    EXPECT_GE(attempts[1] - attempts[0], 100ms);
    EXPECT_GE(attempts[2] - attempts[1], 200ms);
    ASSERT_EQ(events().next(), "Connected");

    // Counter back at 0: the next delay is 100 ms, not 800 ms or more.
    ASSERT_TRUE(server.wait_for("open"));
    const auto lost_at = Clock::now();
    server.send_close(1000);
    EXPECT_EQ(events().next(), "Disconnected");
    ASSERT_TRUE(server.wait_for("upgrade Bearer tok-1"));
    const auto gap = Clock::now() - lost_at;
    EXPECT_GE(gap, 100ms);
    EXPECT_LT(gap, 800ms);
}

TEST_F(WsTaskTest, OnlyStatus401OnTheUpgradeEndsTheTask) {
    for (unsigned status : {401u, 403u, 500u, 404u}) {
        SCOPED_TRACE(status);
        TinyWsServer server;
        server.set_refuse_status(status);
        start(server.url(), quick_config());
        ASSERT_TRUE(server.wait_for("upgrade Bearer tok-1"));
        if (status == 401) {
            EXPECT_EQ(events().next(), "Unauthorized");
            EXPECT_EQ(events().next(), "finished");
        } else {
            // Backs off and tries again, telling the core nothing.
            EXPECT_TRUE(server.wait_for("upgrade Bearer tok-1"));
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
    TinyWsServer server;
    const std::vector<Case> cases = {
        {"token with a line break", server.url(), "tok\r\nX-Admin: 1"},
        {"token with non-ASCII", server.url(), "caf\xc3\xa9"},
        {"https URL from a capitalised server URL", ws_url("HTTPS://127.0.0.1:" + std::to_string(server.port())), "t"},
        {"empty URL", "/ws", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.url, quick_config(), c.token);
        EXPECT_EQ(events().next(300ms), "timeout");
        command(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(events().next(), "finished");
    }
    EXPECT_TRUE(server.log_snapshot().empty());  // nothing was ever sent
}

TEST_F(WsTaskTest, AttemptOverTheTimeLimitFailsWithoutEventAndRetries) {
    TinyWsServer::Options options;
    options.never_answer_upgrade = true;
    TinyWsServer server(options);
    WsConfig config = quick_config();
    config.connect_timeout = 200ms;
    const auto started = Clock::now();
    start(server.url(), config);
    ASSERT_TRUE(server.wait_for("upgrade Bearer tok-1"));
    ASSERT_TRUE(server.wait_for("upgrade Bearer tok-1"));
    EXPECT_GE(Clock::now() - started, 200ms);
    EXPECT_EQ(events().next(50ms), "timeout");
}

TEST_F(WsTaskTest, MissingPongLosesTheConnectionWithoutCloseFrame) {
    TinyWsServer::Options options;
    options.answer_ping = false;
    TinyWsServer server(options);
    WsConfig config = quick_config();
    config.ping_interval = 150ms;
    config.pong_timeout = 200ms;
    connect(server, config);
    const auto connected_at = Clock::now();
    EXPECT_EQ(server.next_log(), "text:ping");
    EXPECT_GE(Clock::now() - connected_at, 150ms);
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_GE(Clock::now() - connected_at, 350ms);
    EXPECT_EQ(server.next_log(), "end");  // no close frame
    EXPECT_EQ(server.next_log(), "upgrade Bearer tok-1");
}

TEST_F(WsTaskTest, PongKeepsTheConnectionAndServerTrafficDoesNotDelayThePing) {
    TinyWsServer server;
    WsConfig config = quick_config();
    config.ping_interval = 200ms;
    config.pong_timeout = 150ms;
    connect(server, config);
    const auto connected_at = Clock::now();
    // Steady traffic from the server: the ping still goes out on time.
    std::thread chatter([&] {
        for (int i = 0; i < 40; ++i) {
            server.send_text(R"({"t":"refresh"})");
            std::this_thread::sleep_for(10ms);
        }
    });
    int pings = 0;
    for (int i = 0; i < 3; ++i) {
        if (server.wait_for("text:ping")) ++pings;
    }
    chatter.join();
    EXPECT_EQ(pings, 3);
    EXPECT_GE(Clock::now() - connected_at, 600ms);
    for (;;) {  // only messages, no disconnection
        auto name = events().next(100ms);
        if (name == "timeout") break;
        ASSERT_EQ(name, "Message:refresh");
    }
}

TEST_F(WsTaskTest, OwnSendsPostponeThePing) {
    TinyWsServer::Options options;
    options.answer_ping = false;
    TinyWsServer server(options);
    WsConfig config = quick_config();
    config.ping_interval = 500ms;
    connect(server, config);
    for (int i = 0; i < 20; ++i) {
        command(test::send_update("A"));
        std::this_thread::sleep_for(50ms);
    }
    const auto last_send = Clock::now();
    const auto lines = server.log_snapshot();
    for (const auto& line : lines) EXPECT_NE(line, "text:ping");
    ASSERT_TRUE(server.wait_for("text:ping"));
    EXPECT_GE(Clock::now() - last_send, 400ms);
}

TEST_F(WsTaskTest, SendToAPeerThatStopsReadingIsBoundedByThePongTimeout) {
    TinyWsServer::Options options;
    options.stop_reading = true;
    TinyWsServer server(options);
    WsConfig config = quick_config();
    config.pong_timeout = 300ms;
    connect(server, config);
    // Far more than the socket buffers hold: the write cannot finish.
    command(test::send_update(std::string(64 << 20, 'x')));
    const auto sent_at = Clock::now();
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_GE(Clock::now() - sent_at, 300ms);
}

TEST_F(WsTaskTest, PauseWhileConnectedSaysByeClosesAndWaitsForResume) {
    TinyWsServer server;
    connect(server, slow_backoff_config());
    command(WsCommand{WsCommand::Pause{}});
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_EQ(server.next_log(), R"(text:{"t":"bye"})");
    EXPECT_EQ(server.next_log(), "close:none");

    // Paused: these change nothing and the message is lost.
    command(WsCommand{WsCommand::Reconnect{}});
    command(WsCommand{WsCommand::Pause{}});
    command(test::send_update("lost"));
    EXPECT_EQ(events().next(300ms), "timeout");
    EXPECT_EQ(server.next_log(50ms), "timeout");

    command(WsCommand{WsCommand::Resume{}});
    EXPECT_EQ(server.next_log(), "upgrade Bearer tok-1");
    EXPECT_EQ(server.next_log(), "open");
    EXPECT_EQ(events().next(), "Connected");
    command(test::send_update("kept"));
    EXPECT_EQ(server.next_log(),
              R"(text:{"t":"update","state":"active","app":"kept","idleSeconds":0})");
}

TEST_F(WsTaskTest, ResumeOrReconnectWhileConnectedReconnectsAtOnce) {
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "Resume" : "Reconnect");
        TinyWsServer server;
        connect(server, slow_backoff_config());
        command(resume ? WsCommand{WsCommand::Resume{}} : WsCommand{WsCommand::Reconnect{}});
        EXPECT_EQ(events().next(), "Disconnected");
        EXPECT_EQ(events().next(5s), "Connected");  // a back-off would take 10 s
        const auto lines = server.log_snapshot();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "open"), 2);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "close:none"), 1);
    }
}

TEST_F(WsTaskTest, StopOrDroppedSenderWhileConnectedClosesWithoutEvent) {
    for (bool drop_sender : {false, true}) {
        SCOPED_TRACE(drop_sender ? "sender dropped" : "Stop");
        TinyWsServer server;
        connect(server, quick_config());
        if (drop_sender) {
            commands_ = Sender<WsCommand>();
        } else {
            command(WsCommand{WsCommand::Stop{}});
        }
        EXPECT_EQ(events().next(), "finished");
        EXPECT_EQ(server.next_log(), "close:none");
    }
}

// Gets the task into its back-off wait (10 s at least) after a lost connection.
class WsWaitingTest : public WsTaskTest {
protected:
    void SetUp() override {
        connect(server_, slow_backoff_config());
        server_.drop();
        ASSERT_EQ(events().next(), "Disconnected");
    }
    TinyWsServer server_;
};

TEST_F(WsWaitingTest, ResumeAndReconnectCutTheDelayShortAndSendsAreLost) {
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "Resume" : "Reconnect");
        command(test::send_update("lost"));
        command(resume ? WsCommand{WsCommand::Resume{}} : WsCommand{WsCommand::Reconnect{}});
        ASSERT_TRUE(server_.wait_for("open", 5s));
        ASSERT_EQ(events().next(), "Connected");
        command(test::send_update("kept"));
        EXPECT_EQ(server_.next_log(),
                  R"(text:{"t":"update","state":"active","app":"kept","idleSeconds":0})");
        server_.drop();
        ASSERT_EQ(events().next(), "Disconnected");
    }
}

TEST_F(WsWaitingTest, PauseThenResumeConnects) {
    command(WsCommand{WsCommand::Pause{}});
    command(WsCommand{WsCommand::Reconnect{}});  // paused now: no effect
    EXPECT_EQ(events().next(300ms), "timeout");
    command(WsCommand{WsCommand::Resume{}});
    EXPECT_TRUE(server_.wait_for("open", 5s));
    EXPECT_EQ(events().next(), "Connected");
}

TEST_F(WsWaitingTest, StopOrDroppedSenderEndsTheTask) {
    command(WsCommand{WsCommand::Stop{}});
    EXPECT_EQ(events().next(), "finished");
}

TEST_F(WsWaitingTest, PausedTaskEndsOnStopOrDroppedSender) {
    command(WsCommand{WsCommand::Pause{}});
    EXPECT_EQ(events().next(100ms), "timeout");
    commands_ = Sender<WsCommand>();
    EXPECT_EQ(events().next(), "finished");
}

// Commands queued while an attempt runs are read only when it has ended.
class WsConnectingTest : public WsTaskTest {
protected:
    static TinyWsServer::Options delayed() {
        TinyWsServer::Options options;
        options.upgrade_delay = 300ms;
        return options;
    }
    TinyWsServer server_{delayed()};
};

TEST_F(WsConnectingTest, StopQueuedDuringAttemptIsHandledAfterConnected) {
    start(server_.url(), quick_config());
    ASSERT_EQ(server_.next_log(), "upgrade Bearer tok-1");
    command(WsCommand{WsCommand::Stop{}});
    EXPECT_EQ(events().next(), "Connected");
    EXPECT_EQ(events().next(), "finished");
    EXPECT_EQ(server_.next_log(), "open");
    EXPECT_EQ(server_.next_log(), "close:none");
}

TEST_F(WsConnectingTest, QueuedSendAndPauseAreHandledInOrderAfterConnected) {
    start(server_.url(), quick_config());
    ASSERT_EQ(server_.next_log(), "upgrade Bearer tok-1");
    command(test::send_update("early"));
    command(WsCommand{WsCommand::Pause{}});
    EXPECT_EQ(events().next(), "Connected");
    EXPECT_EQ(events().next(), "Disconnected");
    EXPECT_EQ(server_.next_log(), "open");
    EXPECT_EQ(server_.next_log(),
              R"(text:{"t":"update","state":"active","app":"early","idleSeconds":0})");
    EXPECT_EQ(server_.next_log(), R"(text:{"t":"bye"})");
    EXPECT_EQ(server_.next_log(), "close:none");
}

TEST_F(WsTaskTest, TaskCarriesOnWhenTheCoreStopsListening) {
    TinyWsServer server;
    connect(server, quick_config());
    events().close();
    server.send_text(R"({"t":"refresh"})");
    command(test::send_update("still here"));
    EXPECT_EQ(server.next_log(),
              R"(text:{"t":"update","state":"active","app":"still here","idleSeconds":0})");
}

}  // namespace
}  // namespace hw
