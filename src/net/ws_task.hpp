#pragma once
// The presence WebSocket task of one signed-in session: connects with the bearer token,
// forwards server messages to the core, sends the core's messages, keeps a text heartbeat
// and reconnects with back-off. It meets the core only through two channels.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <variant>

#include "async/channel.hpp"
#include "model/messages.hpp"

namespace hw {

// The task's timing. The core sets only the first two; the rest keep their defaults
// outside tests.
struct WsConfig {
    // Time without anything sent by the program after which the task sends "ping".
    std::chrono::milliseconds ping_interval = std::chrono::seconds(90);
    // Time after a "ping" within which "pong" must come; also bounds every send and every
    // closing handshake.
    std::chrono::milliseconds pong_timeout = std::chrono::seconds(20);
    // Limit of one whole connection attempt (resolve, TCP, TLS, upgrade).
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    // Real length of one millisecond of reconnect_delay.
    std::chrono::nanoseconds backoff_unit = std::chrono::milliseconds(1);
    // Uniform in [0, 1) for the back-off factor; empty: the task's own generator.
    std::function<double()> random;
    // PEM roots trusted for "wss" beside the system's store (a test server's own CA).
    std::string extra_trusted_roots_pem;
};

// Core to task.
struct WsCommand {
    struct Send {
        ClientMsg msg;
    };
    struct Pause {};
    struct Resume {};
    struct Reconnect {};
    struct Stop {};

    std::variant<Send, Pause, Resume, Reconnect, Stop> value;
};

// Task to core.
struct WsEvent {
    struct Message {
        ServerMsg msg;
    };
    struct Connected {};
    struct Disconnected {};
    struct Unauthorized {};
    struct UpdateRequired {};

    std::variant<Message, Connected, Disconnected, Unauthorized, UpdateRequired> value;
};

// The caller's ends of a started task. The task holds the only event sender, so the event
// channel finishes when the task ends; dropping the command sender stops the task.
struct WsChannels {
    Sender<WsCommand> commands;
    Receiver<WsEvent> events;
};

// Spawns the task on its own strand of executor; it is never joined.
WsChannels start_ws(boost::asio::any_io_executor executor, std::string url, std::string token,
                    WsConfig config);

}  // namespace hw
