#include "platform/common/detect_rules.hpp"

#include <gtest/gtest.h>

namespace hw::detect {
namespace {

TEST(IdleSeconds, wrapping_difference_of_tick_counts) {
    struct Case {
        const char* what;
        std::uint32_t now;
        std::uint32_t last;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {"just now", 5000, 5000, 0},
        {"remainder dropped", 5999, 5000, 0},
        {"whole seconds", 65000, 5000, 60},
        {"across the wrap", 1500, 0xFFFFFC18u /* 2^32 - 1000 */, 2},
        {"input after the reading reads as almost 49.7 days", 0, 1000, (0x100000000ull - 1000) / 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idle_seconds_from_ticks(c.now, c.last), c.seconds) << c.what;
    }
}

}  // namespace
}  // namespace hw::detect
