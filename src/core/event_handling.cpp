// The core's handlers: evaluation, activity events, WebSocket events, results
// of REST tasks, signing in and out, and messages to the WebSocket task.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <utility>

#include "core/core_state.hpp"
#include "core/diagnostics.hpp"
#include "core/saturating.hpp"
#include "model/api_error.hpp"
#include "net/ws_url.hpp"
#include "store/names.hpp"
#include "store/session.hpp"
#include "store/settings.hpp"

namespace hw {

namespace {

ActivityState activity_of(bool idle) { return idle ? ActivityState::idle : ActivityState::active; }

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

bool is_unauthorized(const ApiError& error) {
    const auto* http = std::get_if<ApiError::Http>(&error.error);
    return http && http->status == 401;
}

boost::asio::awaitable<void> refresh_graph(std::shared_ptr<ServerApi> api,
                                           Sender<ApiTaskResult> results,
                                           std::uint64_t generation) {
    std::expected<Graph, ApiError> outcome =
        std::unexpected(ApiError{ApiError::Network{"the request could not be carried out"}});
    try {
        outcome = co_await api->graph();
    } catch (...) {
        // Posted all the same: the core starts no other refresh until this one reports.
    }
    results.send({ApiTaskResult::Graph{std::move(outcome)}, generation});
}

boost::asio::awaitable<void> push_invisible(std::shared_ptr<ServerApi> api,
                                            Sender<ApiTaskResult> results, bool invisible,
                                            std::uint64_t generation) {
    json::Value body = json::Object{{"invisible", json::Value(invisible)}};
    auto outcome = co_await api->update_settings(std::move(body));
    results.send({ApiTaskResult::Settings{std::move(outcome)}, generation});
}

void on_foreground(CoreState& s, const ActivityEvent::Foreground& fg) {
    s.last_pid = fg.pid;
    auto name = resolve_display_name(s.names, fg.exe, fg.name, s.settings.nameOverrides);
    if (!name) return;
    s.tracker.note_foreground_app(*name, s.clock->now());
    if (note_recent_app(s.settings, *name)) {
        if (auto saved = save_settings(s.data_dir, s.settings); !saved) {
            print_diagnostic("[core] could not save settings: ", saved.error().message);
        }
    }
}

void on_connected(CoreState& s) {
    const auto outage_start = std::exchange(s.offline_since, std::nullopt);
    if (outage_start) {
        const Instant now = s.clock->now();
        if (sat::sub(now.steady_ms, outage_start->steady_ms) > OUTAGE_RESTART_MS) {
            s.tracker.restart_app_clock(s.clock->now_ms());
        }
    }
    const LocalPresence p = s.tracker.compute();
    ClientMsg::Hello hello;
    hello.v = 1;
    hello.deviceId = s.settings.deviceId;
    hello.state = activity_of(p.idle);
    hello.app = p.app;
    hello.idleSeconds = p.idle_seconds;
    if (p.app) hello.appSeconds = s.tracker.app_seconds();
    send_ws_command(s, {WsCommand::Send{{std::move(hello)}}});
    s.view.connection = ConnectionState::online;
    spawn_refresh(s);
}

void on_server_message(CoreState& s, ServerMsg msg) {
    std::visit(overloaded{
                   [&](ServerMsg::Snapshot& snap) {
                       s.clock_offset_ms = sat::diff(snap.now, s.clock->now_ms());
                       std::map<std::string, PresenceView> fresh;
                       for (auto& p : snap.people) {
                           std::string id = p.id;
                           fresh.insert_or_assign(std::move(id), std::move(p));
                       }
                       s.presences = std::move(fresh);
                   },
                   [&](ServerMsg::Presence& pres) {
                       s.clock_offset_ms = sat::diff(pres.now, s.clock->now_ms());
                       std::string id = pres.p.id;
                       s.presences.insert_or_assign(std::move(id), std::move(pres.p));
                   },
                   [&](ServerMsg::Refresh&) { spawn_refresh(s); },
                   [&](ServerMsg::Error& error) {
                       std::string quoted;
                       append_quoted(quoted, error.code);
                       print_diagnostic("[core] server error: ", quoted);
                   },
               },
               msg.msg);
}

}  // namespace

void send_ws_command(CoreState& s, WsCommand command) {
    if (s.ws_commands) s.ws_commands->send(std::move(command));
}

void send_update(CoreState& s, const LocalPresence& presence) {
    ClientMsg::Update update;
    update.state = activity_of(presence.idle);
    update.app = presence.app;
    update.idleSeconds = presence.idle_seconds;
    send_ws_command(s, {WsCommand::Send{{std::move(update)}}});
}

void spawn_refresh(CoreState& s) {
    if (!s.api) return;
    // One graph request at a time: asks meanwhile fold into one more after it.
    if (s.refresh_in_flight) {
        s.refresh_pending = true;
        return;
    }
    s.refresh_in_flight = true;
    boost::asio::co_spawn(boost::asio::make_strand(s.executor),
                          refresh_graph(s.api, s.api_results, s.session_generation),
                          boost::asio::detached);
}

void spawn_push_invisible(CoreState& s, bool invisible) {
    if (!s.api) return;
    boost::asio::co_spawn(boost::asio::make_strand(s.executor),
                          push_invisible(s.api, s.api_results, invisible, s.session_generation),
                          boost::asio::detached);
}

void evaluate_presence(CoreState& s) {
    const Instant now = s.clock->now();
    s.next_eval_steady_ms = sat::add(now.steady_ms, EVALUATION_PERIOD_MS);
    const std::uint64_t idle = s.detector->idle_seconds();
    const bool busy = s.detector->is_busy(s.last_pid);
    if (auto changed = s.tracker.sample(now, idle, busy)) send_update(s, *changed);
    publish_state(s);
}

void handle_activity_event(CoreState& s, ActivityEvent event) {
    std::visit(overloaded{
                   [&](const ActivityEvent::Foreground& fg) { on_foreground(s, fg); },
                   [&](const ActivityEvent::Locked&) {
                       const std::uint64_t now = s.clock->now_ms();
                       s.tracker.restart_app_clock(now);
                       if (!s.tracker.forced_idle_since) s.tracker.forced_idle_since = now;
                       if (auto changed = s.tracker.update_if_changed()) send_update(s, *changed);
                       evaluate_presence(s);
                   },
                   [&](const ActivityEvent::Unlocked&) {
                       s.tracker.last_sample_ms =
                           std::max(s.tracker.last_sample_ms, s.clock->now_ms());
                       s.tracker.forced_idle_since.reset();
                       evaluate_presence(s);
                   },
                   [&](const ActivityEvent::Sleep&) {
                       s.tracker.restart_app_clock(s.clock->now_ms());
                       send_ws_command(s, {WsCommand::Pause{}});
                   },
                   [&](const ActivityEvent::Wake&) {
                       s.tracker.restart_app_clock(s.clock->now_ms());
                       send_ws_command(s, {WsCommand::Resume{}});
                       evaluate_presence(s);
                   },
                   [&](const ActivityEvent::NetworkChanged&) {
                       send_ws_command(s, {WsCommand::Reconnect{}});
                       evaluate_presence(s);
                   },
               },
               event.value);
}

void handle_ws_event(CoreState& s, WsEvent event) {
    std::visit(overloaded{
                   [&](WsEvent::Message& m) { on_server_message(s, std::move(m.msg)); },
                   [&](WsEvent::Connected&) { on_connected(s); },
                   [&](WsEvent::Disconnected&) {
                       if (!s.offline_since) s.offline_since = s.clock->now();
                       s.view.connection = ConnectionState::offline;
                   },
                   [&](WsEvent::Unauthorized&) {
                       sign_out(s);
                       s.host->schedule_open_dashboard("#/welcome");
                   },
                   [&](WsEvent::UpdateRequired&) {
                       s.view.connection = ConnectionState::updateRequired;
                   },
               },
               event.value);
    publish_state(s);
}

void handle_api_result(CoreState& s, ApiTaskResult result) {
    // Signed out, or the result of an earlier sign-in: nothing to apply.
    if (!s.api || result.session_generation != s.session_generation) return;
    const ApiError* failure = nullptr;
    const bool graph_result = std::holds_alternative<ApiTaskResult::Graph>(result.value);
    if (auto* g = std::get_if<ApiTaskResult::Graph>(&result.value)) {
        if (g->outcome) {
            s.view.me = g->outcome->me;
            s.view.own.invisible = g->outcome->settings.invisible;
            replace_graph(s, std::move(*g->outcome));
        } else {
            failure = &g->outcome.error();
        }
    } else if (auto* st = std::get_if<ApiTaskResult::Settings>(&result.value)) {
        if (st->outcome) {
            s.view.own.invisible = st->outcome->settings.invisible;
            s.view.me = st->outcome->me;
            if (s.graph) s.graph->settings = st->outcome->settings;
        } else {
            failure = &st->outcome.error();
        }
    }
    if (failure && is_unauthorized(*failure)) {
        sign_out(s);
        s.host->schedule_open_dashboard("#/welcome");
    } else if (failure) {
        print_diagnostic("[core] request failed: ", failure->fmt());
    }
    if (graph_result) {
        s.refresh_in_flight = false;
        if (std::exchange(s.refresh_pending, false)) spawn_refresh(s);
    }
    publish_state(s);
}

void handle_settings(CoreState& s, LocalSettings settings) {
    s.settings = std::move(settings);
    if (auto changed = s.tracker.apply_settings(s.settings.exclusions, s.settings.neverIdle,
                                                s.settings.idleThresholdSecs, s.settings.paused)) {
        send_update(s, *changed);
    }
    publish_state(s);
}

void sign_in(CoreState& s, Session session) {
    if (s.ws_commands) s.ws_commands->send({WsCommand::Stop{}});
    ++s.session_generation;
    s.refresh_in_flight = false;  // a refresh of the earlier sign-in no longer counts
    s.refresh_pending = false;
    auto api = s.link->make_api(session.server, session.token);
    WsConfig config;
    config.ping_interval = std::chrono::seconds(90);
    config.pong_timeout = std::chrono::seconds(20);
    WsChannels ws = s.link->start_ws(ws_url(session.server), session.token, std::move(config));
    ws.events.set_waker(s.wake);
    s.ws_commands = std::move(ws.commands);
    s.ws_events = std::move(ws.events);
    s.api = std::move(api);
    replace_graph(s, std::nullopt);
    s.presences.clear();
    s.view.signedIn = true;
    s.view.server = session.server;
    s.view.me = provisional_me(session.user_id, session.username);
    s.view.connection = ConnectionState::connecting;
    s.session = std::move(session);
    publish_state(s);
}

void sign_out(CoreState& s) {
    if (auto cleared = clear_session(*s.vault, s.data_dir); !cleared) {
        print_diagnostic("[core] could not clear session: ", cleared.error().message);
    }
    if (s.ws_commands) s.ws_commands->send({WsCommand::Stop{}});
    ++s.session_generation;
    s.refresh_in_flight = false;
    s.refresh_pending = false;
    s.ws_commands.reset();
    s.ws_events.reset();
    s.api.reset();
    s.session.reset();
    replace_graph(s, std::nullopt);
    s.presences.clear();
    s.view = signed_out_view(s.settings.serverUrl);
    publish_state(s);
}

}  // namespace hw
