#pragma once
// One WebSocket connection of the presence task, plain or TLS, behind a small interface so
// the task's loop does not depend on the stream type. Internal to net/.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/ws_url.hpp"

namespace boost::asio::ssl {
class context;
}

namespace hw::ws_detail {

// The largest message read: far more than the presence server sends (a 10,000-friend
// snapshot is a few MiB); a larger one ends the connection.
inline constexpr std::size_t ws_message_limit = 16 * 1024 * 1024;

struct WsFrame {
    enum class Kind { text, binary, close, ended };
    Kind kind = Kind::ended;
    bool too_large = false;                   // ended: a message went over ws_message_limit
    std::string text;                         // text frames only
    std::optional<std::uint16_t> close_code;  // close frames that carried one; reported as
                                              // soon as the frame is read
};

class WsConnection {
  public:
    virtual ~WsConnection() = default;

    // Starts reading the next frame unless one is under way or waits to be taken; the
    // connection's notifier is called when it has arrived.
    virtual void want_frame() = 0;
    virtual std::optional<WsFrame> take_frame() = 0;

    // Sends one text frame, waiting until it is written out; a send that does not finish
    // within limit drops the connection. False when it failed.
    virtual boost::asio::awaitable<bool> send_text(std::string text,
                                                   std::chrono::milliseconds limit) = 0;

    // Sends a close frame without status code in the background and returns at once; after
    // the peer's close frame it lets the client's answer go out instead. Either closing
    // handshake is bounded by limit. Nothing is reported afterwards.
    virtual void close_in_background(std::chrono::milliseconds limit) = 0;

    // Closes the socket without a close frame, unless it is closing already. Nothing is
    // reported afterwards.
    virtual void drop() = 0;
};

enum class ConnectFailure { unauthorized, other };

// Connects and upgrades within limit. All work runs on strand, where notifier is called
// for each arriving frame. tls (from tls_detail::make_client_context) is used for "wss"
// only and is never null then. A refusal counts as unauthorized by its status line alone.
boost::asio::awaitable<std::expected<std::shared_ptr<WsConnection>, ConnectFailure>> connect_ws(
    boost::asio::any_io_executor strand, const WsEndpoint& endpoint, std::string authorization,
    std::shared_ptr<boost::asio::ssl::context> tls, std::chrono::milliseconds limit,
    std::function<void()> notifier);

}  // namespace hw::ws_detail
