/*
 * Runs tables of inputs through the two validators for display names and new passwords, one test
 * per row. A name comes back cleaned or is refused, while a password is just accepted or refused.
 * Refusals are compared as a whole CmdError, code and message together. The non-ASCII rows are
 * spelled as UTF-8 bytes, so that counting bytes instead of scalar values would change the
 * outcome.
 */
#include "commands/display_name.hpp"

#include <gtest/gtest.h>

namespace hw {
namespace {

// Repeats whole pieces: a four-byte character taken 32 times gives 128 bytes but 32 scalar values.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct NameCase {
    // Becomes the test name's suffix, so it must be unique within its table and hold letters,
    // digits and underscores only.
    const char* what;
    std::string given;
    std::optional<std::string> sent;  // none: refused
};

class ValidateDisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ValidateDisplayName, cleans_then_counts_scalar_values) {
    const auto& c = GetParam();
    auto result = validate_display_name(c.given);
    if (c.sent) {
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(*result, *c.sent);
    } else {
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(),
                  (CmdError{"invalid_input", "Display name must be 1 to 32 characters"}));
    }
}

// The limit applies to the cleaned text: 32 letters with a blank at each end go in as 34 and pass
// as 32. Sixteen pairs of e and accent also make 32, so one more x is refused. Some literals are
// split because a hex escape swallows following hex digits, such as the A of Ann.
INSTANTIATE_TEST_SUITE_P(
    Names, ValidateDisplayName,
    ::testing::Values(
        NameCase{"trimmed", "  Ann  ", "Ann"},
        NameCase{"tab_dropped_without_gap", "Ann\tLee", "AnnLee"},
        NameCase{"inner_blank_kept", "Ann  Lee", "Ann  Lee"},
        NameCase{"thirty_two_with_blanks", " " + repeat("a", 32) + " ", repeat("a", 32)},
        NameCase{"thirty_three", repeat("a", 33), std::nullopt},
        NameCase{"blanks_only", "   ", std::nullopt},
        NameCase{"controls_only", "\t\n\x01\x7f", std::nullopt},
        NameCase{"empty", "", std::nullopt},
        NameCase{"four_byte_characters", repeat("\xF0\x9F\x98\x80", 32),
                 repeat("\xF0\x9F\x98\x80", 32)},
        NameCase{"combining_accent_counts_two", repeat("e\xCC\x81", 16), repeat("e\xCC\x81", 16)},
        NameCase{"combining_accent_over", repeat("e\xCC\x81", 16) + "x", std::nullopt},
        NameCase{"control_not_counted", repeat("a", 32) + "\x07", repeat("a", 32)},
        NameCase{"zero_width_space_kept", "\xE2\x80\x8B", "\xE2\x80\x8B"},
        NameCase{"no_break_space_trimmed", "\xC2\xA0" "Ann\xC2\xA0", "Ann"},
        NameCase{"next_line_dropped_anywhere", "An\xC2\x85n", "Ann"},
        NameCase{"c1_range_end_dropped", "A\xC2\x9F" "B", "AB"},
        NameCase{"latin_after_c1_kept", "\xC2\xA9", "\xC2\xA9"},
        NameCase{"ideographic_space_trimmed", "\xE3\x80\x80" "Ann", "Ann"}),
    [](const auto& info) { return std::string(info.param.what); });

struct PasswordCase {
    const char* what;
    std::string password;
    bool accepted;
};

class CheckNewPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(CheckNewPassword, counts_scalar_values_not_bytes) {
    const auto& c = GetParam();
    auto result = check_new_password(c.password);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!result) {
        EXPECT_EQ(result.error(),
                  (CmdError{"invalid_input", "Password must be at least 10 characters"}));
    }
}

// Nine four-byte characters are 36 bytes and still too short. Ten blanks pass, so passwords are
// not trimmed as names are.
INSTANTIATE_TEST_SUITE_P(
    Passwords, CheckNewPassword,
    ::testing::Values(PasswordCase{"nine", "123456789", false},
                      PasswordCase{"ten", "1234567890", true},
                      PasswordCase{"ten_outside_the_bmp", repeat("\xF0\x9F\x94\x91", 10), true},
                      PasswordCase{"nine_outside_the_bmp_is_36_bytes",
                                   repeat("\xF0\x9F\x94\x91", 9), false},
                      PasswordCase{"blanks_count", "          ", true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace hw
