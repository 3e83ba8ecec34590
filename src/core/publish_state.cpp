// publish_state: completes the view from the tracker, the live presences and
// the friend graph, swaps it into the shared snapshot, sends it to the page and
// renders the tray.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_state.hpp"
#include "core/diagnostics.hpp"
#include "core/friend_status.hpp"
#include "core/saturating.hpp"
#include "core/tray_model.hpp"

namespace hw {

namespace {

using VisibilityMap = std::map<std::string, Visibility>;

// A publish whose text is this large (about a thousand people and up) leaves megabytes of
// freed blocks behind: the text, the view's copy, the tray's model and menu. glibc keeps
// them for reuse in the arena of the thread that made them, and the core runs on whichever
// worker is free, so every worker's arena grows to the largest publish.
constexpr std::size_t kLargePublishBytes = 256 * 1024;
// glibc's own starting value, which it raises to the largest block freed so far.
constexpr int kMmapThresholdBytes = 128 * 1024;

void give_back_freed_memory(std::size_t payload_bytes) {
    if (payload_bytes < kLargePublishBytes) return;
    // Kept where glibc starts: large blocks then come from mappings of their own, which
    // go back whole when freed, instead of from the arenas.
    static const bool threshold_fixed = mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes) == 1;
    (void)threshold_fixed;
    // Every arena, the main thread's too. The text the page gets is freed there later,
    // and goes at the next publish.
    malloc_trim(0);
}

// Writes the people of a publish over the entries of an earlier list, whose
// strings keep their storage, and appends once those run out.
class PeopleWriter {
  public:
    explicit PeopleWriter(std::vector<PersonView> reused) : people_(std::move(reused)) {}

    std::size_t size() const { return used_; }
    // Room for `count` entries in all, so that the list grows at most once per step.
    void expect(std::size_t count) { people_.reserve(count); }

    void add(const PresenceView& presence, std::uint64_t server_now, Visibility visibility,
             bool is_friend) {
        PersonView& entry = used_ < people_.size() ? people_[used_] : people_.emplace_back();
        ++used_;
        make_person_entry(entry, presence, server_now, visibility, is_friend);
    }

    std::vector<PersonView> finish() && {
        people_.resize(used_);
        return std::move(people_);
    }

  private:
    static void make_person_entry(PersonView& entry, const PresenceView& presence,
                                  std::uint64_t server_now, Visibility visibility, bool is_friend) {
        entry.user.id = presence.id;
        entry.user.username = presence.username;
        entry.user.displayName = presence.displayName;
        entry.presence = presence;
        entry.line.clear();
        append_friend_status_text(entry.line, presence, server_now);
        entry.visibility = visibility;
        entry.isFriend = is_friend;
    }

    std::vector<PersonView> people_;
    std::size_t used_ = 0;
};

// Every live presence, then an offline entry for every friend without one.
// The presences, the friend index and the visibility map are all ordered by
// id, so one walk matches the live presences to both.
std::vector<PersonView> build_people(const CoreState& s, std::uint64_t server_now,
                                     std::vector<PersonView> reused) {
    const auto& friends = s.friends.by_id;
    const Visibility default_visibility =
        s.graph ? s.graph->settings.defaultVisibility : Visibility::full;
    static const VisibilityMap no_levels;
    const VisibilityMap& levels = s.graph ? s.graph->visibility : no_levels;
    std::vector<char> listed(friends.size(), false);
    // A list far longer than can be needed (after a sign-out, say) is let go.
    if (reused.capacity() > 2 * (s.presences.size() + friends.size()) + 16) reused = {};
    PeopleWriter people(std::move(reused));
    people.expect(s.presences.size());
    std::size_t f = 0;
    auto level = levels.begin();
    for (const auto& [id, presence] : s.presences) {
        while (f < friends.size() && friends[f].first < id) ++f;
        const bool is_friend = f < friends.size() && friends[f].first == id;
        if (is_friend) listed[f] = true;
        while (level != levels.end() && level->first < id) ++level;
        const bool has_level = level != levels.end() && level->first == id;
        people.add(presence, server_now, has_level ? level->second : default_visibility, is_friend);
    }
    if (!s.graph) return std::move(people).finish();
    // Offline entries in the graph's own order.
    std::vector<std::size_t> offline;
    for (std::size_t i = 0; i < friends.size(); ++i) {
        if (!listed[i]) offline.push_back(friends[i].second);
    }
    std::sort(offline.begin(), offline.end());
    people.expect(people.size() + offline.size());
    PresenceView entry;
    entry.state = PresenceStatus::offline;
    for (std::size_t i : offline) {
        const User& user = s.graph->friends[i];
        entry.id = user.id;
        entry.username = user.username;
        entry.displayName = user.displayName;
        const auto it = levels.find(user.id);
        people.add(entry, server_now, it != levels.end() ? it->second : default_visibility, true);
    }
    return std::move(people).finish();
}

// The people of a view that is no longer published, for the next publish to
// write over; kept only when nobody else holds the view any more.
void keep_spare_people(CoreState& s, std::shared_ptr<StateView> released) {
    if (!released || released.use_count() != 1) return;
    // Pairs with the release of the readers' last references.
    std::atomic_thread_fence(std::memory_order_acquire);
    s.spare_people = std::move(released->people);
}

}  // namespace

FriendIndex::FriendIndex(const std::optional<Graph>& graph) {
    if (!graph) return;
    const auto& list = graph->friends;
    by_id.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) by_id.emplace_back(list[i].id, i);
    // By id, and of equal ids the later friend first, which the dedup then keeps.
    std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    by_id.erase(std::unique(by_id.begin(), by_id.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                by_id.end());
}

void replace_graph(CoreState& s, std::optional<Graph> graph) {
    s.friends = FriendIndex();
    s.graph = std::move(graph);
    s.friends = FriendIndex(s.graph);
}

void publish_state(CoreState& s) {
    const std::uint64_t now = s.clock->now_ms();
    const LocalPresence own = s.tracker.compute();
    s.view.own.app = own.app;
    s.view.own.state = own.idle ? ActivityState::idle : ActivityState::active;
    s.view.own.paused = s.settings.paused;
    s.view.serverNowMs = sat::offset(now, s.clock_offset_ms);
    if (s.graph) {
        s.view.defaultVisibility = s.graph->settings.defaultVisibility;
        s.view.incoming = s.graph->incoming;
        s.view.outgoing = s.graph->outgoing;
        s.view.blocks = s.graph->blocks;
    }

    // `people` is rebuilt on every publish, so it is built straight into the
    // published copy; the core's own view never needs it.
    auto published = std::make_shared<StateView>(s.view);
    published->people = build_people(s, published->serverNowMs, std::exchange(s.spare_people, {}));
    // Sized from the last payload, so the text is written without regrowing.
    std::string payload;
    payload.reserve(s.last_payload_bytes + s.last_payload_bytes / 8 + 256);
    append_json(payload, *published);
    s.last_payload_bytes = payload.size();
    std::shared_ptr<const StateView> shown = published;
    s.snapshot->store(shown);
    keep_spare_people(s, std::exchange(s.published, std::move(published)));
    (void)s.host->emit("state-changed", std::move(payload));

    // The model is pure, so it is only built when there is a tray to show it.
    if (s.host->has_tray()) {
        const TrayModel model = build_tray_model(*shown);
        if (auto rendered = s.host->render_tray(model); !rendered) {
            print_diagnostic("[core] tray render failed: ", rendered.error());
        }
    }
    give_back_freed_memory(s.last_payload_bytes);
}

}  // namespace hw
