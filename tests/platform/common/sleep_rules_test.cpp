#include "platform/common/sleep_rules.hpp"

#include <gtest/gtest.h>

namespace hw::detect {
namespace {

using S = PowerSignal;
using E = SleepEvent;

TEST(PowerSignal, broadcast_codes_and_display_states) {
    EXPECT_EQ(power_signal(4, std::nullopt), S::Suspend);
    EXPECT_EQ(power_signal(7, std::nullopt), S::Resume);
    EXPECT_EQ(power_signal(18, std::nullopt), S::ResumeAutomatic);
    EXPECT_EQ(power_signal(0x8013, 0), S::DisplayOff);
    EXPECT_EQ(power_signal(0x8013, 1), S::DisplayOn);
    EXPECT_EQ(power_signal(0x8013, 2), S::Other);  // dimmed
    EXPECT_EQ(power_signal(0x8013, 9), S::Other);
    EXPECT_EQ(power_signal(0x8013, std::nullopt), S::Other);  // not the display setting
    EXPECT_EQ(power_signal(10, std::nullopt), S::Other);      // PBT_APMPOWERSTATUSCHANGE
}

TEST(SleepTracker, sleep_and_wake_alternate) {
    struct Step {
        PowerSignal signal;
        std::optional<SleepEvent> event;
        bool asleep_after;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"suspend then display off is one sleep; resume then display on is one wake",
         {{S::Suspend, E::Sleep, true}, {S::DisplayOff, std::nullopt, true},
          {S::Resume, E::Wake, false}, {S::DisplayOn, std::nullopt, false}}},
        {"display off then on", {{S::DisplayOff, E::Sleep, true}, {S::DisplayOn, E::Wake, false}}},
        {"resume without a sleep is nothing",
         {{S::Resume, std::nullopt, false}, {S::DisplayOn, std::nullopt, false}}},
        {"automatic resume always wakes",
         {{S::ResumeAutomatic, E::Wake, false}, {S::Suspend, E::Sleep, true},
          {S::ResumeAutomatic, E::Wake, false}, {S::Resume, std::nullopt, false}}},
        {"dimming and other broadcasts change nothing",
         {{S::Other, std::nullopt, false}, {S::Suspend, E::Sleep, true},
          {S::Other, std::nullopt, true}, {S::Suspend, std::nullopt, true}}},
    };
    for (const auto& c : cases) {
        SleepTracker tracker;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(tracker.on_signal(c.steps[i].signal), c.steps[i].event) << c.what << ", step " << i;
            EXPECT_EQ(tracker.asleep(), c.steps[i].asleep_after) << c.what << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace hw::detect
