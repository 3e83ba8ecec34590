#include "net/ws_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <random>

#include "async/wakeup.hpp"
#include "model/record.hpp"
#include "net/client_tls.hpp"
#include "net/ws_backoff.hpp"
#include "net/ws_connection.hpp"
#include "net/http_text.hpp"
#include "net/ws_url.hpp"
#include "store/secret_memory.hpp"

namespace hw {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using ws_detail::WsConnection;
using ws_detail::WsFrame;

// One diagnostic line on standard error, written whole.
void report_line(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

class WsTask {
  public:
    WsTask(asio::any_io_executor strand, std::string url, std::string token, WsConfig config,
           Receiver<WsCommand> commands, Sender<WsEvent> events)
        : strand_(strand),
          wakeup_(strand),
          url_(std::move(url)),
          token_(std::move(token)),
          config_(std::move(config)),
          commands_(std::move(commands)),
          events_(std::move(events)) {
        commands_.set_waker(wakeup_.notifier());
        if (!config_.random) {
            config_.random = [engine = std::mt19937_64(std::random_device{}())]() mutable {
                return static_cast<double>(engine() >> 11) * 0x1.0p-53;
            };
        }
    }

    ~WsTask() { wipe_secret(token_); }
    WsTask(const WsTask&) = delete;
    WsTask& operator=(const WsTask&) = delete;

    asio::awaitable<void> run() {
        State state = State::connecting;
        while (state != State::ended) {
            switch (state) {
                case State::connecting:
                    state = co_await attempt();
                    break;
                case State::waiting:
                    state = co_await back_off();
                    break;
                case State::paused:
                    state = co_await stay_paused();
                    break;
                case State::ended:
                    break;
            }
        }
    }

  private:
    enum class State { connecting, waiting, paused, ended };

    void emit(WsEvent::Message message) { events_.send(WsEvent{std::move(message)}); }
    template <class E>
    void emit(E event) {
        events_.send(WsEvent{event});
    }

    // The next command, nullopt while none is queued; a closed channel reads as Stop.
    std::optional<WsCommand> next_command() {
        if (auto command = commands_.try_receive()) return command;
        if (commands_.finished()) return WsCommand{WsCommand::Stop{}};
        return std::nullopt;
    }

    asio::awaitable<State> attempt() {
        was_connected_ = false;
        auto endpoint = ws_endpoint(url_);
        if (!endpoint) co_return State::waiting;
        std::string authorization = "Bearer " + token_;
        SecretWipe wipe_authorization(authorization);
        if (!is_header_value(authorization)) co_return State::waiting;
        if (endpoint->tls && !tls_) {
            auto context = tls_detail::make_client_context(config_.extra_trusted_roots_pem);
            if (!context) co_return State::waiting;
            tls_ = *context;
        }
        auto connection = co_await ws_detail::connect_ws(
            strand_, *endpoint, std::move(authorization), tls_, config_.connect_timeout,
            wakeup_.notifier());
        if (!connection) {
            if (connection.error() == ws_detail::ConnectFailure::unauthorized) {
                emit(WsEvent::Unauthorized{});
                co_return State::ended;
            }
            co_return State::waiting;
        }
        attempts_ = 0;
        was_connected_ = true;
        emit(WsEvent::Connected{});
        connection_ = std::move(*connection);
        const State next = co_await stay_connected();
        connection_.reset();
        co_return next;
    }

    asio::awaitable<State> back_off() {
        if (was_connected_) emit(WsEvent::Disconnected{});
        const auto delay = reconnect_delay(attempts_, config_.random());
        if (attempts_ != std::numeric_limits<std::uint32_t>::max()) ++attempts_;
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 delay.count() * config_.backoff_unit);
        for (;;) {
            if (auto command = next_command()) {
                auto next = std::visit(
                    Overloaded{
                        [](const WsCommand::Send&) { return std::optional<State>(); },
                        [](const WsCommand::Pause&) { return std::optional(State::paused); },
                        [](const WsCommand::Resume&) { return std::optional(State::connecting); },
                        [](const WsCommand::Reconnect&) {
                            return std::optional(State::connecting);
                        },
                        [](const WsCommand::Stop&) { return std::optional(State::ended); },
                    },
                    command->value);
                if (next) co_return *next;
                continue;
            }
            const auto now = Clock::now();
            if (now >= deadline) co_return State::connecting;
            co_await wakeup_.wait(deadline - now);
        }
    }

    asio::awaitable<State> stay_paused() {
        for (;;) {
            auto command = next_command();
            if (!command) {
                co_await wakeup_.wait();
                continue;
            }
            if (std::holds_alternative<WsCommand::Resume>(command->value)) {
                co_return State::connecting;
            }
            if (std::holds_alternative<WsCommand::Stop>(command->value)) co_return State::ended;
            // Pause and Reconnect change nothing; a message is dropped.
        }
    }

    // What one turn of the connected loop decided.
    enum class Turn { nothing, go_on, lost, update_required, leave };

    asio::awaitable<State> stay_connected() {
        WsConnection& connection = *connection_;
        last_activity_ = Clock::now();
        ping_deadline_.reset();
        leave_to_ = State::ended;
        connection.want_frame();
        unsigned first_check = 0;
        for (;;) {
            Turn turn = Turn::nothing;
            // Starting at a different source each turn keeps a busy one from starving others.
            for (unsigned i = 0; i < 3 && turn == Turn::nothing; ++i) {
                const unsigned source = (first_check + i) % 3;
                if (source == 0) {
                    turn = co_await check_heartbeat();
                } else if (source == 1) {
                    turn = check_frame();
                } else {
                    turn = co_await check_command();
                }
            }
            first_check = (first_check + 1) % 3;
            // A send fails once the peer's close frame is in; that frame, if not taken
            // yet, says why the connection ended.
            if (turn == Turn::lost) turn = close_frame_or(turn);
            if (turn == Turn::nothing) {
                const auto now = Clock::now();
                const auto deadline = heartbeat_deadline();
                if (deadline > now) co_await wakeup_.wait(deadline - now);
                continue;
            }
            switch (turn) {
                case Turn::nothing:
                case Turn::go_on:
                    continue;
                case Turn::lost:
                    connection.drop();
                    co_return State::waiting;
                case Turn::update_required:
                    connection.drop();
                    emit(WsEvent::UpdateRequired{});
                    co_return State::ended;
                case Turn::leave:
                    co_return leave_to_;
            }
        }
    }

    Clock::time_point heartbeat_deadline() const {
        return ping_deadline_ ? *ping_deadline_ : last_activity_ + config_.ping_interval;
    }

    asio::awaitable<Turn> check_heartbeat() {
        WsConnection& connection = *connection_;
        if (Clock::now() < heartbeat_deadline()) co_return Turn::nothing;
        if (ping_deadline_) co_return Turn::lost;  // no "pong" in time
        if (!co_await connection.send_text("ping", config_.pong_timeout)) co_return Turn::lost;
        last_activity_ = Clock::now();
        ping_deadline_ = last_activity_ + config_.pong_timeout;
        co_return Turn::go_on;
    }

    Turn close_frame_or(Turn otherwise) {
        auto frame = connection_->take_frame();
        return frame && frame->kind == WsFrame::Kind::close ? on_close_frame(*frame) : otherwise;
    }

    Turn on_close_frame(const WsFrame& frame) {
        // The client's answer to the close frame goes out under the same limit as our own
        // close; the task does not wait for it.
        connection_->close_in_background(config_.pong_timeout);
        return frame.close_code == 4000 ? Turn::update_required : Turn::lost;
    }

    Turn check_frame() {
        WsConnection& connection = *connection_;
        auto frame = connection.take_frame();
        if (!frame) return Turn::nothing;
        switch (frame->kind) {
            case WsFrame::Kind::text:
                break;
            case WsFrame::Kind::binary:
                connection.want_frame();
                return Turn::go_on;
            case WsFrame::Kind::close:
                return on_close_frame(*frame);
            case WsFrame::Kind::ended:
                if (frame->too_large) {
                    report_line("[net] presence message too large (over " +
                                std::to_string(ws_detail::ws_message_limit) +
                                " bytes); connection dropped");
                }
                return Turn::lost;
        }
        connection.want_frame();
        if (frame->text == "pong") {
            ping_deadline_.reset();
            return Turn::go_on;
        }
        auto message = read_json<ServerMsg>(frame->text);
        if (!message) return Turn::go_on;  // unreadable: dropped without a trace
        if (auto* error = std::get_if<ServerMsg::Error>(&message->msg);
            error && error->code == "upgrade_required") {
            return Turn::update_required;
        }
        emit(WsEvent::Message{std::move(*message)});
        return Turn::go_on;
    }

    asio::awaitable<Turn> check_command() {
        WsConnection& connection = *connection_;
        auto command = next_command();
        if (!command) co_return Turn::nothing;
        if (auto* send = std::get_if<WsCommand::Send>(&command->value)) {
            if (!co_await connection.send_text(to_json(send->msg), config_.pong_timeout)) {
                co_return Turn::lost;
            }
            last_activity_ = Clock::now();
            co_return Turn::go_on;
        }
        if (std::holds_alternative<WsCommand::Pause>(command->value)) {
            // Failures of the bye and the close frame are of no interest any more.
            co_await connection.send_text(to_json(ClientMsg{ClientMsg::Bye{}}),
                                          config_.pong_timeout);
            connection.close_in_background(config_.pong_timeout);
            emit(WsEvent::Disconnected{});
            leave_to_ = State::paused;
            co_return Turn::leave;
        }
        connection.close_in_background(config_.pong_timeout);
        if (std::holds_alternative<WsCommand::Stop>(command->value)) {
            leave_to_ = State::ended;
        } else {  // Resume or Reconnect: connect again at once, without back-off
            emit(WsEvent::Disconnected{});
            leave_to_ = State::connecting;
        }
        co_return Turn::leave;
    }

    asio::any_io_executor strand_;
    async::Wakeup wakeup_;
    std::string url_;
    std::string token_;
    WsConfig config_;
    Receiver<WsCommand> commands_;
    Sender<WsEvent> events_;
    std::shared_ptr<asio::ssl::context> tls_;
    // Member coroutines take no reference parameters: g++ 12 can mix them up with `this`.
    std::shared_ptr<WsConnection> connection_;

    std::uint32_t attempts_ = 0;
    bool was_connected_ = false;
    Clock::time_point last_activity_{};
    std::optional<Clock::time_point> ping_deadline_;
    State leave_to_ = State::ended;
};

asio::awaitable<void> run_task(std::unique_ptr<WsTask> task) {
    co_await task->run();
}

}  // namespace

WsChannels start_ws(asio::any_io_executor executor, std::string url, std::string token,
                    WsConfig config) {
    auto [command_tx, command_rx] = make_channel<WsCommand>();
    auto [event_tx, event_rx] = make_channel<WsEvent>();
    auto strand = asio::make_strand(executor);
    auto task =
        std::make_unique<WsTask>(strand, std::move(url), std::move(token), std::move(config),
                                 std::move(command_rx), std::move(event_tx));
    // An exception inside the task only ends it: the core then sees its events finish.
    asio::co_spawn(strand, run_task(std::move(task)), [](std::exception_ptr) {});
    return WsChannels{std::move(command_tx), std::move(event_rx)};
}

}  // namespace hw
