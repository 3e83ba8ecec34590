/*
 * Feeds LockState a sequence of lock reports per table row and checks that an event comes out only
 * when the state changes, counting from unlocked.
 */
#include "platform/linux/lock_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hw::linux_desktop {
namespace {

struct LockCase {
    const char* what;
    std::vector<bool> reports;  // each source's word, in arrival order: true = locked
    std::vector<ActivityEvent> expected;
};

const ActivityEvent kLocked{ActivityEvent::Locked{}};
const ActivityEvent kUnlocked{ActivityEvent::Unlocked{}};

TEST(LockState, ReportsEachChangeOnceWhicheverSourceTellsIt) {
    const std::vector<LockCase> cases = {
        {"unlocked at start says nothing", {false}, {}},
        {"locked at start locks", {true}, {kLocked}},
        {"signal and hint of one lock lock once", {true, true}, {kLocked}},
        {"an unlock from either source ends the lock", {true, false, false}, {kLocked, kUnlocked}},
        {"a stray unlock says nothing", {false, false}, {}},
        {"lock after unlock locks again", {true, false, true}, {kLocked, kUnlocked, kLocked}},
    };
    for (const auto& c : cases) {
        // A fresh state per row keeps a lock left over from one row from swallowing the next row's
        // first event.
        LockState state;
        std::vector<ActivityEvent> got;
        for (bool locked : c.reports) {
            // An empty result means no change: {true, true} appends kLocked for the first report
            // and nothing for the second.
            if (auto event = state.observe(locked)) got.push_back(*event);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace hw::linux_desktop
