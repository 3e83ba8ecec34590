/*
 * Opens a WebSocket over TCP or TLS and then hands out its frames one at a time. connect_ws builds
 * a Connection and connect_stream takes it through resolving, connecting, the TLS handshake and
 * the upgrade, all under one Watchdog deadline. Afterwards the owner calls want_frame, is told
 * through the notifier, and collects the result with take_frame before asking again. The
 * connection's flags have no lock, so its methods rely on being called on the strand its handlers
 * run on.
 */
#include "net/ws_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <utility>

#include "model/secret_wipe.hpp"
#include "net/client_tls.hpp"
#include "net/upgrade_reply_filter.hpp"

namespace hw::ws_detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Operations return their error code as the first tuple element instead of throwing, which lets
// each step below test it in place.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = websocket::stream<UpgradeReplyFilter<beast::tcp_stream>>;
using TlsStream = websocket::stream<UpgradeReplyFilter<beast::ssl_stream<beast::tcp_stream>>>;

// Holds at most one undelivered frame and runs at most one read. A pending read or closing
// handshake owns a shared pointer to the connection, so it may outlive its owner's reference;
// timers hold weak pointers only.
template <class Stream>
class Connection final : public WsConnection,
                         public std::enable_shared_from_this<Connection<Stream>> {
  public:
    template <class... NextLayerArgs>
    Connection(asio::any_io_executor strand, std::function<void()> notifier,
               std::shared_ptr<ssl::context> tls, NextLayerArgs&&... args)
        : strand_(strand),
          tls_(std::move(tls)),
          ws_(std::forward<NextLayerArgs>(args)...),
          write_timer_(strand),
          close_timer_(strand),
          notifier_(std::move(notifier)) {}

    Stream& stream() { return ws_; }

    // Does nothing while a read runs, while a frame still waits in frame_, or once the stream has
    // ended or been given up. Repeated calls are therefore harmless, but a frame must be taken
    // before the next read can start.
    void want_frame() override {
        if (reading_ || frame_ || finished_ || detached_) return;
        reading_ = true;
        ws_.async_read(buffer_,
                       asio::bind_executor(
                           strand_, [self = this->shared_from_this()](
                                        beast::error_code ec, std::size_t) { self->on_read(ec); }));
    }

    std::optional<WsFrame> take_frame() override { return std::exchange(frame_, std::nullopt); }

    // Returns false if the connection is closing, the write fails or the limit passes. The text
    // lives in the coroutine's frame, so the buffer stays valid until the write ends. Beast
    // permits one message write at a time, so a caller must await one send before starting the
    // next.
    asio::awaitable<bool> send_text(std::string text, std::chrono::milliseconds limit) override {
        if (detached_ || finished_) co_return false;
        auto keep = this->shared_from_this();
        arm(write_timer_, limit);
        ws_.text(true);
        auto [ec, written] = co_await ws_.async_write(asio::buffer(text), use_tuple);
        (void)written;
        write_timer_.cancel();
        // When the limit closed the socket, the timer's handler has set detached_, so that send
        // counts as failed whatever the write returned.
        co_return !ec && !detached_;
    }

    // Returns at once; the handshake goes on under the limit, and no further frame is reported. A
    // second call does nothing.
    void close_in_background(std::chrono::milliseconds limit) override {
        if (detached_) return;
        detached_ = true;
        // This test has to come before the one for finished_, which is also set by then: closing
        // the socket here would cut off the reply to the peer. The running read ends in on_read,
        // which closes the socket, or the timer does.
        if (peer_closed_ && reading_) {  // the client is answering the peer's close frame
            arm(close_timer_, limit);
            return;
        }
        if (finished_) {  // the peer's close or a failure already ended the stream
            close_socket();
            return;
        }
        arm(close_timer_, limit);
        ws_.async_close(
            websocket::close_reason{},
            asio::bind_executor(strand_, [self = this->shared_from_this()](beast::error_code) {
                // The handshake's outcome makes no difference: the socket is closed either way,
                // which also stops close_timer_.
                self->close_socket();
            }));
    }

    void drop() override {
        if (detached_) return;  // closing already, under its own limit
        detached_ = true;
        close_socket();
    }

    // Reports a close frame as soon as it arrives: the closing handshake that follows may
    // fail or never end, and neither must hide the frame's code.
    void watch_close_frames() {
        // Beast calls this from inside a running read, so reading_ is still true here. The raw
        // this is sound because the callback is stored in ws_, a member of the same object.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close || peer_closed_ || finished_) return;
            peer_closed_ = true;
            finished_ = true;
            if (detached_) return;
            WsFrame frame;
            frame.kind = WsFrame::Kind::close;
            // A close frame may carry no code, in which case close_code is left as WsFrame
            // initialises it.
            if (ws_.reason().code != websocket::close_code::none) {
                frame.close_code = ws_.reason().code;
            }
            // The slot is free: want_frame starts a read only when frame_ is empty.
            frame_ = std::move(frame);
            notifier_();
        });
    }

  private:
    // Turns the end of a read into one frame and wakes the owner. It does not start the next read,
    // so an owner that stops asking also stops the flow of messages.
    void on_read(beast::error_code ec) {
        reading_ = false;
        if (peer_closed_) {  // reported already; the closing handshake is over
            close_socket();
            return;
        }
        WsFrame frame;
        if (!ec) {
            if (ws_.got_text()) {
                frame.kind = WsFrame::Kind::text;
                frame.text = beast::buffers_to_string(buffer_.data());
            } else {
                frame.kind = WsFrame::Kind::binary;
            }
            // The next read appends to buffer_, so a message left in it would show up again at the
            // front of the following one. Binary messages are dropped here and only their kind is
            // reported.
            buffer_.consume(buffer_.size());
        } else if (ec == websocket::error::closed) {
            finished_ = true;
            frame.kind = WsFrame::Kind::close;
            if (ws_.reason().code != websocket::close_code::none) {
                frame.close_code = ws_.reason().code;
            }
        } else {
            finished_ = true;
            frame.kind = WsFrame::Kind::ended;
            // Set when the message exceeded the limit given to read_message_max, so that the owner
            // can tell this from a lost connection.
            frame.too_large = ec == websocket::error::message_too_big;
        }
        // The read's result is discarded once closing has begun, so the notifier is not called for
        // a connection its owner has let go.
        if (detached_) return;
        frame_ = std::move(frame);
        notifier_();
    }

    // A send or closing handshake still running at the limit loses the connection.
    void arm(asio::steady_timer& timer, std::chrono::milliseconds limit) {
        // Setting a new expiry cancels an earlier wait on the same timer, whose handler then gets
        // an error and returns.
        timer.expires_after(limit);
        timer.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) {
                self->detached_ = true;
                self->close_socket();
            }
        });
    }

    // Closing the lowest layer makes pending operations finish with an error, and their handlers
    // then release their shared pointers. Cancelling the timers ends any armed limit.
    void close_socket() {
        write_timer_.cancel();
        close_timer_.cancel();
        beast::get_lowest_layer(ws_).close();
    }

    asio::any_io_executor strand_;
    // Members are destroyed in reverse order, so this must stay declared above ws_.
    std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
    Stream ws_;
    beast::flat_buffer buffer_;
    asio::steady_timer write_timer_;
    asio::steady_timer close_timer_;
    std::function<void()> notifier_;
    std::optional<WsFrame> frame_;
    bool reading_ = false;
    bool finished_ = false;  // a close frame, the end or an error was read
    bool peer_closed_ = false;  // the peer's close frame arrived
    bool detached_ = false;  // closing or dropped: nothing more to report
};

// Bounds a whole attempt: at the deadline it cancels the resolver and closes the socket,
// and every step checks it afterwards.
struct Watchdog {
    explicit Watchdog(asio::any_io_executor strand) : resolver(strand), timer(strand) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    bool expired = false;
};

using ConnectResult = std::expected<std::shared_ptr<WsConnection>, ConnectFailure>;

// Each step returns early on an error or an expired deadline. Every failure is
// ConnectFailure::other except an upgrade answered with 401. On success the connection has not
// begun reading; the owner's first want_frame does that.
template <class Stream>
asio::awaitable<ConnectResult> connect_stream(asio::any_io_executor strand,
                                              std::shared_ptr<Connection<Stream>> conn,
                                              const WsEndpoint& endpoint, std::string authorization,
                                              std::chrono::milliseconds limit) {
    const auto failed = std::unexpected(ConnectFailure::other);
    auto watch = std::make_shared<Watchdog>(strand);
    watch->timer.expires_after(limit);
    // The handler holds weak pointers, so a finished attempt is not kept alive by its timer and a
    // late expiry finds nothing to act on.
    watch->timer.async_wait(
        [weak = std::weak_ptr<Watchdog>(watch),
         weak_conn = std::weak_ptr<Connection<Stream>>(conn)](beast::error_code ec) {
            auto w = weak.lock();
            if (ec || !w) return;
            w->expired = true;
            w->resolver.cancel();
            if (auto c = weak_conn.lock()) c->drop();
        });

    auto [resolve_ec, results] =
        co_await watch->resolver.async_resolve(endpoint.host, endpoint.port, use_tuple);
    // The flag is tested besides the error because a step may have completed successfully just
    // before the deadline, with nothing left to cancel. Without the test the attempt would carry
    // on with no timer running.
    if (resolve_ec || watch->expired) co_return failed;

    auto& ws = conn->stream();
    auto [connect_ec, peer] =
        co_await beast::get_lowest_layer(ws).async_connect(results, use_tuple);
    (void)peer;
    if (connect_ec || watch->expired) co_return failed;

    if constexpr (std::is_same_v<Stream, TlsStream>) {
        // Two layers down: the WebSocket stream sits on the reply filter, and the filter on the
        // TLS stream. The settings for the host have to be in place before the handshake starts.
        auto& tls = ws.next_layer().next_layer();
        if (!tls_detail::prepare_connection(tls.native_handle(), endpoint.host,
                                            endpoint.host_is_address)) {
            co_return failed;
        }
        auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
        if (tls_ec || watch->expired) co_return failed;
    }

    // Beast's handshake and idle timeouts and its keep-alive pings are all off. The watchdog
    // bounds the upgrade, and the connection's own timers bound sends and closing.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    ws.read_message_max(ws_message_limit);
    // The client's upgrade request keeps its own copy of the header until the upgrade is
    // over; the stream layer under the client overwrites that copy once it is written out.
    // Not const: Beast moves the decorator and never destroys the moved-from one, so a
    // const capture would be copied and its count would never drop.
    std::shared_ptr<const std::string> header(
        new std::string(std::move(authorization)), [](const std::string* text) {
            wipe_secret(*const_cast<std::string*>(text));
            delete text;
        });
    ws.set_option(websocket::stream_base::decorator(
        [header](websocket::request_type& request) {
            request.set(beast::http::field::authorization, *header);
        }));
    // Must come before the handshake, because the filter looks for the text in the writes as they
    // pass. The shared pointer also keeps the text alive until the filter lets go of it.
    ws.next_layer().wipe_once_sent(header);
    websocket::response_type response;
    auto [upgrade_ec] =
        co_await ws.async_handshake(response, endpoint.host_header, endpoint.target, use_tuple);
    watch->timer.cancel();
    if (watch->expired) co_return failed;
    if (upgrade_ec) {
        conn->drop();
        // The status comes from the filter's parser, which keeps it after the socket is closed.
        // For any status but 101 that parser ends the read at the status line, so response is not
        // relied on.
        if (ws.next_layer().status() == 401) co_return std::unexpected(ConnectFailure::unauthorized);
        co_return failed;
    }
    // Installed before the connection is handed out, so no read can meet a close frame without it.
    conn->watch_close_frames();
    co_return conn;
}

}  // namespace

// endpoint is held by reference across suspensions, so the caller must keep it alive until the
// result arrives. tls must not be null when endpoint.tls is set; a plain connection ignores it.
asio::awaitable<ConnectResult> connect_ws(asio::any_io_executor strand, const WsEndpoint& endpoint,
                                          std::string authorization,
                                          std::shared_ptr<ssl::context> tls,
                                          std::chrono::milliseconds limit,
                                          std::function<void()> notifier) {
    if (endpoint.tls) {
        // Refers to the context itself rather than to the pointer, so it stays valid when
        // ownership moves into the connection.
        auto& context = *tls;
        auto conn = std::make_shared<Connection<TlsStream>>(strand, std::move(notifier),
                                                            std::move(tls), strand, context);
        auto result =
            co_await connect_stream(strand, conn, endpoint, std::move(authorization), limit);
        // Covers the early returns that leave the socket open. After a refused upgrade or an
        // expired deadline the connection is already detached and this does nothing.
        if (!result) conn->drop();
        co_return result;
    }
    auto conn =
        std::make_shared<Connection<PlainStream>>(strand, std::move(notifier), nullptr, strand);
    auto result = co_await connect_stream(strand, conn, endpoint, std::move(authorization), limit);
    if (!result) conn->drop();
    co_return result;
}

}  // namespace hw::ws_detail
