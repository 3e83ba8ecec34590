// The core task's own state and its handlers; touched only inside the core's
// turn. Internal to core/.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/presence_tracker.hpp"
#include "model/people.hpp"
#include "store/names.hpp"

namespace hw {

inline constexpr std::uint64_t EVALUATION_PERIOD_MS = 10'000;
inline constexpr std::uint64_t TICK_PERIOD_MS = 60'000;
inline constexpr std::uint64_t OUTAGE_RESTART_MS = 60'000;

// The graph's friends ordered by id, built once per graph; of two friends with
// the same id only the later one is kept.
struct FriendIndex {
    std::vector<std::pair<std::string_view, std::size_t>> by_id;  // views into the graph

    FriendIndex() = default;
    explicit FriendIndex(const std::optional<Graph>& graph);
};

struct CoreState {
    PresenceTracker tracker;
    std::optional<Instant> offline_since;
    std::shared_ptr<Host> host;
    std::filesystem::path data_dir;
    LocalSettings settings;
    Names names;
    StateView view;  // its `people` exist only in the published copies
    std::optional<Session> session;
    std::optional<Graph> graph;  // replaced only through replace_graph
    FriendIndex friends;
    std::shared_ptr<Detector> detector;
    Sender<ApiTaskResult> api_results;
    std::shared_ptr<SharedView> snapshot;
    std::map<std::string, PresenceView> presences;
    std::shared_ptr<ServerApi> api;
    std::optional<Sender<WsCommand>> ws_commands;
    std::optional<Receiver<WsEvent>> ws_events;
    std::int64_t clock_offset_ms = 0;
    std::uint64_t next_eval_steady_ms = 0;  // 0: the first evaluation runs at once
    std::uint32_t last_pid = 0;

    // Raised by every sign-in and sign-out; results of REST tasks carry the value
    // of their start and are dropped when it has moved on.
    std::uint64_t session_generation = 0;
    // The graph request of this sign-in under way, and whether another was asked for
    // meanwhile (done once it reports).
    bool refresh_in_flight = false;
    bool refresh_pending = false;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<CredentialStore> vault;
    std::shared_ptr<ServerLink> link;
    boost::asio::any_io_executor executor;  // each REST task runs on a strand of it
    std::function<void()> wake;             // the loop's notifier, for new WebSocket events
    std::size_t last_payload_bytes = 0;     // size of the last "state-changed" payload
    // The last published view, and the people of the one before once no reader
    // held it: the next publish writes over their strings instead of allocating.
    std::shared_ptr<StateView> published;
    std::vector<PersonView> spare_people;
};

// The first, signed-out view for this server address.
StateView signed_out_view(std::string server);

void replace_graph(CoreState& s, std::optional<Graph> graph);
void evaluate_presence(CoreState& s);
void handle_activity_event(CoreState& s, ActivityEvent event);
void handle_ws_event(CoreState& s, WsEvent event);
void handle_api_result(CoreState& s, ApiTaskResult result);
void handle_settings(CoreState& s, LocalSettings settings);
void sign_in(CoreState& s, Session session);
void sign_out(CoreState& s);
void send_ws_command(CoreState& s, WsCommand command);
void send_update(CoreState& s, const LocalPresence& presence);
void spawn_refresh(CoreState& s);
void spawn_push_invisible(CoreState& s, bool invisible);
void publish_state(CoreState& s);

}  // namespace hw
