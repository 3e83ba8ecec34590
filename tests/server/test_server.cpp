/*
 * Serves REST requests and WebSocket connections, plain or over TLS, from one background thread
 * while test code steers and inspects it from other threads. Each accepted socket gets its own
 * coroutine, which answers requests from a configured fault or from PresenceState until the client
 * leaves or upgrades to a WebSocket. Texts from WebSocket clients feed the same state, and the
 * pushes it returns go out to the users' open connections. Public calls reach the shared data by
 * posting a task to the server's thread and waiting for it; the log has its own mutex instead, so
 * that tests can block on it.
 */
#include "test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "presence_state.hpp"
#include "test_certs.hpp"

namespace hw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Completions yield the error code as the first tuple element instead of throwing, so a lost
// connection is an ordinary branch in the coroutines below.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::int64_t system_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Both texts are pasted in unescaped, so they must hold no quotes or backslashes. Example:
// not_found and "Not found" give {"error":{"code":"not_found","message":"Not found"}}.
std::string error_body(std::string_view code, std::string_view message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" +
           std::string(message) + R"("}})";
}

// An open presence connection, whatever its stream.
class WsPeer {
public:
    virtual ~WsPeer() = default;
    virtual void send_text(std::string text) = 0;
    virtual void send_binary(std::string bytes) = 0;
    virtual void close(std::optional<std::uint16_t> code) = 0;
    // Ends the TCP connection at once, with no close frame.
    virtual void drop() = 0;

    // Both names are filled in before the peer is listed, since pushes and test calls pick
    // connections by user_id.
    std::string user_id;
    std::string username;
};

}  // namespace

// The constructor sets tls, ca and port before the thread starts and nothing changes them later,
// so they are read without a lock. state belongs to the server's thread, like the fields marked
// below.
struct TestServer::Impl {
    // Declared first so that it goes last: the connections' coroutines die with it.
    asio::io_context io;
    TestServerOptions options;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::ssl::context> tls;
    std::string ca;
    PresenceState state;
    std::thread thread;
    unsigned short port = 0;
    // Counts TCP accepts, before any TLS handshake, so a client that rejects the certificate still
    // counts. Atomic because it is read without run_sync.
    std::atomic<std::size_t> accepted{0};

    // Touched on the server's thread only.
    std::vector<RecordedRequest> requests;
    // Keys are "METHOD /path" without the query, or "*" for every request. The first match wins.
    std::vector<std::pair<std::string, RestFault>> faults;
    std::optional<unsigned> refuse_status;
    bool answer_ping = true;
    bool stop_reading = false;
    std::chrono::milliseconds upgrade_delay{0};
    // Connections whose WebSocket handshake has finished. One user may have several.
    std::vector<std::shared_ptr<WsPeer>> peers;

    mutable std::mutex log_mutex;
    mutable std::condition_variable log_cv;
    std::vector<std::string> log;

    // state is built from options, so options must stay declared before it.
    explicit Impl(TestServerOptions opts)
        : options(std::move(opts)),
          state(options.now_ms ? options.now_ms : std::function<std::int64_t()>(system_now_ms)) {}

    // Runs f on the server's thread and blocks until it is done, so f may capture the caller's
    // locals by reference. Its result or exception comes back through the future. Called on the
    // server's thread itself, it would wait forever for a task that this same thread has to run.
    template <class F>
    auto run_sync(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    // Lines are only appended, so an index into the log stays valid. The lock is released before
    // the notification, so a woken waiter can take it straight away.
    void add_log(std::string line) {
        {
            std::lock_guard lock(log_mutex);
            log.push_back(std::move(line));
        }
        log_cv.notify_all();
    }

    // Each push goes to every connection of its user: two open connections give two sends and two
    // log lines, and none gives nothing. The line is logged when the text is queued, not when it
    // has been written.
    void deliver(const std::vector<Push>& pushes) {
        for (const auto& push : pushes) {
            for (const auto& peer : peers) {
                if (peer->user_id != push.user_id) continue;
                add_log("sent " + peer->username + " " + push.text);
                peer->send_text(push.text);
            }
        }
    }

    // An empty user_id selects every connection. The copied pointers also keep each peer alive
    // while f works on it.
    template <class F>
    void each_peer(const std::string& user_id, F f) {
        auto selected = peers;  // f may end a connection
        for (const auto& peer : selected) {
            if (user_id.empty() || peer->user_id == user_id) f(*peer);
        }
    }

    // The query is cut off first: GET with /a?x=1 looks for "GET /a". The result points into
    // faults, so it must be copied before a coroutine suspends, because a test may change the list
    // meanwhile.
    const RestFault* fault_for(std::string_view method, std::string_view target) const {
        const std::string_view path = target.substr(0, target.find('?'));
        const std::string route = std::string(method) + " " + std::string(path);
        for (const auto& [key, fault] : faults) {
            if (key == route || key == "*") return &fault;
        }
        return nullptr;
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve_tls(tcp::socket socket);
    template <class Stream>
    asio::awaitable<void> serve(Stream stream, std::string server_name);
    template <class Stream>
    asio::awaitable<bool> reply(Stream& stream, const http::request<http::string_body>& req,
                                const std::string& server_name);
    template <class Stream>
    asio::awaitable<void> upgrade(Stream stream, http::request<http::string_body> req);
};

namespace {

// One WebSocket connection with its queue of outgoing frames. A stream allows one write at a time,
// so senders only queue and a single write_all coroutine sends in order. The object must be owned
// by a shared_ptr, because the writer takes a share of it.
template <class Stream>
class WsSession final : public WsPeer, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    explicit WsSession(Stream stream) : ws(std::move(stream)) {}

    void send_text(std::string text) override { enqueue({Out::text, std::move(text), {}}); }
    void send_binary(std::string bytes) override { enqueue({Out::binary, std::move(bytes), {}}); }
    // Goes through the queue, so texts sent earlier leave before the close frame.
    void close(std::optional<std::uint16_t> code) override { enqueue({Out::close, {}, code}); }
    // Bypasses the queue. The pending read then fails, which lets upgrade run its cleanup.
    void drop() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    websocket::stream<Stream> ws;

private:
    struct Out {
        enum Kind { text, binary, close } kind;
        std::string data;
        std::optional<std::uint16_t> code;
    };

    // Runs on the server's thread, as queue_ and writing_ have no lock. writing_ is set before the
    // coroutine is spawned, so a second call made before it starts does not spawn another writer.
    void enqueue(Out out) {
        queue_.push_back(std::move(out));
        if (writing_) return;
        writing_ = true;
        asio::co_spawn(ws.get_executor(), write_all(this->shared_from_this()), asio::detached);
    }

    // self keeps the session alive until the writer ends, even after upgrade has let go of it. A
    // frame queued while another is being written is picked up by the next turn of the loop.
    static asio::awaitable<void> write_all(std::shared_ptr<WsSession> self) {
        while (!self->queue_.empty()) {
            // Moved into the coroutine's frame because async_write needs the bytes to stay put
            // until it completes.
            Out out = std::move(self->queue_.front());
            self->queue_.pop_front();
            beast::error_code ec;
            if (out.kind == Out::close) {
                websocket::close_reason reason;
                // Without a code the reason stays at its default, which sends a close frame with
                // no status.
                if (out.code) reason.code = *out.code;
                std::tie(ec) = co_await self->ws.async_close(reason, tuple_awaitable);
            } else {
                self->ws.text(out.kind == Out::text);
                std::tie(ec, std::ignore) =
                    co_await self->ws.async_write(asio::buffer(out.data), tuple_awaitable);
            }
            // Once a write fails the stream cannot carry the rest, so the waiting frames are
            // discarded.
            if (ec) {
                self->queue_.clear();
                break;
            }
        }
        // There is no suspension between finding the queue empty and this line, so no frame can
        // slip in and be left without a writer.
        self->writing_ = false;
    }

    std::deque<Out> queue_;
    bool writing_ = false;
};

}  // namespace

asio::awaitable<void> TestServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(tuple_awaitable);
        if (ec) co_return;
        ++accepted;
        if (tls) {
            asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
        } else {
            asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket)), std::string()),
                           asio::detached);
        }
    }
}

asio::awaitable<void> TestServer::Impl::serve_tls(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    // A client that connects but never finishes the handshake is cut off after 30 seconds. The
    // limit is lifted afterwards, because an idle connection may then wait any time for its next
    // request.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
    if (ec) co_return;
    beast::get_lowest_layer(stream).expires_never();
    // The host name the client asked for, or null if it sent none, which is recorded as an empty
    // string.
    const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    co_await serve(std::move(stream), std::string(name ? name : ""));
}

template <class Stream>
asio::awaitable<void> TestServer::Impl::serve(Stream stream, std::string server_name) {
    // Lives outside the loop because a read may take in bytes of the next request, which the next
    // turn must still find. The parser is new each time, as it handles a single message.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // 1 << 20 is 1,048,576 bytes. A larger body makes the read fail, and the connection ends
        // without a reply.
        parser.body_limit(1 << 20);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        if (ec) co_return;
        auto req = parser.release();
        if (websocket::is_upgrade(req)) {
            co_await upgrade(std::move(stream), std::move(req));
            co_return;
        }
        if (!co_await reply(stream, req, server_name)) co_return;
    }
}

// Answers one request and returns whether the connection may carry another. The request is
// recorded before faults are looked up, so dropped and faulted requests show in requests() too.
template <class Stream>
asio::awaitable<bool> TestServer::Impl::reply(Stream& stream,
                                              const http::request<http::string_body>& req,
                                              const std::string& server_name) {
    const std::string method(req.method_string());
    const std::string target(req.target());
    requests.push_back({method, target, std::string(req[http::field::authorization]),
                        std::string(req[http::field::content_type]), req.body(), server_name});
    const RestFault* found = fault_for(method, target);
    // A copy, because the delay and the writes below suspend, and a test may replace or clear the
    // faults meanwhile.
    const RestFault fault = found ? *found : RestFault{};
    if (fault.drop) {
        beast::get_lowest_layer(stream).close();
        co_return false;
    }

    http::response<http::string_body> res;
    res.version(11);
    // A fault with a status answers in place of the state, which then never sees the request. A
    // fault without one still applies its headers, delay or stall to the real answer.
    if (fault.status) {
        res.result(*fault.status);
        res.body() = fault.body;
        res.set(http::field::content_type, fault.content_type);
    } else {
        RestOutcome outcome = state.handle_rest(method, target,
                                                req[http::field::authorization], req.body());
        // Pushes are queued before the reply is written, so a client may see a push ahead of the
        // answer to the request that caused it. The closes come after, behind those pushes in each
        // connection's queue.
        deliver(outcome.pushes);
        for (const auto& id : outcome.disconnect) each_peer(id, [](WsPeer& p) { p.close(1000); });
        res.result(outcome.status);
        res.body() = std::move(outcome.body);
        if (!res.body().empty()) res.set(http::field::content_type, "application/json");
    }
    // Set after the content type, so a fault can override it.
    for (const auto& [name, value] : fault.headers) res.set(name, value);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();

    // Only this connection waits; the thread goes on serving the others. Any change to the state
    // has already happened.
    if (fault.delay.count() > 0) {
        asio::steady_timer timer(io, fault.delay);
        co_await timer.async_wait(tuple_awaitable);
    }
    // The header announces the full length but only part of the body follows: with 10 bytes and
    // stall_after 4, the client gets 4 and waits for 6 more. Reading and discarding then holds the
    // socket open until the client gives up.
    if (fault.stall_after) {
        std::ostringstream head;
        head << res.base();
        std::string bytes = head.str() + res.body().substr(0, *fault.stall_after);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
        char sink[256];
        while (!ec) {
            std::tie(ec, n) = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
        }
        co_return false;
    }
    auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
    co_return !ec && res.keep_alive();
}

// Carries a WebSocket connection from the upgrade request to its end. The delay comes before the
// checks, so a refusal set while it runs still applies.
template <class Stream>
asio::awaitable<void> TestServer::Impl::upgrade(Stream stream,
                                                http::request<http::string_body> req) {
    if (upgrade_delay.count() > 0) {
        asio::steady_timer timer(io, upgrade_delay);
        co_await timer.async_wait(tuple_awaitable);
    }
    // Captures by reference, which holds because each call is awaited inside this coroutine. The
    // connection is not kept alive: the callers return afterwards, and the stream is destroyed
    // with the frame.
    auto refuse = [&](unsigned status, std::string body) -> asio::awaitable<void> {
        add_log("refused " + std::to_string(status));
        http::response<http::string_body> res;
        res.version(11);
        res.result(status);
        res.set(http::field::content_type, "application/json");
        res.body() = std::move(body);
        res.keep_alive(false);
        res.prepare_payload();
        co_await http::async_write(stream, res, tuple_awaitable);
    };
    const std::string_view target = req.target();
    // Checked before path and token, so it turns away valid clients too.
    if (refuse_status) {
        co_await refuse(*refuse_status, error_body("refused", "Upgrade refused"));
        co_return;
    }
    if (target.substr(0, target.find('?')) != "/ws") {
        co_await refuse(404, error_body("not_found", "Not found"));
        co_return;
    }
    const auto user = state.user_for_authorization(req[http::field::authorization]);
    if (!user) {
        co_await refuse(401, error_body("unauthorized", "Please sign in again"));
        co_return;
    }

    // The WebSocket stream has its own timeouts, set below, and the TCP stream's timer must not
    // run alongside them.
    beast::get_lowest_layer(stream).expires_never();
    auto session = std::make_shared<WsSession<Stream>>(std::move(stream));
    session->user_id = *user;
    session->username = state.username_of(*user);
    // The opening and closing handshakes get 30 seconds. There is no idle limit and no keep-alive
    // ping, so a silent connection stays open.
    websocket::stream_base::timeout timeouts{std::chrono::seconds(30),
                                             websocket::stream_base::none(), false};
    session->ws.set_option(timeouts);
    session->ws.read_message_max(1 << 20);
    auto [ec] = co_await session->ws.async_accept(req, tuple_awaitable);
    if (ec) co_return;
    // Listed only once the handshake is done, so no push is written too early, and before
    // ws_opened, so that pushes to this user reach the new connection as well. Whoever sees the
    // "upgrade" line can count on the peer being listed, unless it has ended since.
    peers.push_back(session);
    add_log("upgrade " + session->username);
    deliver(state.ws_opened(*user));

    beast::flat_buffer buffer;
    for (;;) {
        // Looks at the flag every 20 ms. A read already waiting when the flag is set still handles
        // one more message, and while reading is stopped the client's leaving goes unnoticed.
        while (stop_reading) {
            asio::steady_timer timer(io, std::chrono::milliseconds(20));
            co_await timer.async_wait(tuple_awaitable);
        }
        auto [read_ec, n] = co_await session->ws.async_read(buffer, tuple_awaitable);
        if (read_ec) {
            // The client sent a close frame, logged as "closed NAME 1000", or "closed NAME none"
            // if it had no status. A connection lost without one logs only the "end" line below.
            if (read_ec == websocket::error::closed) {
                const auto code = session->ws.reason().code;
                add_log("closed " + session->username + " " +
                        (code == websocket::close_code::none ? std::string("none")
                                                              : std::to_string(code)));
            }
            break;
        }
        std::string data = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (!session->ws.got_text()) {
            add_log("binary " + session->username);
            continue;
        }
        add_log("text " + session->username + " " + data);
        // This is a text message, not a WebSocket ping frame, which Beast answers itself while
        // reading. It does not reach the state.
        if (data == "ping") {
            if (answer_ping) {
                add_log("sent " + session->username + " pong");
                session->send_text("pong");
            }
            continue;
        }
        deliver(state.ws_text(*user, data));
    }
    // Removed before the state hears of the end, so the resulting pushes go only to connections
    // still open.
    std::erase(peers, std::static_pointer_cast<WsPeer>(session));
    add_log("end " + session->username);
    deliver(state.ws_closed(*user));
}

// ---- public face ----

TestServer::TestServer(TestServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
    // Every step before the thread starts reports failure by throwing on the caller's thread,
    // while there is nothing to join yet. A taken port shows up this way at bind.
    Impl& impl = *impl_;
    if (impl.options.tls) {
        auto certs = make_test_certificates(impl.options.certificate_names);
        if (!certs) throw std::runtime_error("test certificates: " + certs.error());
        impl.ca = certs->ca_pem;
        impl.tls.emplace(asio::ssl::context::tls_server);
        // Leaves TLS 1.2 and later.
        impl.tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                              asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        impl.tls->use_certificate_chain(asio::buffer(certs->server_cert_pem));
        impl.tls->use_private_key(asio::buffer(certs->server_key_pem), asio::ssl::context::pem);
    }
    impl.acceptor.emplace(impl.io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl.options.port);
    impl.acceptor->open(endpoint.protocol());
    impl.acceptor->set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor->bind(endpoint);
    impl.acceptor->listen();
    // With port 0 the system picks one, so the real number has to be read back.
    impl.port = impl.acceptor->local_endpoint().port();
    // Queued before run() is called, since run() returns at once when there is no work.
    asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
    impl.thread = std::thread([&impl] { impl.io.run(); });
}

// The teardown is posted because acceptor and peers belong to the server's thread. Stopping leaves
// coroutines suspended; they are destroyed along with io. No other call may be in progress,
// because a task posted after the stop would not run and its caller would wait forever.
TestServer::~TestServer() {
    Impl& impl = *impl_;
    asio::post(impl.io, [&impl] {
        beast::error_code ignored;
        impl.acceptor->close(ignored);
        for (const auto& peer : impl.peers) peer->drop();
        impl.peers.clear();
        impl.io.stop();
    });
    impl.thread.join();
}

unsigned short TestServer::port() const { return impl_->port; }

std::string TestServer::url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string TestServer::ws_url() const {
    return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
           "/ws";
}

// Empty when the server runs without TLS.
std::string TestServer::ca_pem() const { return impl_->ca; }

std::optional<TestServer::Account> TestServer::create_account(const std::string& username,
                                                              const std::string& password_hash) {
    return impl_->run_sync([&]() -> std::optional<Account> {
        auto a = impl_->state.create_account(username, password_hash);
        if (!a) return std::nullopt;
        return Account{a->id, a->username, a->token, a->recovery_code};
    });
}

std::optional<std::string> TestServer::user_id(const std::string& username) const {
    return impl_->run_sync([&] { return impl_->state.user_id(username); });
}

std::optional<std::string> TestServer::issue_token(const std::string& user_id) {
    return impl_->run_sync([&] { return impl_->state.issue_token(user_id); });
}

void TestServer::make_friends(const std::string& a, const std::string& b) {
    // The change and its pushes share one task, so no other handler runs between them.
    impl_->run_sync([&] { impl_->deliver(impl_->state.make_friends(a, b)); });
}

std::string TestServer::password_hash_of(const std::string& user_id) const {
    return impl_->run_sync([&] { return impl_->state.password_hash_of(user_id); });
}

std::string TestServer::recovery_code_of(const std::string& user_id) const {
    return impl_->run_sync([&] { return impl_->state.recovery_code_of(user_id); });
}

std::vector<RecordedRequest> TestServer::requests() const {
    return impl_->run_sync([&] { return impl_->requests; });
}

void TestServer::clear_requests() {
    impl_->run_sync([&] { impl_->requests.clear(); });
}

std::size_t TestServer::connections_accepted() const { return impl_->accepted.load(); }

// Replaces the route's earlier fault and goes to the end of the list. As the first match wins, a
// "*" set before "GET /a" also covers GET /a.
void TestServer::set_fault(const std::string& route, RestFault fault) {
    impl_->run_sync([&] {
        std::erase_if(impl_->faults, [&](const auto& f) { return f.first == route; });
        impl_->faults.emplace_back(route, std::move(fault));
    });
}

void TestServer::clear_faults() {
    impl_->run_sync([&] { impl_->faults.clear(); });
}

void TestServer::ws_refuse_upgrade(std::optional<unsigned> status) {
    impl_->run_sync([&] { impl_->refuse_status = status; });
}

void TestServer::ws_answer_ping(bool on) {
    impl_->run_sync([&] { impl_->answer_ping = on; });
}

void TestServer::ws_stop_reading(bool on) {
    impl_->run_sync([&] { impl_->stop_reading = on; });
}

// An upgrade that is already waiting keeps its old delay.
void TestServer::ws_upgrade_delay(std::chrono::milliseconds delay) {
    impl_->run_sync([&] { impl_->upgrade_delay = delay; });
}

void TestServer::ws_send_text(const std::string& text, const std::string& user_id) {
    impl_->run_sync([&] {
        impl_->each_peer(user_id, [&](WsPeer& p) {
            impl_->add_log("sent " + p.username + " " + text);
            p.send_text(text);
        });
    });
}

// Unlike texts, binary messages leave no line in the log to wait for.
void TestServer::ws_send_binary(const std::string& bytes, const std::string& user_id) {
    impl_->run_sync([&] { impl_->each_peer(user_id, [&](WsPeer& p) { p.send_binary(bytes); }); });
}

void TestServer::ws_send_error(const std::string& code, const std::string& user_id) {
    ws_send_text(R"({"t":"error","code":")" + code + R"("})", user_id);
}

// Returns once the close is queued. The connection stays counted until its read loop ends, which
// ws_wait_connections can wait for.
void TestServer::ws_close(std::optional<std::uint16_t> code, const std::string& user_id) {
    impl_->run_sync([&] { impl_->each_peer(user_id, [&](WsPeer& p) { p.close(code); }); });
}

void TestServer::ws_drop(const std::string& user_id) {
    impl_->run_sync([&] { impl_->each_peer(user_id, [&](WsPeer& p) { p.drop(); }); });
}

std::size_t TestServer::ws_connection_count(const std::string& user_id) const {
    return impl_->run_sync([&] {
        std::size_t n = 0;
        for (const auto& peer : impl_->peers) n += user_id.empty() || peer->user_id == user_id;
        return n;
    });
}

std::vector<std::string> TestServer::ws_log() const {
    std::lock_guard lock(impl_->log_mutex);
    return impl_->log;
}

namespace {
// Checks the lines already present as well as new ones, so a line logged before the call is not
// missed. The index counts from the start of the log: after a match at 5, pass 6 to look for the
// next one. Gives nullopt if the limit passes.
template <class Match>
std::optional<std::size_t> wait_log(const TestServer::Impl& impl, std::size_t from,
                                    std::chrono::milliseconds limit, Match match) {
    std::unique_lock lock(impl.log_mutex);
    std::optional<std::size_t> found;
    impl.log_cv.wait_for(lock, limit, [&] {
        for (std::size_t i = from; i < impl.log.size(); ++i) {
            if (match(impl.log[i])) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}
}  // namespace

std::optional<std::size_t> TestServer::ws_wait_for(const std::string& line, std::size_t from,
                                                   std::chrono::milliseconds limit) const {
    return wait_log(*impl_, from, limit, [&](const std::string& l) { return l == line; });
}

std::optional<std::size_t> TestServer::ws_wait_for_prefix(const std::string& prefix,
                                                          std::size_t from,
                                                          std::chrono::milliseconds limit) const {
    return wait_log(*impl_, from, limit,
                    [&](const std::string& l) { return l.starts_with(prefix); });
}

// Polls every 5 ms, as changes to peers signal no condition variable. The count is compared before
// the deadline, so a limit of zero still checks once. The match is exact, and a count that holds
// only between two polls can be missed.
bool TestServer::ws_wait_connections(std::size_t count, const std::string& user_id,
                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ws_connection_count(user_id) == count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace hw::test
