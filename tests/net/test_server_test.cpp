// The test presence server's WebSocket side, driven by a bare Beast client: what it sends
// whom, by visibility, and its fault switches.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "model/messages.hpp"
#include "net/api_client.hpp"
#include "rest_test_support.hpp"
#include "test_server.hpp"

namespace hw {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// One presence connection; reads wait at most the given time.
class Probe {
public:
    // Connects and upgrades before returning. A failed TCP connect throws, while a failed
    // handshake is kept in error_, so that a test can examine a refused upgrade through open() and
    // refused_status().
    Probe(const test::TestServer& server, const std::string& token) : ws_(io_) {
        asio::ip::tcp::resolver resolver(io_);
        ws_.next_layer().connect(resolver.resolve("127.0.0.1", std::to_string(server.port())));
        // Must be set before the handshake, because the decorator adds the token to the upgrade
        // request as that is built.
        ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
            req.set(beast::http::field::authorization, "Bearer " + token);
        }));
        ws_.handshake(response_, "127.0.0.1", "/ws", error_);
    }

    bool open() const { return !error_; }
    // Useful once open() is false: the handshake stores the server's HTTP reply even when it
    // declines the upgrade.
    unsigned refused_status() const { return response_.result_int(); }

    void send(const std::string& text) { ws_.write(asio::buffer(text)); }

    // closed is set for any failed read, not just a close frame. close_code stays 0 when the
    // connection ended without one.
    struct Frame {
        std::string text;
        bool closed = false;
        std::uint16_t close_code = 0;
    };

    // The next frame, or none when nothing came in time.
    std::optional<Frame> next(std::chrono::milliseconds limit = 5s) {
        // A read that timed out is still pending, and the stream allows only one at a time. The
        // next call therefore waits on that same read instead of starting another, and a frame
        // that arrives between calls is not lost.
        if (!reading_) {
            reading_ = true;
            done_ = false;
            ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
                done_ = true;
                read_error_ = ec;
            });
        }
        // The context stops when it runs out of work, as after each finished read; without
        // restart, run_for would return at once. It also returns before the limit when the read
        // completes early.
        io_.restart();
        io_.run_for(limit);
        // reading_ stays true here, which is what tells the next call that a read is outstanding.
        if (!done_) return std::nullopt;
        reading_ = false;
        Frame frame;
        if (read_error_) {
            frame.closed = true;
            frame.close_code = ws_.reason().code;
            return frame;
        }
        frame.text = beast::buffers_to_string(buffer_.data());
        // async_read appends to the buffer, so without this the next frame's text would begin with
        // this one.
        buffer_.consume(buffer_.size());
        return frame;
    }

    // Skips frames until a text starting with prefix; "" when none came in time.
    std::string next_starting(const std::string& prefix, std::chrono::milliseconds limit = 5s) {
        // The limit covers the whole search: each skipped frame uses up part of it, and next()
        // gets only what remains.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!frame || frame->closed) return "";
            if (frame->text.starts_with(prefix)) return frame->text;
        }
        return "";
    }

    // Failures are recorded without ending the test. The caller gets a default view, so its own
    // comparisons may then fail as well.
    PresenceView presence_in(const std::string& text) {
        auto msg = read_json<ServerMsg>(text);
        EXPECT_TRUE(msg.has_value()) << text;
        if (!msg) return {};
        if (auto* p = std::get_if<ServerMsg::Presence>(&msg->msg)) return p->p;
        ADD_FAILURE() << "not a presence message: " << text;
        return {};
    }

private:
    // Declared before ws_, which is built on it and must be destroyed first. A read still pending
    // at that point is discarded with the context and its handler never runs.
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    websocket::response_type response_;
    beast::error_code error_;
    beast::flat_buffer buffer_;
    bool reading_ = false;
    bool done_ = false;
    beast::error_code read_error_;
};

const std::string hello_with_app =
    R"({"t":"hello","v":1,"deviceId":"d","state":"active","app":"Firefox","idleSeconds":0,"appSeconds":30})";

class PresenceServer : public ::testing::Test {
protected:
    void SetUp() override {
        alice = server.create_account("Alice").value();
        bob = server.create_account("Bob").value();
        server.make_friends(alice.id, bob.id);
    }

    // The clock is frozen at 1'000'000 ms, so tests can compare timestamps exactly.
    test::TestServer server{{.now_ms = [] { return std::int64_t{1'000'000}; }}};
    test::TestServer::Account alice, bob;
};

TEST_F(PresenceServer, HelloGetsASnapshotAndReachesFriendsByVisibility) {
    // Bob connects before Alice says hello, so that a connection is there to receive her presence.
    Probe bobs(server, bob.token);
    ASSERT_TRUE(bobs.open());
    Probe alices(server, alice.token);
    ASSERT_TRUE(alices.open());
    alices.send(hello_with_app);

    const std::string snapshot = alices.next_starting(R"({"t":"snapshot")");
    auto msg = read_json<ServerMsg>(snapshot);
    ASSERT_TRUE(msg.has_value()) << snapshot;
    const auto& people = std::get<ServerMsg::Snapshot>(msg->msg).people;
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].id, bob.id);
    EXPECT_EQ(people[0].state, PresenceStatus::offline);  // connected, but no hello yet

    auto full = bobs.presence_in(bobs.next_starting(R"({"t":"presence")"));
    EXPECT_EQ(full.id, alice.id);
    EXPECT_EQ(full.state, PresenceStatus::online);
    EXPECT_EQ(full.app, std::optional<std::string>("Firefox"));
    // The hello reports 30 appSeconds, so the application started at 1'000'000 - 30'000 = 970'000
    // ms on the frozen clock.
    EXPECT_EQ(full.appSince, std::optional<std::int64_t>(1'000'000 - 30'000));

    // Each change of what Bob may see reaches him as a new presence.
    struct Step {
        const char* name;
        std::function<void()> change;
        PresenceStatus state;
        bool app;
    };
    test::RestRuntime runtime;
    const ApiClient as_alice(server.url(), alice.token);
    // The steps build on each other, so their order matters. The idle update arrives while Bob is
    // limited to the status level, so he sees the new state but no application. Returning to full
    // then shows both idle and the application, without another update from Alice.
    const std::vector<Step> steps = {
        {"status level hides the application",
         [&] { runtime.run(as_alice.set_visibility(bob.id, Visibility::status)); },
         PresenceStatus::online, false},
        {"idle update", [&] {
             alices.send(R"({"t":"update","state":"idle","app":"Firefox","idleSeconds":60})");
         }, PresenceStatus::idle, false},
        {"hidden level shows offline",
         [&] { runtime.run(as_alice.set_visibility(bob.id, Visibility::hidden)); },
         PresenceStatus::offline, false},
        {"full level again", [&] { runtime.run(as_alice.set_visibility(bob.id, Visibility::full)); },
         PresenceStatus::idle, true},
        {"invisible mode shows offline",
         [&] {
             runtime.run(as_alice.update_settings(json::Value(json::Object{{"invisible", true}})));
         },
         PresenceStatus::offline, false},
    };
    for (const auto& step : steps) {
        step.change();
        // Reads one presence per step. A change that produced two would leave the second to be
        // taken for the next step's result.
        auto seen = bobs.presence_in(bobs.next_starting(R"({"t":"presence")"));
        EXPECT_EQ(seen.state, step.state) << step.name;
        EXPECT_EQ(seen.app.has_value(), step.app) << step.name;
    }
}

TEST_F(PresenceServer, ByeAndLostConnectionShowOfflineWithLastSeen) {
    Probe bobs(server, bob.token);
    {
        Probe alices(server, alice.token);
        alices.send(hello_with_app);
        EXPECT_EQ(bobs.presence_in(bobs.next_starting(R"({"t":"presence")")).state,
                  PresenceStatus::online);
        // A bye takes Alice offline but leaves her connection usable: the hello further down goes
        // over the same one and brings her back online.
        alices.send(R"({"t":"bye"})");
        auto gone = bobs.presence_in(bobs.next_starting(R"({"t":"presence")"));
        EXPECT_EQ(gone.state, PresenceStatus::offline);
        EXPECT_EQ(gone.lastSeen, std::optional<std::int64_t>(1'000'000));
        alices.send(hello_with_app);
        EXPECT_EQ(bobs.presence_in(bobs.next_starting(R"({"t":"presence")")).state,
                  PresenceStatus::online);
    }  // the connection goes without a bye
    // The last hello put Alice online again, so this offline can only come from her connection
    // being lost.
    EXPECT_EQ(bobs.presence_in(bobs.next_starting(R"({"t":"presence")")).state,
              PresenceStatus::offline);
}

TEST_F(PresenceServer, GraphChangesSendRefreshToBothSides) {
    const auto carol = server.create_account("Carol").value();
    Probe alices(server, alice.token);
    Probe carols(server, carol.token);
    test::RestRuntime runtime;
    // The account was created as "Carol"; the lower-case name must find it too.
    auto sent = runtime.run(ApiClient(server.url(), alice.token).send_friend_request("carol"));
    ASSERT_TRUE(sent.has_value());
    // The search prefix stops before the closing brace, so the full comparison also catches a
    // refresh message with extra fields.
    EXPECT_EQ(alices.next_starting(R"({"t":"refresh")"), R"({"t":"refresh"})");
    EXPECT_EQ(carols.next_starting(R"({"t":"refresh")"), R"({"t":"refresh"})");
}

TEST_F(PresenceServer, PingIsAnsweredWithPongUnlessSwitchedOff) {
    Probe alices(server, alice.token);
    // This ping is an ordinary text message, not a WebSocket ping control frame, which Beast would
    // answer without showing it to the test.
    alices.send("ping");
    auto pong = alices.next();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->text, "pong");
    server.ws_answer_ping(false);
    alices.send("ping");
    // Proving silence always costs the full limit, hence the short 300 ms instead of the default 5
    // s.
    EXPECT_FALSE(alices.next(300ms).has_value());
    EXPECT_TRUE(server.ws_wait_for("text Alice ping", 0).has_value());
}

TEST_F(PresenceServer, UpgradeNeedsAValidTokenAndCanBeRefused) {
    Probe stranger(server, "not-a-token");
    EXPECT_FALSE(stranger.open());
    EXPECT_EQ(stranger.refused_status(), 401u);
    server.ws_refuse_upgrade(503u);
    // The token is valid here, so the 503 comes from the switch and not from authentication.
    Probe refused(server, alice.token);
    EXPECT_FALSE(refused.open());
    EXPECT_EQ(refused.refused_status(), 503u);
    server.ws_refuse_upgrade(std::nullopt);
    EXPECT_TRUE(Probe(server, alice.token).open());
}

TEST_F(PresenceServer, FaultSwitchesReachTheConnection) {
    Probe alices(server, alice.token);
    // Waits until the server counts Alice's connection, so that the switches below have one to act
    // on.
    ASSERT_TRUE(server.ws_wait_connections(1, alice.id));
    server.ws_send_error("upgrade_required", alice.id);
    EXPECT_EQ(alices.next().value().text, R"({"t":"error","code":"upgrade_required"})");
    server.ws_send_text("{not json", alice.id);
    EXPECT_EQ(alices.next().value().text, "{not json");
    // 4000 lies in the range the WebSocket protocol leaves to applications. It reaches the test
    // through the close reason that the failed read leaves in the stream.
    server.ws_close(std::uint16_t{4000}, alice.id);
    auto closed = alices.next();
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->closed);
    EXPECT_EQ(closed->close_code, 4000);

    // The first stream is finished after its close, so the drop needs a new connection.
    Probe again(server, alice.token);
    ASSERT_TRUE(server.ws_wait_connections(1, alice.id));
    server.ws_drop(alice.id);
    auto dropped = again.next();
    ASSERT_TRUE(dropped.has_value());
    // No close code is checked, because a dropped connection need not deliver a close frame.
    EXPECT_TRUE(dropped->closed);
    EXPECT_TRUE(server.ws_wait_connections(0, alice.id));
}

}  // namespace
}  // namespace hw
