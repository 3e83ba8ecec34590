/*
 * Checks how the data folder is derived from two optional inputs, a config home and a home folder.
 * Both are passed as arguments, so no environment variable has to be changed.
 */
#include "store/app_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hw {
namespace {

TEST(AppDataDir, ConfigHomeElseHomeDotConfigJoinedWithTheIdentifier) {
    struct Case {
        std::string name;
        std::optional<std::string_view> xdg;
        std::optional<std::string_view> home;
        std::optional<std::string> expected;  // none: an error
    };
    // A config home that is unset, empty or relative falls back to the home folder: "cfg" with
    // "/home/u" gives "/home/u/.config/app.hearthwick.desktop". An empty home is as unusable as
    // none.
    const std::vector<Case> cases = {
        {"config home set", "/cfg", "/home/u", "/cfg/app.hearthwick.desktop"},
        {"config home unset", std::nullopt, "/home/u", "/home/u/.config/app.hearthwick.desktop"},
        {"config home empty", "", "/home/u", "/home/u/.config/app.hearthwick.desktop"},
        {"relative config home ignored", "cfg", "/home/u",
         "/home/u/.config/app.hearthwick.desktop"},
        {"nothing usable", std::nullopt, "", std::nullopt},
        {"no variables", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto dir = app_data_dir_from(c.xdg, c.home);
        if (c.expected) {
            ASSERT_TRUE(dir) << c.name;
            EXPECT_EQ(dir->string(), *c.expected) << c.name;
        } else {
            EXPECT_FALSE(dir) << c.name;
        }
    }
}

}  // namespace
}  // namespace hw
