/*
 * Pins the program's identity strings and its two content security policies to exact text, then
 * checks that the page build's file holds the same policies. A wanted change to a policy must
 * therefore be made in the program, in these tests and in that file together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/config.hpp"

namespace {

std::string read_file(const char* path) {
    // A file that cannot be opened gives an empty string rather than an error, so the caller has
    // to check for that.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppConfig, identity_values_are_exact) {
    EXPECT_EQ(hw::app::kProductName, "Hearthwick");
    EXPECT_EQ(hw::app::kVersion, "0.1.0");
    EXPECT_EQ(hw::app::kIdentifier, "app.hearthwick.desktop");
    EXPECT_EQ(hw::app::kPackageName, "hearthwick");
    EXPECT_EQ(hw::app::kPackageDescription,
              "Hearthwick: friends' computer presence in the menu bar");
}

TEST(AppConfig, content_security_policy_is_exact) {
    EXPECT_EQ(hw::app::kContentSecurityPolicy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(hw::app::kContentSecurityPolicy.size(), 132u);
}

TEST(AppConfig, development_policy_widens_only_scripts_and_connections) {
    EXPECT_EQ(hw::app::kDevelopmentPolicy,
              "default-src 'self'; script-src 'self' 'unsafe-inline'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420");
    EXPECT_EQ(hw::app::kDevelopmentPolicy.size(), 190u);
}

// The page's development server and its browser test use a copy of both
// policies; the copies must not drift from what the program serves.
TEST(AppConfig, page_build_uses_the_same_policies) {
    std::string policies = read_file(HW_WEB_POLICY_FILE);
    // Stops the test here and prints the path, so a missing file does not show up as two policies
    // that differ.
    ASSERT_FALSE(policies.empty()) << HW_WEB_POLICY_FILE;
    // With the quotes around it, a policy matches just as a whole double-quoted string on one
    // line; a longer one that merely contains the same text does not pass.
    auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
    EXPECT_NE(policies.find(quoted(hw::app::kContentSecurityPolicy)), std::string::npos);
    EXPECT_NE(policies.find(quoted(hw::app::kDevelopmentPolicy)), std::string::npos);
}

}  // namespace
