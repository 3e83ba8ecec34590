/*
 * Pins the exact text made for durations and for a friend's status line, as tables of inputs and
 * expected strings. The current time is an input too, in milliseconds since the epoch, so no case
 * depends on the real clock.
 */
#include "core/friend_status.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace hw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;
// Presence times are signed and `now` is unsigned; this signed copy lets the cases subtract
// without mixing the two.
constexpr std::int64_t kNowS = static_cast<std::int64_t>(kNow);

struct DurationCase {
    std::uint64_t ms;
    const char* text;
};

// Units are rounded down: 3'599'999 ms is just short of 60 minutes and gives "59m". Days are the
// largest unit, so 400 days stay "400d", and the highest 64-bit value must still divide correctly.
TEST(ShortDuration, largest_whole_unit_at_each_boundary) {
    const DurationCase cases[] = {
        {0, "<1m"},          {59'999, "<1m"},       {60'000, "1m"},
        {3'599'999, "59m"},  {3'600'000, "1h"},     {86'399'999, "23h"},
        {86'400'000, "1d"},  {400ull * 86'400'000, "400d"},
        {std::numeric_limits<std::uint64_t>::max(), "213503982334d"},
    };
    // All rows share one test, so the value is added to the message to tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(short_duration(c.ms), c.text) << c.ms;
}

// Rows are filled by position, so the three times must stay in the order app, idle, last seen; {}
// means the time is absent.
struct StatusCase {
    const char* name;
    PresenceStatus state;
    std::optional<std::string> app;
    std::optional<std::int64_t> app_since;
    std::optional<std::int64_t> idle_since;
    std::optional<std::int64_t> last_seen;
    std::uint64_t now;
    const char* text;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of StatusCase;
// failures then show the case name instead of raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FriendStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(FriendStatus, line_for_state_and_times) {
    const auto& c = GetParam();
    PresenceView p;
    p.state = c.state;
    p.app = c.app;
    p.appSince = c.app_since;
    p.idleSince = c.idle_since;
    p.lastSeen = c.last_seen;
    EXPECT_EQ(friend_status_text(p, c.now), c.text);
}

using enum PresenceStatus;
// The extremes of the time type, where a plain subtraction from `now` could overflow.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// Under one minute each state differs: an application stands alone, idle shows "<1m" and offline
// reads "just now". A time ahead of `now` counts as zero elapsed. A negative time counts as 0, so
// -5 with now at 7'200'000 gives two hours, and the lowest value with now at 60'000 gives "1m
// ago". The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FriendStatus,
    testing::Values(
        StatusCase{"online_without_app", online, {}, {}, {}, {}, kNow, "Online"},
        StatusCase{"app_without_since", online, "Notes", {}, {}, {}, kNow, "Notes"},
        StatusCase{"app_under_a_minute_alone", online, "Notes", kNowS - 59'999, {}, {}, kNow,
                   "Notes"},
        StatusCase{"app_at_one_minute", online, "Notes", kNowS - 60'000, {}, {}, kNow,
                   "Notes \u00B7 1m"},
        StatusCase{"app_twelve_minutes", online, "Notes", kNowS - 12 * 60'000, {}, {}, kNow,
                   "Notes \u00B7 12m"},
        StatusCase{"app_since_in_future_is_zero", online, "Notes", kNowS + 500'000, {}, {}, kNow,
                   "Notes"},
        StatusCase{"negative_since_counts_as_epoch", online, "Notes", -5, {}, {}, 7'200'000,
                   "Notes \u00B7 2h"},
        StatusCase{"since_zero_counts_as_epoch", online, "Notes", 0, {}, {}, 86'400'000,
                   "Notes \u00B7 1d"},
        StatusCase{"idle_without_since", idle, {}, {}, {}, {}, kNow, "Idle"},
        StatusCase{"idle_under_a_minute", idle, {}, {}, kNowS - 30'000, {}, kNow, "Idle <1m"},
        StatusCase{"idle_three_hours", idle, {}, {}, kNowS - 3 * 3'600'000, {}, kNow, "Idle 3h"},
        StatusCase{"idle_ignores_app", idle, "Notes", kNowS, kNowS - 60'000, {}, kNow, "Idle 1m"},
        StatusCase{"offline_without_last_seen", offline, {}, {}, {}, {}, kNow, "Offline"},
        StatusCase{"last_seen_59999_just_now", offline, {}, {}, {}, kNowS - 59'999, kNow,
                   "just now"},
        StatusCase{"last_seen_60000_one_minute_ago", offline, {}, {}, {}, kNowS - 60'000, kNow,
                   "1m ago"},
        StatusCase{"last_seen_two_days_ago", offline, {}, {}, {}, kNowS - 2 * 86'400'000, kNow,
                   "2d ago"},
        StatusCase{"last_seen_in_future_just_now", offline, {}, {}, {}, kMax, kNow, "just now"},
        StatusCase{"last_seen_lowest_value_counts_as_epoch", offline, {}, {}, {}, kMin, 60'000,
                   "1m ago"},
        StatusCase{"now_zero_never_wraps", offline, {}, {}, {}, kNowS, 0, "just now"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hw
