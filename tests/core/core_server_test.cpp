// The engine with its real REST client and WebSocket task against the test
// presence server on loopback (plain and TLS), and against a server that
// accepts connections but never answers.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core_fixture.hpp"
#include "net/ws_task.hpp"
#include "store/settings.hpp"
#include "test_server.hpp"
#include "wait_receiver.hpp"

namespace hw::testing_support {
namespace {

using namespace std::chrono_literals;

// The pointer leads into v.people, so it holds only while that view lives unchanged; it is null
// when the id is not listed.
const PersonView* person(const StateView& v, const std::string& id) {
    for (const auto& p : v.people) {
        if (p.user.id == id) return &p;
    }
    return nullptr;
}

// The parameter chooses TLS (true) or plain (false). Members go before the base class, so server_
// is already gone when ~CoreFixture sends its Shutdown.
class EndToEnd : public CoreFixture, public testing::WithParamInterface<bool> {
protected:
    // options() can run before any member exists because it is static and reads only the test
    // parameter. The friendship is made here, ahead of any connection, so bob is already a friend
    // when alice signs in.
    EndToEnd() : server_(options()) {
        alice_ = *server_.create_account("alice");
        bob_ = *server_.create_account("bob");
        server_.make_friends(alice_.id, bob_.id);
    }
    static test::TestServerOptions options() {
        test::TestServerOptions o;
        o.tls = GetParam();
        return o;
    }
    std::shared_ptr<ServerLink> link() {
        return real_server_link(io_.get_executor(), server_.ca_pem());
    }
    // Filled by position (server, username, user id, token), so this order must follow the
    // declaration of Session.
    Session alice_session() const {
        return {server_.url(), "alice", alice_.id, alice_.token};
    }

    test::TestServer server_;
    test::TestServer::Account alice_;
    test::TestServer::Account bob_;
};

TEST_P(EndToEnd, sign_in_share_presence_see_a_friend_and_sign_out) {
    start(std::nullopt, link());
    // Takes the two publishes of the signed-out start, so that the waits below look only at later
    // views.
    settle_start();
    store_session(alice_session());
    core_->send({CoreCommand::SignIn{alice_session()}});

    // Only the beginning of the message is pinned; "device-1" comes from test_settings().
    ASSERT_TRUE(server_.ws_wait_for_prefix(R"(text alice {"t":"hello","v":1,"deviceId":"device-1")"));
    // Both conditions must hold in one view: a view that is online without bob, or lists bob
    // before the connection is up, is passed over.
    StateView v = view_where([&](const StateView& v) {
        const PersonView* bob = person(v, bob_.id);
        return v.connection == ConnectionState::online && bob && bob->isFriend;
    }, "online with bob listed");
    EXPECT_EQ(person(v, bob_.id)->line, "Offline");
    EXPECT_EQ(v.me->id, alice_.id);

    // A foreground change goes out once its debounce has passed.
    detector_->send({ActivityEvent::Foreground{"code.exe", "Visual Studio Code", 7}});
    // The detector event is handled on a pool thread, and the saved recent app is the sign that it
    // has been. Moving the clock earlier could start the debounce at the later time, and the
    // update would not fall due.
    ASSERT_TRUE(eventually([&] { return !load_settings(dir_).recentApps.empty(); }));
    // Exactly the debounce time: an application counts once it has been in front for 3000 ms.
    clock_->advance_ms(3000);
    ASSERT_TRUE(server_.ws_wait_for(
        R"(text alice {"t":"update","state":"active","app":"VS Code","idleSeconds":0})"));

    // Bob comes online with his own client; his presence reaches the view.
    WsConfig config;
    config.extra_trusted_roots_pem = server_.ca_pem();
    auto bob_ws = start_ws(io_.get_executor(), server_.ws_url(), bob_.token, config);
    WaitReceiver<WsEvent> bob_events(std::move(bob_ws.events));
    // Bob's hello is held back until his client reports that it is connected.
    auto connected = bob_events.next();
    ASSERT_TRUE(connected && std::holds_alternative<WsEvent::Connected>(connected->value));
    ClientMsg::Hello hello;
    hello.deviceId = "bob-device";
    hello.app = "Krita";
    // 120 seconds come back below as "2m" in bob's line.
    hello.appSeconds = 120;
    bob_ws.commands.send({WsCommand::Send{{hello}}});
    v = view_where([&](const StateView& v) {
        const PersonView* bob = person(v, bob_.id);
        return bob && bob->presence.state == PresenceStatus::online;
    }, "bob online");
    EXPECT_EQ(person(v, bob_.id)->presence.app, "Krita");
    EXPECT_EQ(person(v, bob_.id)->line, "Krita \u00B7 2m");
    EXPECT_EQ(v.own.app, "VS Code");

    // Sign-out is checked from both sides: the server must get the bye and see the connection end,
    // and the core must publish a signed-out view with no people and have removed session.json.
    core_->send({CoreCommand::SignOut{}});
    ASSERT_TRUE(server_.ws_wait_for(R"(text alice {"t":"bye"})"));
    ASSERT_TRUE(server_.ws_wait_for("end alice"));
    v = view_where([](const StateView& v) { return !v.signedIn; }, "signed out");
    EXPECT_TRUE(v.people.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "session.json"));
    // Bob's client was started by the test and not by the core, so the test has to stop it.
    bob_ws.commands.send({WsCommand::Stop{}});
}

TEST_P(EndToEnd, refused_token_on_the_websocket_signs_out) {
    // Set before start(), so that the first connection attempt already meets the 401.
    server_.ws_refuse_upgrade(401);
    Session s = alice_session();
    store_session(s);
    start(s, link());
    const StateView v = view_where([](const StateView& v) { return !v.signedIn; }, "signed out");
    EXPECT_EQ(v.connection, ConnectionState::signedOut);
    // The whole list is compared, so the welcome page must be the one route recorded; a second
    // entry would not match. The wait allows for a route recorded after the signed-out view.
    EXPECT_TRUE(host_->wait_until([](const auto& r) {
        return r.dashboard_routes == std::vector<std::string>{"#/welcome"};
    }));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "session.json"));
}

TEST_P(EndToEnd, quit_says_bye_and_exits) {
    start(alice_session(), link());
    // Waiting for the hello makes sure the WebSocket is in use before Quit; otherwise there might
    // be no connection to carry the bye.
    ASSERT_TRUE(server_.ws_wait_for_prefix(R"(text alice {"t":"hello")"));
    core_->send({CoreCommand::Quit{}});
    ASSERT_TRUE(host_->wait_until([](const auto& r) { return !r.exit_requests.empty(); }));
    EXPECT_TRUE(server_.ws_wait_for(R"(text alice {"t":"bye"})"));
    EXPECT_TRUE(core_ended());
}

INSTANTIATE_TEST_SUITE_P(Transports, EndToEnd, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

// A listener that accepts connections and never says a word.
class SilentServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor.
    explicit SilentServer(boost::asio::io_context& io)
        : acceptor_(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

private:
    // Each accepted socket is kept in held_, since destroying it would close the connection and
    // the client would see an end instead of silence. The next accept starts only after the push,
    // so two handlers never touch held_ at once, even with three threads. An error ends the loop.
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
            if (ec) return;
            held_.push_back(std::move(s));
            accept();
        });
    }
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<boost::asio::ip::tcp::socket> held_;
};

class SilentServerStop : public CoreFixture, public testing::WithParamInterface<bool> {};

TEST_P(SilentServerStop, stopping_waits_at_most_500_ms_for_the_websocket) {
    const bool quit = GetParam();
    SilentServer silent(io_);
    start(session_of("ann", "tok", silent.url()), real_server_link(io_.get_executor()));
    settle_start();
    // Used by the Shutdown case alone. Quit carries no reply, so there the recorded exit request
    // marks the end of the wait.
    std::promise<void> reply;
    auto done = reply.get_future();
    const auto sent = std::chrono::steady_clock::now();
    if (quit) {
        core_->send({CoreCommand::Quit{}});
        ASSERT_TRUE(host_->wait_until([](const auto& r) { return !r.exit_requests.empty(); }));
    } else {
        core_->send({CoreCommand::Shutdown{std::move(reply)}});
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    }
    const auto waited = std::chrono::steady_clock::now() - sent;
    // The lower bound shows that the core did wait for the WebSocket task, with 50 ms of slack
    // below the 500 ms; the upper one leaves room for a slow machine.
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 5s);  // the connection attempt alone would take 10 s
    EXPECT_TRUE(core_ended());
    // With core_ empty the destructor sends no second Shutdown. Stopping io_ here, before `silent`
    // leaves scope, matters because its accept handler holds a pointer to it.
    core_.reset();
    io_.stop();  // the held sockets and the pending attempt go with the runtime
}

INSTANTIATE_TEST_SUITE_P(Commands, SilentServerStop, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "quit" : "shutdown"; });

}  // namespace
}  // namespace hw::testing_support
