#include "core/presence_tracker.hpp"

#include <algorithm>
#include <utility>

#include "core/saturating.hpp"
#include "store/text.hpp"

namespace hw {

bool contains_ci(const std::vector<std::string>& list, std::string_view name) {
    if (list.empty()) return false;
    const std::string folded = text::to_lower(name);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return text::to_lower(entry) == folded; });
}

PresenceTracker PresenceTracker::start(std::vector<std::string> exclusions,
                                       std::vector<std::string> never_idle,
                                       std::uint64_t idle_threshold_secs, bool paused) {
    PresenceTracker t;
    t.exclusions = std::move(exclusions);
    t.never_idle = std::move(never_idle);
    t.idle_threshold_secs = idle_threshold_secs;
    t.paused = paused;
    const LocalPresence first = t.compute();
    t.last_sent_idle = first.idle;
    t.last_sent_app = first.app;
    return t;
}

LocalPresence PresenceTracker::compute() const {
    LocalPresence p;
    if (forced_idle_since) {
        p.idle = true;
    } else {
        const bool keeps_active = current_app && contains_ci(never_idle, *current_app);
        p.idle = !busy && !keeps_active && idle_seconds >= idle_threshold_secs;
    }
    if (!paused && current_app && !contains_ci(exclusions, *current_app)) p.app = current_app;
    if (forced_idle_since) {
        const std::uint64_t since_lock = sat::sub(last_sample_ms, *forced_idle_since) / 1000;
        p.idle_seconds = std::max(idle_seconds, since_lock);
    } else {
        p.idle_seconds = idle_seconds;
    }
    return p;
}

std::optional<LocalPresence> PresenceTracker::update_if_changed() {
    LocalPresence p = compute();
    if (p.idle == last_sent_idle && p.app == last_sent_app) return std::nullopt;
    last_sent_idle = p.idle;
    last_sent_app = p.app;
    return p;
}

std::optional<LocalPresence> PresenceTracker::sample(Instant now, std::uint64_t idle_secs,
                                                     bool is_busy) {
    last_sample_ms = now.wall_ms;
    idle_seconds = idle_secs;
    busy = is_busy;
    if (const auto end = debounce_end_steady_ms(); end && now.steady_ms >= *end) {
        current_app = std::move(pending_app);
        pending_app.reset();
        // The application counts from the end of the debounce, placed on the
        // wall clock as it reads now (it may have been set since).
        app_since = sat::sub(now.wall_ms, sat::sub(now.steady_ms, *end));
    }
    return update_if_changed();
}

void PresenceTracker::note_foreground_app(const std::string& name, Instant now) {
    if (current_app && *current_app == name) {
        pending_app.reset();
        return;
    }
    if (pending_app && *pending_app == name) return;
    pending_app = name;
    pending_since = now;
}

std::optional<LocalPresence> PresenceTracker::apply_settings(std::vector<std::string> excl,
                                                             std::vector<std::string> never,
                                                             std::uint64_t threshold,
                                                             bool is_paused) {
    exclusions = std::move(excl);
    never_idle = std::move(never);
    idle_threshold_secs = threshold;
    paused = is_paused;
    return update_if_changed();
}

std::optional<std::uint64_t> PresenceTracker::debounce_end_steady_ms() const {
    if (!pending_app) return std::nullopt;
    return sat::add(pending_since.steady_ms, FOREGROUND_DEBOUNCE_MS);
}

void PresenceTracker::restart_app_clock(std::uint64_t wall_ms) {
    app_since = wall_ms;
    last_sample_ms = std::max(last_sample_ms, wall_ms);
}

std::uint64_t PresenceTracker::app_seconds() const {
    return sat::sub(last_sample_ms, app_since) / 1000;
}

}  // namespace hw
