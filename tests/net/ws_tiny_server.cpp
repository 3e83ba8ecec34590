/*
 * Runs a loopback WebSocket server on one thread of its own. A coroutine accepts connections and
 * starts another for each, which reads the upgrade request, applies the options and then logs what
 * arrives. Sessions, their outboxes and latest are touched on that thread only and need no lock,
 * while the log is shared with the test's thread under mutex and cv. Senders and setters post
 * their work to the server thread and return without waiting for it.
 */
#include "ws_tiny_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <thread>
#include <variant>

namespace hw::test {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Operations that use this yield their error code as the first tuple element instead of throwing,
// so a lost connection is handled as an ordinary branch.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One queued action for a connection. Only text and binary use data, and only close uses code.
struct Out {
    enum class Kind { text, binary, close, drop } kind;
    std::string data;
    std::optional<std::uint16_t> code;
};

struct Session : std::enable_shared_from_this<Session> {
    explicit Session(beast::tcp_stream stream) : ws(std::move(stream)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::deque<Out> outbox;
    // True while a write_loop runs for this session. A second loop would overlap writes, and Beast
    // allows one at a time.
    bool writing = false;
    // Set once a close or drop is taken from the outbox; whatever is queued behind it is not sent.
    bool closed = false;
};
}  // namespace

struct TinyWsServer::Impl {
    // Port 0 lets the system pick a free port, which port() reads back. The acceptor listens from
    // here on, so a client may connect before the thread runs.
    explicit Impl(Options o)
        : options(o), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    Options options;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> log;
    // Index of the first line next_log has not returned yet. The log only grows, so the index
    // stays valid.
    std::size_t read_pos = 0;
    std::shared_ptr<Session> latest;  // touched on the server thread only
    // Keeps each upgraded session, and with it the socket, alive after its serve coroutine has
    // returned.
    std::vector<std::shared_ptr<Session>> sessions;

    void note(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
        cv.notify_all();
    }

    // Each connection gets its own coroutine, so one that stalls does not hold up the next accept.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    // Suspends only the calling coroutine; the server thread goes on serving other connections.
    asio::awaitable<void> pause_for(std::chrono::steady_clock::duration d) {
        asio::steady_timer timer(io, d);
        co_await timer.async_wait(use_tuple);
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [read_ec, n] = co_await http::async_read(stream, buffer, request, use_tuple);
        if (read_ec) co_return;
        // A request without the header logs "upgrade " with nothing after the space.
        note("upgrade " + std::string(request[http::field::authorization]));
        if (options.never_answer_upgrade) {
            // The suspended coroutine still owns the stream, so the client sees an open connection
            // that stays silent.
            co_await pause_for(std::chrono::hours(1));
            co_return;
        }
        // Comes before the refusal check, so refused upgrades are delayed too, and a status set
        // during the wait still counts.
        if (options.upgrade_delay.count() > 0) co_await pause_for(options.upgrade_delay);
        if (options.refuse_status) {
            http::response<http::string_body> response{
                static_cast<http::status>(*options.refuse_status), request.version()};
            response.body() = "refused";
            // Sets Content-Length from the body, which tells the client where the reply ends.
            response.prepare_payload();
            co_await http::async_write(stream, response, use_tuple);
            stream.socket().shutdown(tcp::socket::shutdown_both);
            co_return;
        }
        auto session = std::make_shared<Session>(std::move(stream));
        // The request was already read from the socket, so it is passed in rather than read again.
        auto [accept_ec] = co_await session->ws.async_accept(request, use_tuple);
        if (accept_ec) co_return;
        sessions.push_back(session);
        latest = session;
        // Logged after latest is set, so a test that has seen "open" can send and reach this
        // session.
        note("open");
        // Beast handles control frames during reads, so here a client's close frame gets no answer
        // either. Sending still works.
        if (options.stop_reading) {
            co_await pause_for(std::chrono::hours(1));
            co_return;
        }
        for (;;) {
            beast::flat_buffer frame;
            auto [ec, size] = co_await session->ws.async_read(frame, use_tuple);
            // The closing handshake is complete and reason() holds the peer's code: 4000 logs
            // "close:4000", a frame without a code logs "close:none".
            if (ec == websocket::error::closed) {
                const auto code = session->ws.reason().code;
                note(code == websocket::close_code::none ? "close:none"
                                                         : "close:" + std::to_string(code));
                co_return;
            }
            // Any other end of the connection, including the server's own drop(), which aborts the
            // pending read.
            if (ec) {
                note("end");
                co_return;
            }
            if (!session->ws.got_text()) {
                note("binary");
                continue;
            }
            std::string text = beast::buffers_to_string(frame.data());
            note("text:" + text);
            // The option is read for each message, so set_answer_ping also affects connections
            // that are already open.
            if (text == "ping" && options.answer_ping) enqueue(session, {Out::Kind::text, "pong", {}});
        }
    }

    void enqueue(const std::shared_ptr<Session>& session, Out out) {
        // Nothing is sent, and nothing reported, when no connection was upgraded yet or this one
        // is closing.
        if (!session || session->closed) return;
        session->outbox.push_back(std::move(out));
        if (session->writing) return;
        // Set before the coroutine starts, so another call in the meantime cannot start a second
        // one.
        session->writing = true;
        asio::co_spawn(io, write_loop(session), asio::detached);
    }

    asio::awaitable<void> write_loop(std::shared_ptr<Session> session) {
        while (!session->outbox.empty() && !session->closed) {
            // Moved into the coroutine's frame because asio::buffer only refers to the bytes,
            // which must last until the write completes.
            Out out = std::move(session->outbox.front());
            session->outbox.pop_front();
            switch (out.kind) {
                case Out::Kind::text:
                case Out::Kind::binary: {
                    session->ws.text(out.kind == Out::Kind::text);
                    co_await session->ws.async_write(asio::buffer(out.data), use_tuple);
                    break;
                }
                case Out::Kind::close: {
                    session->closed = true;
                    websocket::close_reason reason;
                    if (out.code) reason.code = *out.code;
                    co_await session->ws.async_close(reason, use_tuple);
                    break;
                }
                case Out::Kind::drop: {
                    session->closed = true;
                    // Closes the socket without a close frame, so the client sees a lost
                    // connection.
                    beast::get_lowest_layer(session->ws).close();
                    break;
                }
            }
        }
        // Nothing suspends between the loop's last check and this line, so no item can slip in and
        // be left unsent.
        session->writing = false;
    }

    void post_out(Out out) {
        // latest is looked up when the work runs on the server thread, not when the caller posts
        // it.
        asio::post(io, [this, out = std::move(out)]() mutable { enqueue(latest, std::move(out)); });
    }
};

TinyWsServer::TinyWsServer(Options options) : impl_(std::make_unique<Impl>(options)) {
    // Spawned before the thread starts, since run() returns at once when it has no work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TinyWsServer::~TinyWsServer() {
    // Abandons pending waits, even hour-long ones. The join must follow before impl_ is destroyed,
    // because the thread uses it.
    impl_->io.stop();
    impl_->thread.join();
}

unsigned short TinyWsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TinyWsServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(port()) + "/ws";
}

std::string TinyWsServer::next_log(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->cv.wait_for(lock, limit, [&] { return impl_->read_pos < impl_->log.size(); })) {
        return "timeout";
    }
    return impl_->log[impl_->read_pos++];
}

bool TinyWsServer::wait_for(const std::string& line, std::chrono::milliseconds limit) {
    // One deadline covers all skipped lines, so a stream of other lines cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto got = next_log(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (got == line) return true;
        if (got == "timeout") return false;
    }
}

std::vector<std::string> TinyWsServer::log_snapshot() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

void TinyWsServer::send_text(std::string text) {
    impl_->post_out({Out::Kind::text, std::move(text), {}});
}
void TinyWsServer::send_binary(std::string bytes) {
    impl_->post_out({Out::Kind::binary, std::move(bytes), {}});
}
void TinyWsServer::send_close(std::optional<std::uint16_t> code) {
    impl_->post_out({Out::Kind::close, {}, code});
}
void TinyWsServer::drop() { impl_->post_out({Out::Kind::drop, {}, {}}); }

void TinyWsServer::set_answer_ping(bool on) {
    // Posted because the server thread reads options without a lock.
    asio::post(impl_->io, [impl = impl_.get(), on] { impl->options.answer_ping = on; });
}

void TinyWsServer::set_refuse_status(std::optional<unsigned> status) {
    // Applies to upgrades that reach the refusal check later; open connections are untouched.
    asio::post(impl_->io, [impl = impl_.get(), status] { impl->options.refuse_status = status; });
}

}  // namespace hw::test
