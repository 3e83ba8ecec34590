// The WebSocket task over TLS: the peer's chain and name are always checked.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/api_client.hpp"
#include "net/ws_task.hpp"
#include "net/ws_url.hpp"
#include "raw_ws_server.hpp"
#include "rest_test_support.hpp"
#include "test_certs.hpp"
#include "test_server.hpp"
#include "ws_test_support.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::EventProbe;
using test::LogCursor;
using test::RawConnection;
using test::RawWsServer;
using test::TestServer;
using test::TestServerOptions;

// Settings that make failed attempts end and repeat quickly. roots is the PEM text of the
// authority that the client should trust in addition.
WsConfig quick_config(std::string roots) {
    WsConfig config;
    config.pong_timeout = 2s;
    // Short on purpose: a stop waits for the attempt under way, and an attempt a test's
    // server leaves hanging ends only here. A connection that times out is tried again.
    config.connect_timeout = 2s;
    config.backoff_unit = 10us;
    // A constant in place of a random draw, so that runs do not differ by chance.
    config.random = [] { return 0.5; };
    config.extra_trusted_roots_pem = std::move(roots);
    return config;
}

// names are the hosts the server's certificate is valid for, so a test decides here whether the
// name check can succeed.
TestServerOptions tls_with_names(std::vector<std::string> names) {
    TestServerOptions options;
    options.tls = true;
    options.certificate_names = std::move(names);
    return options;
}

// A test's two ends of a running task: commands go in, events come out by name.
struct Started {
    Sender<WsCommand> commands;
    EventProbe events;
};

// The event receiver moves into the probe, so events can be read only through it.
Started start(test::Runtime& runtime, const std::string& url, const std::string& token,
              WsConfig config) {
    auto channels = start_ws(runtime.executor(), url, token, std::move(config));
    return Started{std::move(channels.commands), EventProbe(std::move(channels.events))};
}

TEST(WsTls, TrustedServerConnectsByAddressAndByName) {
    struct Case {
        const char* name;
        std::vector<std::string> certificate_names;
        std::string host;
        // The first two cases leave this out and get the default.
        std::string scheme = "https://";  // of the server URL
    };
    const std::vector<Case> cases = {
        {"IP address in the certificate", {"127.0.0.1"}, "127.0.0.1"},
        {"DNS name in the certificate", {"localhost"}, "localhost"},
        {"scheme in capitals", {"127.0.0.1"}, "127.0.0.1", "HTTPS://"},
        {"scheme in mixed case", {"localhost"}, "localhost", "hTtPs://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(tls_with_names(c.certificate_names));
        auto alice = *server.create_account("alice");
        LogCursor log(server);
        test::Runtime runtime;
        const std::string url = ws_url(c.scheme + c.host + ":" + std::to_string(server.port()));
        // Declared after the runtime and the server, so it is destroyed before both.
        auto task = start(runtime, url, alice.token, quick_config(server.ca_pem()));
        // Asserted rather than expected, because the exchange below needs a connection.
        ASSERT_EQ(task.events.next(), "Connected");
        ASSERT_TRUE(log.expect("upgrade alice"));
        // One message each way shows that the connection carries data in both directions, not just
        // that the handshake passed.
        server.ws_send_text(R"({"t":"refresh"})");
        EXPECT_EQ(task.events.next(), "Message:refresh");
        task.commands.send(test::send_update("Gimp"));
        EXPECT_TRUE(log.expect("text alice " + test::update_text("Gimp")));
    }
}

TEST(WsTls, UntrustedOrMisnamedCertificateIsRefusedQuietly) {
    struct Case {
        const char* name;
        std::vector<std::string> certificate_names;
        bool trust_authority;
    };
    // Each case breaks one thing only. The first certificate names the loopback hosts but its
    // authority is withheld from the client; the second has a trusted authority but names other
    // hosts.
    const std::vector<Case> cases = {
        {"authority not trusted", {"127.0.0.1", "localhost"}, false},
        {"certificate for another host", {"example.org", "127.0.0.2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(tls_with_names(c.certificate_names));
        auto alice = *server.create_account("alice");
        test::Runtime runtime;
        auto task = start(runtime, server.ws_url(), alice.token,
                          quick_config(c.trust_authority ? server.ca_pem() : std::string()));
        // Every attempt fails in the handshake and backs off; the core hears nothing.
        ASSERT_TRUE(test::eventually([&] { return server.connections_accepted() >= 3; }));
        // A connection would show up here as "Connected". At this point at least two retries have
        // begun, so the silence covers failed attempts as well.
        EXPECT_EQ(task.events.next(50ms), "timeout");
        EXPECT_TRUE(server.ws_log().empty());  // no upgrade ever reached the server
        // The task would go on retrying; Stop ends it, and "finished" shows that its event channel
        // ended too.
        task.commands.send(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(task.events.next(), "finished");
    }
}

// Certificate and trusted authority are both right here, so the missing TLS is the only cause of
// failure: the server gets plain HTTP where it expects a handshake.
TEST(WsTls, PlainWebSocketToATlsServerFails) {
    TestServer server(tls_with_names({"127.0.0.1"}));
    auto alice = *server.create_account("alice");
    test::Runtime runtime;
    // Built by hand to force the ws scheme onto a TLS port.
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws";
    auto task = start(runtime, url, alice.token, quick_config(server.ca_pem()));
    // A second connection means that the first attempt failed and was retried.
    ASSERT_TRUE(test::eventually([&] { return server.connections_accepted() >= 2; }));
    EXPECT_EQ(task.events.next(50ms), "timeout");
    EXPECT_TRUE(server.ws_log().empty());
}

// Accepts one TLS handshake on 127.0.0.1 and keeps the server name the client sent.
class SniProbe {
  public:
    explicit SniProbe(const std::vector<std::string>& names)
        : certificates_(*test::make_test_certificates(names)),
          acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        context_.use_certificate_chain(boost::asio::buffer(certificates_.server_cert_pem));
        context_.use_private_key(boost::asio::buffer(certificates_.server_key_pem),
                                 boost::asio::ssl::context::pem);
        // Started last, when the members it uses are ready. Its calls block, so io_ never needs to
        // run.
        thread_ = std::thread([this] {
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket);
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls(socket, context_);
            boost::system::error_code ec;
            // The error code overload matters: an exception leaving the thread function would end
            // the whole program.
            tls.handshake(boost::asio::ssl::stream_base::server, ec);
            // Null when the client sent no name. The text belongs to the TLS session, so it is
            // copied into the promise while tls still exists.
            const char* name = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name);
            // A failed handshake is told apart from a missing name, so a client that rejects the
            // certificate cannot pass for one that sent no name.
            seen_.set_value(ec ? "handshake failed" : name ? name : "none");
        });
    }
    ~SniProbe() {
        // Wakes an accept that no client answered, so the thread can end.
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket wake(io_);
        // If the thread has already taken its client, this connection just waits in the listen
        // queue until the acceptor closes.
        wake.connect(acceptor_.local_endpoint(), ignored);
        wake.close(ignored);  // its handshake then ends at once
        // Must come before the members go away, since the thread uses them; destroying a thread
        // that was not joined would also end the program.
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    const std::string& ca_pem() const { return certificates_.ca_pem; }
    // Call it once per probe: a promise hands out its future a single time, and a second
    // get_future throws.
    std::string server_name() {
        auto future = seen_.get_future();
        return future.wait_for(60s) == std::future_status::ready ? future.get() : "timeout";
    }

  private:
    test::TestCertificates certificates_;
    boost::asio::io_context io_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor_;
    std::promise<std::string> seen_;
    std::thread thread_;
};

// The TLS server name extension carries DNS names and not IP addresses, so a client that connects
// by address has to leave it out.
TEST(WsTls, SendsTheHostNameAsServerNameButNoAddress) {
    struct Case {
        const char* host;
        const char* expected;
    };
    for (const Case c : {Case{"localhost", "localhost"}, Case{"127.0.0.1", "none"}}) {
        SCOPED_TRACE(c.host);
        // The certificate covers both hosts, so the handshake can succeed in either case and
        // "none" means that no name was sent.
        SniProbe probe({"localhost", "127.0.0.1"});
        test::Runtime runtime;
        const std::string url =
            std::string("wss://") + c.host + ":" + std::to_string(probe.port()) + "/ws";
        auto task = start(runtime, url, "t", quick_config(probe.ca_pem()));
        EXPECT_EQ(probe.server_name(), c.expected);
        // The probe never answers the upgrade, so the task is still trying. An attempt left in the
        // listen queue ends by connect_timeout, which can delay "finished" by up to two seconds.
        task.commands.send(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(task.events.next(), "finished");
    }
}

// Both clients share one TLS set-up. "0x7f.0.0.1" is 127.0.0.1 to the resolver but a name
// to the certificate check, which makes a wildcard testable on loopback.
TEST(ClientTls, WebSocketAndRestRefuseWhatTheOtherRefuses) {
    struct Case {
        const char* name;
        std::vector<std::string> certificate_names;
        int max_tls_version;  // 0: any
        bool accepted;
    };
    // With partial wildcards allowed, "0x*.0.0.1" would match "0x7f.0.0.1", the star standing for
    // "7f". The last case has the right name and fails on the protocol version alone.
    const std::vector<Case> cases = {
        {"exact name", {"0x7f.0.0.1"}, 0, true},
        {"partial wildcard", {"0x*.0.0.1"}, 0, false},
        {"server offering TLS 1.1 at most", {"0x7f.0.0.1"}, TLS1_1_VERSION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawServerOptions options;
        options.tls = true;
        options.certificate_names = c.certificate_names;
        options.max_tls_version = c.max_tls_version;
        RawWsServer server(
            [](RawConnection& conn) {
                const std::string head = conn.read_head();
                // One script serves both clients: the WebSocket task asks for /ws, and other
                // requests get the empty 200 reply that the health call needs.
                if (head.starts_with("GET /ws ")) {
                    conn.accept_upgrade(head);
                    // Holds the connection open until the client leaves, so no "Disconnected"
                    // comes between "Connected" and "finished".
                    conn.wait_client_gone(30s);
                } else if (!head.empty()) {
                    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                }
            },
            options);

        test::Runtime runtime;
        auto task = start(runtime, server.ws_url("0x7f.0.0.1"), "t", quick_config(server.ca_pem()));
        if (c.accepted) {
            EXPECT_EQ(task.events.next(), "Connected");
        } else {
            // Refusal shows only as silence, so this waits out the full 300 ms.
            EXPECT_EQ(task.events.next(300ms), "timeout");
        }
        // The task ends before the REST call, so its retries cannot add to the count checked at
        // the end.
        task.commands.send(WsCommand{WsCommand::Stop{}});
        EXPECT_EQ(task.events.next(), "finished");

        test::RestRuntime rest;
        ApiClientOptions rest_options;
        // Same authority as for the WebSocket task, so a different outcome would come from the
        // client and not from its trust settings.
        rest_options.extra_trusted_roots_pem = server.ca_pem();
        const ApiClient api("https://0x7f.0.0.1:" + std::to_string(server.port()), std::nullopt,
                            rest_options);
        auto reply = rest.run(api.health());
        EXPECT_EQ(reply.has_value(), c.accepted) << (reply ? "" : test::describe(reply.error()));
        // One connection from each client when accepted, none when the handshake is refused.
        EXPECT_EQ(server.scripted(), c.accepted ? 2u : 0u);
    }
}

}  // namespace
}  // namespace hw
