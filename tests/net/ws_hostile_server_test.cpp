// The WebSocket task against servers that break the rules on purpose: closing handshakes
// that end badly or never, refusals whose body is cut off, oversized upgrade heads.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "net/ws_task.hpp"
#include "raw_ws_server.hpp"
#include "ws_test_support.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::EventProbe;
using test::RawConnection;
using test::RawServerOptions;
using test::RawWsServer;

// The heartbeat keeps its real 90 s, so nothing here is noticed through a missing "pong";
// a back-off takes 10 s at least, so a test sees one attempt unless it waits.
WsConfig hostile_config(const std::string& roots) {
    WsConfig config;
    // Other tests in this file rely on this being short: a peer that answers the close badly, or
    // not at all, holds the task for about this long and not for the default.
    config.pong_timeout = 300ms;  // also the limit of a closing handshake
    config.connect_timeout = 2s;
    // A first back-off counts 1000 units at a draw of 0.5, so it lasts 10 s here. Tests that wait
    // for a retry lower the unit to 10 us, which makes that 10 ms.
    config.backoff_unit = 10ms;
    config.random = [] { return 0.5; };
    config.extra_trusted_roots_pem = roots;
    return config;
}

// Keeps both ends of the task's channels alive for the test. The sender matters even when nothing
// is sent, because the task ends once its last sender is gone.
struct Task {
    Sender<WsCommand> commands;
    EventProbe events;
};

// The token is a fixed word, since the scripted servers answer without looking at it.
Task start(test::Runtime& runtime, const RawWsServer& server, WsConfig config) {
    auto channels = start_ws(runtime.executor(), server.ws_url(), "tok", std::move(config));
    return Task{std::move(channels.commands), EventProbe(std::move(channels.events))};
}

RawServerOptions over(bool tls) {
    RawServerOptions options;
    options.tls = tls;
    return options;
}

// How a script leaves the connection after its last write. The refusal test tells reset from the
// rest and treats every other value as a drop.
enum class Ending { reset, drop, close_notify_then_drop, hold_open };

// The code alone picks the event: 4000 must give "UpdateRequired" and 1000 "Disconnected", even if
// a reset or a missing close_notify makes the transport report an error right after the close
// frame.
TEST(WsHostileServer, CloseFrameIsReportedWithItsCodeHoweverTheClosingHandshakeEnds) {
    struct Case {
        const char* name;
        bool tls;
        std::uint16_t code;
        Ending ending;
        const char* event;
    };
    const std::vector<Case> cases = {
        {"4000, then reset", false, 4000, Ending::reset, "UpdateRequired"},
        {"4000, TCP kept open", false, 4000, Ending::hold_open, "UpdateRequired"},
        {"4000 over TLS, dropped without close_notify", true, 4000, Ending::drop,
         "UpdateRequired"},
        {"4000 over TLS, close_notify then dropped", true, 4000, Ending::close_notify_then_drop,
         "UpdateRequired"},
        {"4000 over TLS, then reset", true, 4000, Ending::reset, "UpdateRequired"},
        {"4000 over TLS, kept open", true, 4000, Ending::hold_open, "UpdateRequired"},
        {"1000, TCP kept open", false, 1000, Ending::hold_open, "Disconnected"},
        {"1000 over TLS, kept open", true, 1000, Ending::hold_open, "Disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler uses this promise and the counter by reference, so both are declared before
        // the server and destroyed after it.
        std::promise<bool> client_gone;
        std::atomic<int> seen{0};
        RawWsServer server(
            [&](RawConnection& conn) {
                const std::string head = conn.read_head();
                // Only the first connection that sends a head is scripted. A reconnecting client
                // would otherwise reach set_value() a second time, which throws. An empty head is
                // not counted, because the test stops before the increment.
                if (head.empty() || ++seen > 1) return;
                conn.accept_upgrade(head);
                conn.send_close(c.code);
                switch (c.ending) {
                    case Ending::reset: conn.reset(); break;
                    case Ending::drop: conn.drop(); break;
                    case Ending::close_notify_then_drop:
                        conn.close_notify();
                        conn.drop();
                        break;
                    // Gives true if the client leaves within 30 s and false if it is still there,
                    // so the promise is filled either way.
                    case Ending::hold_open: client_gone.set_value(conn.wait_client_gone(30s)); break;
                }
            },
            over(c.tls));
        // Declared after the server, so the client side is torn down first when a case ends.
        test::Runtime runtime;
        auto task = start(runtime, server, hostile_config(server.ca_pem()));
        ASSERT_EQ(task.events.next(), "Connected");
        EXPECT_EQ(task.events.next(), c.event);
        if (c.ending == Ending::hold_open) {
            // The client's answer to the close frame is bounded: its socket goes.
            auto gone = client_gone.get_future();
            // Waits twice as long as the script does, so a client that stays shows up as false
            // below and not as a missing result. The assertion also keeps get() from blocking for
            // good.
            ASSERT_EQ(gone.wait_for(60s), std::future_status::ready);
            EXPECT_TRUE(gone.get());
        }
        // After 1000 the task sits in a 10 s back-off, which Stop cuts short. After 4000 it ends
        // on its own and does not need the command.
        task.commands.send(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(task.events.next(), "finished");
    }
}

// The reply is sent as raw bytes, so a case can stop anywhere, even in the middle of the head.
struct Refusal {
    const char* name;
    bool tls;
    std::string reply;
    Ending ending;
    bool unauthorized;
};

// A 401 must end the task and a 403 must lead to a retry, whatever becomes of the remaining bytes.
// The reset case sends no blank line, so its head never completes, yet the status line has already
// settled the matter.
TEST(WsHostileServer, UpgradeRefusalIsJudgedByItsStatusLineAlone) {
    const std::vector<Refusal> cases = {
        {"401 over TLS, body ends without close_notify", true,
         "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n\r\nsign in first",
         Ending::drop, true},
        {"401 over TLS, reset after the status line", true, "HTTP/1.1 401 Unauthorized\r\n",
         Ending::reset, true},
        {"401 with 20 KiB of header fields", false,
         "HTTP/1.1 401 Unauthorized\r\nX-Padding: " + std::string(20 * 1024, 'p') +
             "\r\nContent-Length: 0\r\n\r\n",
         Ending::drop, true},
        {"403 over TLS, body ends without close_notify", true,
         "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nnot you", Ending::drop,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWsServer server(
            [&](RawConnection& conn) {
                if (conn.read_head().empty()) return;
                conn.write(c.reply);
                if (c.ending == Ending::reset) {
                    conn.reset();
                } else {
                    conn.drop();
                }
            },
            over(c.tls));
        test::Runtime runtime;
        WsConfig config = hostile_config(server.ca_pem());
        config.backoff_unit = 10us;  // a refusal that is no 401 is retried soon
        auto task = start(runtime, server, config);
        if (c.unauthorized) {
            EXPECT_EQ(task.events.next(), "Unauthorized");
            EXPECT_EQ(task.events.next(), "finished");
        } else {
            // A second scripted connection proves that the task took the refusal as a failed
            // attempt and tried again.
            ASSERT_TRUE(test::eventually([&] { return server.scripted() >= 2; }));
            EXPECT_EQ(task.events.next(50ms), "timeout");
            task.commands.send(WsCommand{WsCommand::Stop{}});
            EXPECT_EQ(task.events.next(), "finished");
        }
    }
}

// The cookie adds 20480 bytes, well under the limit of 65536. The text frame arrives in the bytes
// read along with the head, so the client must hand on what it read too far, or "Message:refresh"
// never comes.
TEST(WsHostileServer, UpgradeHeadUpTo64KiBIsAcceptedAndWhatFollowsItIsKept) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RawWsServer server(
            [&](RawConnection& conn) {
                const std::string head = conn.read_head();
                if (head.empty()) return;
                // A frame in the same write as the head: it must not be lost with the head.
                conn.accept_upgrade(head, "Set-Cookie: " + std::string(20 * 1024, 'c') + "\r\n",
                                    RawConnection::text_frame(R"({"t":"refresh"})"));
                // Keeps the connection up until the client closes it, so that no "Disconnected"
                // slips in before Stop.
                conn.wait_client_gone(30s);
            },
            over(tls));
        test::Runtime runtime;
        auto task = start(runtime, server, hostile_config(server.ca_pem()));
        EXPECT_EQ(task.events.next(), "Connected");
        EXPECT_EQ(task.events.next(), "Message:refresh");
        task.commands.send(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(task.events.next(), "finished");
    }
}

TEST(WsHostileServer, UpgradeHeadOver64KiBFailsTheAttempt) {
    RawWsServer server([&](RawConnection& conn) {
        const std::string head = conn.read_head();
        if (head.empty()) return;
        // The cookie alone is 70 * 1024 = 71680 bytes, past the 65536 allowed, although the answer
        // is otherwise a valid acceptance.
        conn.accept_upgrade(head, "Set-Cookie: " + std::string(70 * 1024, 'c') + "\r\n");
        conn.wait_client_gone(30s);
    });
    test::Runtime runtime;
    WsConfig config = hostile_config("");
    config.backoff_unit = 10us;
    auto task = start(runtime, server, config);
    // The failure shows as a further attempt. No event may go with it, neither "Connected" for the
    // accepted upgrade nor "Disconnected" for its end.
    ASSERT_TRUE(test::eventually([&] { return server.scripted() >= 2; }));
    EXPECT_EQ(task.events.next(50ms), "timeout");
    task.commands.send(WsCommand{WsCommand::Stop{}});
    EXPECT_EQ(task.events.next(), "finished");
}

}  // namespace
}  // namespace hw
