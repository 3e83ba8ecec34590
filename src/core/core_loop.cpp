// start_core and the core task: one loop on its own strand that waits on six
// sources (activity, WebSocket events, commands, REST results, the evaluation
// deadline, the 60-second tick) and hands each item to its handler.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <utility>

#include "async/wakeup.hpp"
#include "core/core_state.hpp"
#include "core/saturating.hpp"
#include "store/names.hpp"

namespace hw {

SharedView::SharedView(StateView first) : view_(std::make_shared<const StateView>(std::move(first))) {}

void SharedView::store(std::shared_ptr<const StateView> view) {
    std::shared_ptr<const StateView> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(view_, std::move(view));
    }
    // `old` is released here, outside the lock.
}

std::shared_ptr<const StateView> SharedView::load() const {
    std::lock_guard lock(mutex_);
    return view_;
}

StateView CoreHandle::snapshot() const { return *shared_view->load(); }

StateView signed_out_view(std::string server) {
    StateView view;
    view.server = std::move(server);
    view.officialServer = std::string(official_server_url);
    return view;
}

namespace {

using std::chrono::milliseconds;

constexpr auto SHUTDOWN_WAIT = milliseconds(500);

struct Inputs {
    Receiver<ActivityEvent> activity;
    Receiver<CoreCommand> commands;
    Receiver<ApiTaskResult> api_results;
};

struct WsStreamEnded {};
struct EvaluationDue {};
struct TickDue {};

using Item = std::variant<ActivityEvent, WsEvent, WsStreamEnded, CoreCommand, ApiTaskResult,
                          EvaluationDue, TickDue>;

constexpr std::size_t SOURCE_COUNT = 6;

std::uint64_t evaluation_deadline(const CoreState& s) {
    std::uint64_t deadline = s.next_eval_steady_ms;
    if (auto end = s.tracker.debounce_end_steady_ms(); end && *end < deadline) deadline = *end;
    return deadline;
}

// Polls the six sources once each, starting at `first`; the first ready item wins.
std::optional<Item> poll_sources(CoreState& s, Inputs& in, std::size_t first, std::uint64_t now,
                                 std::uint64_t deadline, std::uint64_t next_tick) {
    for (std::size_t k = 0; k < SOURCE_COUNT; ++k) {
        switch ((first + k) % SOURCE_COUNT) {
            case 0:
                if (auto e = in.activity.try_receive()) return Item(std::move(*e));
                break;
            case 1:
                if (!s.ws_events) break;
                if (auto e = s.ws_events->try_receive()) return Item(std::move(*e));
                if (s.ws_events->finished()) return Item(WsStreamEnded{});
                break;
            case 2:
                if (auto c = in.commands.try_receive()) return Item(std::move(*c));
                break;
            case 3:
                if (auto r = in.api_results.try_receive()) return Item(std::move(*r));
                break;
            case 4:
                if (now >= deadline) return Item(EvaluationDue{});
                break;
            default:
                if (now >= next_tick) return Item(TickDue{});
                break;
        }
    }
    return std::nullopt;
}

bool ends_ws_wait(const WsEvent& event) {
    return std::holds_alternative<WsEvent::Disconnected>(event.value) ||
           std::holds_alternative<WsEvent::Unauthorized>(event.value) ||
           std::holds_alternative<WsEvent::UpdateRequired>(event.value);
}

// Pauses the WebSocket task (a connected one says "bye" and closes) and waits,
// at most 500 ms of real time, until it reports the connection gone.
boost::asio::awaitable<void> shutdown_ws(CoreState& s, async::Wakeup& wakeup) {
    send_ws_command(s, {WsCommand::Pause{}});
    if (!s.ws_events) co_return;
    const auto limit = std::chrono::steady_clock::now() + SHUTDOWN_WAIT;
    for (;;) {
        while (auto event = s.ws_events->try_receive()) {
            if (ends_ws_wait(*event)) co_return;
        }
        if (s.ws_events->finished()) co_return;
        const auto left = limit - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return;
        co_await wakeup.wait(left);
    }
}

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

// Runs one command; true when it ends the loop.
boost::asio::awaitable<bool> run_command(CoreState& s, CoreCommand command,
                                         async::Wakeup& wakeup) {
    if (auto* c = std::get_if<CoreCommand::SignIn>(&command.value)) {
        sign_in(s, std::move(c->session));
    } else if (std::holds_alternative<CoreCommand::SignOut>(command.value)) {
        send_ws_command(s, {WsCommand::Pause{}});
        sign_out(s);
    } else if (auto* c = std::get_if<CoreCommand::Settings>(&command.value)) {
        handle_settings(s, std::move(c->settings));
    } else if (std::holds_alternative<CoreCommand::Refresh>(command.value)) {
        spawn_refresh(s);
    } else if (auto* c = std::get_if<CoreCommand::SetInvisible>(&command.value)) {
        spawn_push_invisible(s, c->invisible);
    } else if (std::holds_alternative<CoreCommand::Quit>(command.value)) {
        co_await shutdown_ws(s, wakeup);
        if (auto asked = s.host->request_exit(0); !asked) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        co_return true;
    } else if (auto* c = std::get_if<CoreCommand::Shutdown>(&command.value)) {
        co_await shutdown_ws(s, wakeup);
        c->reply.set_value();
        co_return true;
    }
    co_return false;
}

boost::asio::awaitable<void> core_loop(std::unique_ptr<CoreState> state,
                                       std::optional<Session> stored, Inputs in,
                                       std::uint64_t seed) {
    CoreState& s = *state;
    async::Wakeup wakeup(co_await boost::asio::this_coro::executor);
    s.wake = wakeup.notifier();
    in.activity.set_waker(s.wake);
    in.commands.set_waker(s.wake);
    in.api_results.set_waker(s.wake);
    s.clock->on_change(s.wake);

    if (stored) {
        sign_in(s, std::move(*stored));
    } else {
        publish_state(s);
        s.host->schedule_open_dashboard("#/welcome");
    }

    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, SOURCE_COUNT - 1);
    std::uint64_t next_tick = sat::add(s.clock->now().steady_ms, TICK_PERIOD_MS);
    for (;;) {
        const std::uint64_t deadline = evaluation_deadline(s);
        const std::uint64_t now = s.clock->now().steady_ms;
        auto item = poll_sources(s, in, pick(random), now, deadline, next_tick);
        if (!item) {
            const std::uint64_t wake_at = std::min(deadline, next_tick);
            co_await wakeup.wait(milliseconds(sat::sub(wake_at, now)));
            continue;
        }
        bool ends = false;
        if (auto* command = std::get_if<CoreCommand>(&*item)) {
            ends = co_await run_command(s, std::move(*command), wakeup);
        } else {
            std::visit(overloaded{
                           [&](ActivityEvent& e) { handle_activity_event(s, std::move(e)); },
                           [&](WsEvent& e) { handle_ws_event(s, std::move(e)); },
                           [&](WsStreamEnded&) { s.ws_events.reset(); },
                           [&](CoreCommand&) {},
                           [&](ApiTaskResult& r) { handle_api_result(s, std::move(r)); },
                           [&](EvaluationDue&) { evaluate_presence(s); },
                           [&](TickDue&) {
                               // Ticks missed while the process was suspended are skipped.
                               while (next_tick <= now) next_tick = sat::add(next_tick, TICK_PERIOD_MS);
                               publish_state(s);
                           },
                       },
                       *item);
        }
        if (ends) break;
    }
    // Queued messages go with the receivers, among them the reply of any
    // Shutdown still waiting, which releases its waiter at once.
}

[[noreturn]] void fatal(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace

CoreHandle start_core(std::shared_ptr<Host> host, std::shared_ptr<Detector> detector,
                      LocalSettings settings, std::optional<Session> session,
                      std::shared_ptr<CredentialStore> vault, CoreOptions options) {
    if (!vault) throw std::invalid_argument("start_core needs the credential vault");
    auto data_dir = host->app_data_dir();

    auto [activity_sender, activity] = make_channel<ActivityEvent>();
    detector->start(std::move(activity_sender));
    auto [command_sender, commands] = make_channel<CoreCommand>();
    auto [api_sender, api_results] = make_channel<ApiTaskResult>();

    auto s = std::make_unique<CoreState>();
    s->tracker = PresenceTracker::start(settings.exclusions, settings.neverIdle,
                                        settings.idleThresholdSecs, settings.paused);
    s->view = signed_out_view(session ? session->server : settings.serverUrl);
    s->snapshot = std::make_shared<SharedView>(s->view);
    auto names = Names::deserialize(names_json_text());
    if (!names) fatal("names.json is valid");

    s->host = std::move(host);
    s->data_dir = data_dir ? std::move(*data_dir) : std::filesystem::path();
    s->settings = std::move(settings);
    s->names = std::move(*names);
    s->detector = std::move(detector);
    s->api_results = std::move(api_sender);
    s->clock = options.clock ? std::move(options.clock) : system_clock();
    s->vault = std::move(vault);
    s->link = options.link ? std::move(options.link) : real_server_link(options.executor);
    s->executor = options.executor;

    CoreHandle handle{std::move(command_sender), s->snapshot};
    const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}();
    boost::asio::co_spawn(boost::asio::make_strand(options.executor),
                          core_loop(std::move(s), std::move(session),
                                    Inputs{std::move(activity), std::move(commands),
                                           std::move(api_results)},
                                    seed),
                          boost::asio::detached);
    return handle;
}

}  // namespace hw
