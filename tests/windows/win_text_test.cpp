#include "platform/windows/win_text.hpp"

#include <gtest/gtest.h>

namespace hw::win {
namespace {

TEST(WinText, wide_round_trip_keeps_non_ascii_text) {
    const std::string text = "Caf\xC3\xA9 \xF0\x9F\x8E\xAE";  // "Café 🎮"
    const std::wstring wide = to_wide(text);
    EXPECT_EQ(wide, std::wstring(L"Caf\u00E9 \U0001F3AE"));
    EXPECT_EQ(to_utf8(wide), text);
}

TEST(WinText, error_text_is_one_line_with_the_code) {
    const std::string text = error_text(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(text.ends_with(" (os error 5)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 5)").size()) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace hw::win
