// The user's own presence decision: the 3-second foreground debounce, the idle
// rule with its exceptions, the forced idle of a locked session, exclusions and
// pause, and the test whether the shown pair (idle, application) changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace hw {

inline constexpr std::uint64_t FOREGROUND_DEBOUNCE_MS = 3000;

// True when some entry equals `name` once both are fully lower-cased.
bool contains_ci(const std::vector<std::string>& list, std::string_view name);

struct LocalPresence {
    std::optional<std::string> app;  // what friends are shown
    std::uint64_t idle_seconds = 0;
    bool idle = false;
    bool operator==(const LocalPresence&) const = default;
};

// A plain record owned by the core; it reads no clock itself. Wall times are
// reported; the debounce runs on the steady clock.
struct PresenceTracker {
    std::optional<std::uint64_t> forced_idle_since;  // wall ms of the lock
    std::vector<std::string> exclusions;
    std::vector<std::string> never_idle;
    std::uint64_t idle_threshold_secs = 300;
    bool paused = false;
    std::optional<std::string> current_app;
    std::optional<std::string> pending_app;
    Instant pending_since;
    bool last_sent_idle = false;
    std::optional<std::string> last_sent_app;
    std::uint64_t app_since = 0;  // wall ms
    std::uint64_t idle_seconds = 0;
    std::uint64_t last_sample_ms = 0;  // wall ms
    bool busy = false;

    // The start state for these settings: no application, nothing sampled, and
    // the last pair sent equal to what compute() gives for it.
    static PresenceTracker start(std::vector<std::string> exclusions,
                                 std::vector<std::string> never_idle,
                                 std::uint64_t idle_threshold_secs, bool paused);

    LocalPresence compute() const;
    // The change test: the computed presence when its pair differs from the last
    // one handed out (which it then records), otherwise none.
    std::optional<LocalPresence> update_if_changed();
    // Stores a sample, promotes a pending application whose debounce has run
    // out, then runs the change test.
    std::optional<LocalPresence> sample(Instant now, std::uint64_t idle_seconds, bool busy);
    void note_foreground_app(const std::string& name, Instant now);
    std::optional<LocalPresence> apply_settings(std::vector<std::string> exclusions,
                                                std::vector<std::string> never_idle,
                                                std::uint64_t idle_threshold_secs, bool paused);

    // Steady time at which the pending application's debounce ends, if any.
    std::optional<std::uint64_t> debounce_end_steady_ms() const;
    // app_since := t; last_sample_ms := the later of itself and t.
    void restart_app_clock(std::uint64_t wall_ms);
    // Whole seconds from app_since to the last sample (0 when app_since is later).
    std::uint64_t app_seconds() const;
};

}  // namespace hw
