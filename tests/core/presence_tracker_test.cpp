/*
 * Feeds the presence tracker hand-made instants and checks what it would report. Foreground
 * reports only start a debounce; a later sample promotes the application and returns a report, or
 * nothing when there is no change to send. The tracker remembers what it last reported, so the
 * order of calls within a test matters. The idle cases skip that path, setting the fields directly
 * and calling compute().
 */
#include "core/presence_tracker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hw {
namespace {

// The wall and steady values are far apart, so using one clock in place of the other would show in
// the results.
constexpr Instant kStart{1'700'000'000'000, 5'000'000};

// Moves both clocks by the same amount; a test in which they drift apart has to build its own
// Instant.
Instant at(std::uint64_t ms) { return {kStart.wall_ms + ms, kStart.steady_ms + ms}; }

// No exclusions, no never-idle applications and not paused; the threshold is in seconds.
PresenceTracker tracker(std::uint64_t threshold = 300) {
    return PresenceTracker::start({}, {}, threshold, false);
}

// One input to the tracker: a foreground report or a sample (idle 0, not busy).
struct Step {
    std::uint64_t at_ms;
    std::optional<std::string> foreground;  // none: a sample
};

// app_since_offset is in wall-clock milliseconds after kStart, and last_report_app is compared
// only when the last sample gave a report.
struct DebounceCase {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> current;
    std::optional<std::uint64_t> app_since_offset;  // checked when current is set
    std::optional<std::string> last_report_app;     // app of the last sample's report
    bool last_sample_reported;
};

void PrintTo(const DebounceCase& c, std::ostream* os) { *os << c.name; }

class Debounce : public testing::TestWithParam<DebounceCase> {};

TEST_P(Debounce, promotes_after_three_seconds_in_front) {
    const auto& c = GetParam();
    PresenceTracker t = tracker();
    // Overwritten by each sample, so only the outcome of the last one is judged; reports from
    // earlier steps are dropped.
    std::optional<LocalPresence> last;
    for (const auto& step : c.steps) {
        if (step.foreground) {
            t.note_foreground_app(*step.foreground, at(step.at_ms));
        } else {
            last = t.sample(at(step.at_ms), 0, false);
        }
    }
    EXPECT_EQ(t.current_app, c.current);
    if (c.current && c.app_since_offset) {
        EXPECT_EQ(t.app_since, kStart.wall_ms + *c.app_since_offset);
    }
    EXPECT_EQ(last.has_value(), c.last_sample_reported);
    if (last) {
        EXPECT_EQ(last->app, c.last_report_app);
    }
}

// An application counts from the end of its debounce, not from the sample that notices it: A noted
// at 0 and sampled at 9500 has app_since 3000. A different application restarts the wait, so C
// noted at 5000 is promoted at 8000, while a repeat does not: B noted at 4000 and again at 6000 is
// promoted at 7000. Going back to the current application cancels the switch, so B at 4000
// followed by A at 5000 promotes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Debounce,
    testing::Values(
        DebounceCase{"exactly_3000_ms_promotes", {{0, "A"}, {2999, {}}, {3000, {}}}, "A", 3000, "A",
                     true},
        DebounceCase{"sample_before_debounce_end_promotes_nothing",
                     {{0, "A"}, {2999, {}}},
                     std::nullopt, std::nullopt, std::nullopt, false},
        DebounceCase{"return_within_debounce_drops_the_switch",
                     {{0, "A"}, {3000, {}}, {4000, "B"}, {5000, "A"}, {7000, {}}, {12000, {}}},
                     "A", 3000, std::nullopt, false},
        DebounceCase{"third_app_restarts_the_debounce",
                     {{0, "A"}, {3000, {}}, {4000, "B"}, {5000, "C"}, {7999, {}}, {8000, {}}},
                     "C", 8000, "C", true},
        DebounceCase{"repeated_report_keeps_first_start",
                     {{0, "A"}, {3000, {}}, {4000, "B"}, {6000, "B"}, {7000, {}}},
                     "B", 7000, "B", true},
        DebounceCase{"late_sample_counts_app_from_debounce_end",
                     {{0, "A"}, {9500, {}}}, "A", 3000, "A", true},
        DebounceCase{"report_of_current_app_is_no_change",
                     {{0, "A"}, {3000, {}}, {3500, "A"}, {10000, {}}}, "A", 3000, std::nullopt,
                     false},
        DebounceCase{"comparison_with_current_is_case_sensitive",
                     {{0, "Slack"}, {3000, {}}, {4000, "slack"}, {7000, {}}}, "slack", 7000,
                     "slack", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresenceTrackerClock, wall_clock_set_back_does_not_stall_the_debounce) {
    PresenceTracker t = tracker();
    t.note_foreground_app("A", at(0));
    // The wall clock goes back an hour while the steady clock runs on.
    const Instant later{kStart.wall_ms - 3'600'000 + 3000, kStart.steady_ms + 3000};
    // On the wall clock the sample lies almost an hour before the report, yet 3000 ms have passed
    // on the steady clock, which is the one that must decide.
    const auto sent = t.sample(later, 0, false);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->app, "A");
    EXPECT_EQ(t.app_since, later.wall_ms);  // placed on the wall clock as it reads now
    EXPECT_EQ(t.app_seconds(), 0u);
}

TEST(PresenceTrackerClock, app_seconds_never_wrap) {
    PresenceTracker t = tracker();
    // Sets the application's start after the last sample; 1000 - 5000 would wrap in unsigned
    // arithmetic, so the result must be held at zero.
    t.app_since = 5000;
    t.last_sample_ms = 1000;
    EXPECT_EQ(t.app_seconds(), 0u);
    t.restart_app_clock(9000);
    EXPECT_EQ(t.app_since, 9000u);
    EXPECT_EQ(t.last_sample_ms, 9000u);
    // Only app_since moves back, to 2000; with the last sample still at 9000 that makes 7000 ms,
    // or 7 seconds.
    t.restart_app_clock(2000);  // an earlier time never moves the last sample back
    EXPECT_EQ(t.last_sample_ms, 9000u);
    EXPECT_EQ(t.app_seconds(), 7u);
}

// The threshold and both idle values are in seconds, while locked_at is in milliseconds.
struct IdleCase {
    const char* name;
    std::uint64_t threshold;
    std::uint64_t sampled_idle;
    bool busy;
    std::optional<std::string> current;
    std::vector<std::string> never_idle;
    std::vector<std::string> exclusions;
    bool paused;
    std::optional<std::uint64_t> locked_at;  // wall ms; last sample is at 100'000
    bool idle;
    std::uint64_t idle_seconds;
    std::optional<std::string> app;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleRule : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleRule, decides_idle_and_shown_app) {
    const auto& c = GetParam();
    PresenceTracker t = PresenceTracker::start(c.exclusions, c.never_idle, c.threshold, c.paused);
    // Written straight into the tracker, so that neither the debounce nor a sample affects what
    // compute() decides.
    t.current_app = c.current;
    t.idle_seconds = c.sampled_idle;
    t.busy = c.busy;
    t.last_sample_ms = 100'000;
    t.forced_idle_since = c.locked_at;
    const LocalPresence p = t.compute();
    EXPECT_EQ(p.idle, c.idle);
    EXPECT_EQ(p.idle_seconds, c.idle_seconds);
    EXPECT_EQ(p.app, c.app);
}

// The threshold itself counts as idle: 299 of 300 is active, 300 is idle. Being busy or on the
// never-idle list keeps the state active but leaves the idle seconds as sampled. A lock overrides
// both and gives the larger of the sampled idle and the time since the lock: locked at 5'000 with
// the last sample at 100'000 is 95 seconds, which beats 20 but not 300. A lock later than the last
// sample adds zero, so the sampled 7 stays. Pausing hides the application, yet it is still matched
// against the never-idle list.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleRule,
    testing::Values(
        IdleCase{"below_threshold_active", 300, 299, false, "Code", {}, {}, false, {}, false, 299,
                 "Code"},
        IdleCase{"at_threshold_idle", 300, 300, false, "Code", {}, {}, false, {}, true, 300, "Code"},
        IdleCase{"busy_keeps_active", 300, 5000, true, "Code", {}, {}, false, {}, false, 5000,
                 "Code"},
        IdleCase{"never_idle_in_any_case_keeps_active", 300, 5000, false, "vlc", {"VLC"}, {}, false,
                 {}, false, 5000, "vlc"},
        IdleCase{"threshold_zero_idle_at_once", 0, 0, false, std::nullopt, {}, {}, false, {}, true,
                 0, std::nullopt},
        IdleCase{"excluded_in_other_case_hidden", 300, 0, false, "Slack", {}, {"SLACK"}, false, {},
                 false, 0, std::nullopt},
        IdleCase{"excluded_non_ascii_case_hidden", 300, 0, false, "\u00C9diteur", {},
                 {"\u00E9DITEUR"}, false, {}, false, 0, std::nullopt},
        IdleCase{"paused_hides_app_but_never_idle_still_counts", 300, 900, false, "Zoom", {"zoom"},
                 {}, true, {}, false, 900, std::nullopt},
        IdleCase{"lock_counts_from_lock_time", 300, 20, false, "Code", {}, {}, false, 5'000, true,
                 95, "Code"},
        IdleCase{"lock_keeps_larger_sampled_idle", 300, 300, false, "Code", {}, {}, false, 5'000,
                 true, 300, "Code"},
        IdleCase{"lock_after_last_sample_gives_zero_since_lock", 300, 7, true, "Code", {}, {},
                 false, 200'000, true, 7, "Code"},
        IdleCase{"lock_forces_idle_despite_busy_and_never_idle", 300, 0, true, "VLC", {"VLC"}, {},
                 false, 100'000, true, 0, "VLC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresenceTrackerChange, only_idle_flag_or_shown_app_count) {
    PresenceTracker t = tracker(300);
    t.note_foreground_app("Code", at(0));
    ASSERT_TRUE(t.sample(at(3000), 0, false));
    // Idle seconds growing alone is no change.
    EXPECT_FALSE(t.sample(at(4000), 100, false));
    // 310 passes the threshold of 300, so the idle flag flips and a report is due; the rise to 320
    // further down leaves the flag as it is and reports nothing.
    const auto idle = t.sample(at(5000), 310, false);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->idle);
    EXPECT_EQ(idle->idle_seconds, 310u);
    EXPECT_FALSE(t.sample(at(15000), 320, false));
    // Excluding the shown application hides it: a change.
    const auto hidden = t.apply_settings({"code"}, {}, 300, false);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->app, std::nullopt);
    // apply_settings() has already recorded the hidden application as reported, so asking again
    // finds no change.
    EXPECT_FALSE(t.update_if_changed());
}

TEST(PresenceTrackerChange, pause_reports_at_once_and_resume_reports_again) {
    PresenceTracker t = tracker();
    t.note_foreground_app("Code", at(0));
    ASSERT_TRUE(t.sample(at(3000), 0, false));
    auto paused = t.apply_settings({}, {}, 300, true);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->app, std::nullopt);
    // The application returns without a new foreground report or another 3000 ms, so pausing must
    // hide current_app and not clear it.
    auto resumed = t.apply_settings({}, {}, 300, false);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->app, "Code");
}

// With a threshold of 0 the tracker is idle from the start, as 0 seconds already reach it. The
// last reported state has to begin with that same value, or the first check would report a change
// that never happened.
TEST(PresenceTrackerStart, start_state_never_reports_a_change) {
    for (std::uint64_t threshold : {0u, 60u, 300u}) {
        PresenceTracker t = tracker(threshold);
        EXPECT_EQ(t.last_sent_idle, threshold == 0) << threshold;
        EXPECT_FALSE(t.update_if_changed()) << threshold;
    }
}

// An empty list matches nothing, and entries are not trimmed: "Steam " with its trailing space
// differs from "Steam".
TEST(ContainsCi, matches_after_full_lower_casing_only) {
    EXPECT_FALSE(contains_ci({}, "x"));
    EXPECT_TRUE(contains_ci({"Steam"}, "STEAM"));
    // A capital sigma at the end of a word becomes a different small letter than elsewhere, so
    // lower-casing letter by letter without context would miss this match.
    EXPECT_TRUE(contains_ci({"\u039F\u0394\u039F\u03A3"}, "\u03BF\u03B4\u03BF\u03C2"));  // final sigma
    EXPECT_FALSE(contains_ci({"Steam "}, "Steam"));
}

}  // namespace
}  // namespace hw
