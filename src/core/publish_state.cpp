// publish_state: completes the view from the tracker, the live presences and
// the friend graph, swaps it into the shared snapshot, sends it to the page and
// renders the tray.
#include <string_view>
#include <unordered_map>

#include "core/core_state.hpp"
#include "core/diagnostics.hpp"
#include "core/friend_status.hpp"
#include "core/saturating.hpp"
#include "core/tray_model.hpp"

namespace hw {

namespace {

// Friend id to the index of that friend in the graph (the later one of a repeat).
using PersonIndex = std::unordered_map<std::string_view, std::size_t>;

PersonIndex person_index(const std::optional<Graph>& graph) {
    PersonIndex index;
    if (!graph) return index;
    index.reserve(graph->friends.size());
    for (std::size_t i = 0; i < graph->friends.size(); ++i) {
        index.insert_or_assign(graph->friends[i].id, i);
    }
    return index;
}

PersonView make_person_entry(PresenceView presence, std::uint64_t server_now,
                             const std::optional<Graph>& graph, Visibility default_visibility,
                             const PersonIndex& index) {
    PersonView entry;
    entry.user = {presence.id, presence.username, presence.displayName};
    entry.line = friend_status_text(presence, server_now);
    entry.visibility = default_visibility;
    if (graph) {
        if (auto it = graph->visibility.find(presence.id); it != graph->visibility.end()) {
            entry.visibility = it->second;
        }
    }
    entry.isFriend = index.contains(presence.id);
    entry.presence = std::move(presence);
    return entry;
}

std::vector<PersonView> build_people(const CoreState& s, std::uint64_t server_now) {
    const PersonIndex index = person_index(s.graph);
    const Visibility default_visibility =
        s.graph ? s.graph->settings.defaultVisibility : Visibility::full;
    std::vector<PersonView> people;
    people.reserve(s.presences.size() + index.size());
    for (const auto& [id, presence] : s.presences) {
        people.push_back(make_person_entry(presence, server_now, s.graph, default_visibility, index));
    }
    if (!s.graph) return people;
    const auto& friends = s.graph->friends;
    for (std::size_t i = 0; i < friends.size(); ++i) {
        const User& user = friends[i];
        if (index.at(user.id) != i || s.presences.contains(user.id)) continue;
        PresenceView offline;
        offline.id = user.id;
        offline.username = user.username;
        offline.displayName = user.displayName;
        offline.state = PresenceStatus::offline;
        people.push_back(
            make_person_entry(std::move(offline), server_now, s.graph, default_visibility, index));
    }
    return people;
}

}  // namespace

void publish_state(CoreState& s) {
    const std::uint64_t now = s.clock->now_ms();
    const LocalPresence own = s.tracker.compute();
    s.view.own.app = own.app;
    s.view.own.state = own.idle ? ActivityState::idle : ActivityState::active;
    s.view.own.paused = s.settings.paused;
    s.view.serverNowMs = sat::offset(now, s.clock_offset_ms);
    s.view.people = build_people(s, s.view.serverNowMs);
    if (s.graph) {
        s.view.defaultVisibility = s.graph->settings.defaultVisibility;
        s.view.incoming = s.graph->incoming;
        s.view.outgoing = s.graph->outgoing;
        s.view.blocks = s.graph->blocks;
    }

    s.snapshot->store(std::make_shared<const StateView>(s.view));
    (void)s.host->emit("state-changed", to_json(s.view));

    // The model is pure, so it is only built when there is a tray to show it.
    if (s.host->has_tray()) {
        const TrayModel model = build_tray_model(s.view);
        if (auto rendered = s.host->render_tray(model); !rendered) {
            print_diagnostic("[core] tray render failed: ", rendered.error());
        }
    }
}

}  // namespace hw
