#include "platform/common/unicode_text.hpp"
#include "platform/common/utf16.hpp"

#include <gtest/gtest.h>

namespace hw {
namespace {

TEST(UnicodeLower, full_mapping_beyond_ascii) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"ascii", "NOTEPAD.EXE", "notepad.exe"},
        {"latin-1", "\xC3\x89" "DITEUR.EXE", "\xC3\xA9" "diteur.exe"},                // É
        {"latin extended-a pairs", "\xC5\x81\xC3\x93" "D\xC5\xB9", "\xC5\x82\xC3\xB3" "d\xC5\xBA"},  // ŁÓDŹ
        {"cyrillic", "\xD0\x98\xD0\x93\xD0\xA0\xD0\x90", "\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0"},  // ИГРА
        {"dotted capital I becomes i and a combining dot", "\xC4\xB0Z", "i\xCC\x87z"},
        {"outside the basic plane", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},      // Deseret
        {"fullwidth", "\xEF\xBC\xA1", "\xEF\xBD\x81"},                           // Ａ
        {"sigma inside a word", "\xCE\xA3\xCE\x91\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1\xCF\x83\xCE\xB1"},
        {"final sigma at the end of a word", "\xCE\x9F\xCE\xA3-1.EXE", "\xCE\xBF\xCF\x82-1.exe"},  // ΟΣ-1.EXE
        {"a full stop inside a word does not end it", "\xCE\x9F\xCE\xA3.EXE", "\xCE\xBF\xCF\x83.exe"},
        {"lone sigma is not final", "\xCE\xA3", "\xCF\x83"},
        {"invalid bytes become U+FFFD", "A\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.what;
}

TEST(TrimWhiteSpace, removes_unicode_white_space_only_at_the_ends) {
    EXPECT_EQ(trim_white_space(" \t\r\n app \n"), "app");
    EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\x83"), "a b");  // NBSP, ideographic, em space
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not white space
    EXPECT_EQ(trim_white_space("  "), "");
}

TEST(AsciiIequals, folds_ascii_letters_only) {
    EXPECT_TRUE(ascii_iequals("LockApp.EXE", "lockapp.exe"));
    EXPECT_FALSE(ascii_iequals("lockapp.exe", "lockapp.ex"));
    EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É vs é: not ASCII
}

TEST(Utf16, surrogates_decode_and_unpaired_ones_are_replaced_or_refused) {
    const std::u16string pair = u"a\U0001F3AEb";
    EXPECT_EQ(utf16_to_utf8_lossy(pair), "a\xF0\x9F\x8E\xAE" "b");
    EXPECT_EQ(utf16_to_utf8_strict(pair), "a\xF0\x9F\x8E\xAE" "b");

    const std::u16string lone_high = {u'a', char16_t(0xD83C), u'b'};
    const std::u16string lone_low = {char16_t(0xDFAE)};
    const std::u16string reversed = {char16_t(0xDFAE), char16_t(0xD83C)};
    for (const auto& units : {lone_high, lone_low, reversed}) {
        EXPECT_EQ(utf16_to_utf8_strict(units), std::nullopt);
        EXPECT_NE(utf16_to_utf8_lossy(units).find("\xEF\xBF\xBD"), std::string::npos);
    }
    EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD" "b");
}

TEST(Utf16, utf8_encodes_to_utf16_with_replacement_for_bad_bytes) {
    EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x8E\xAE"), u"a\U0001F3AE");
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");     // overlong '/'
    EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(utf8_to_utf16("x\xE2\x82"), u"x\uFFFD\uFFFD");   // truncated
    EXPECT_EQ(utf8_to_utf16(""), u"");
}

}  // namespace
}  // namespace hw
