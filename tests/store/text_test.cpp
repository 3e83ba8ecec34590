/*
 * Runs the text helpers over inputs with known results, from lower-casing and trimming to UTF-8
 * checks and the cleaning of labels. The helpers take UTF-8 in a std::string, so the rows mix
 * literal characters, code point escapes and raw bytes. No state passes between the tests, and a
 * failing table row prints its name.
 */
#include "store/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hw {
namespace {

// Also serves the tables for trim and strip_invisible_chars, which need the same pair of input and
// result.
struct LowerCase {
    std::string name;
    std::string input;
    std::string expected;
};

TEST(TextLower, FullMappingWithSpecialCasingAndFinalSigma) {
    // The result can depend on position and change in length: a capital sigma becomes ς at the end
    // of a word and σ elsewhere, and İ turns into i followed by U+0307.
    const std::vector<LowerCase> cases = {
        {"ascii", "Code.EXE", "code.exe"},
        {"latin accents", "ÉCOLE Über", "école über"},
        {"final sigma at word end", "ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
        {"sigma inside a word", "ΣΑΣ", "σας"},
        {"dotted capital I expands", "İstanbul", "i\u0307stanbul"},
        {"sharp s has no lower form to change", "Straße", "straße"},
        {"kelvin sign folds to ascii k", "\u212A", "k"},
        {"emoji unchanged", "😀 App", "😀 app"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::to_lower(c.input), c.expected) << c.name;
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    // Unicode does not class the zero-width space as white space, so trim has to keep it.
    const std::vector<LowerCase> cases = {
        {"ascii blanks and tabs", " \t Slack \n", "Slack"},
        {"no-break space and ideographic space", "\u00A0Zoom\u3000", "Zoom"},
        {"en quad to hair space", "\u2000\u200A Arc \u2009", "Arc"},
        {"inner blanks stay", "  VS  Code ", "VS  Code"},
        {"zero-width space is not white space", "\u200BA\u200B", "\u200BA\u200B"},
        {"only white space", " \u3000 ", ""},
        {"line separators and next line", "\u2028\u0085x\u2029\v\f", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.input), c.expected) << c.name;
}

TEST(TextScalars, CountsScalarValuesNotBytes) {
    EXPECT_EQ(text::scalar_count(""), 0u);
    EXPECT_EQ(text::scalar_count("abc"), 3u);
    EXPECT_EQ(text::scalar_count("é😀"), 2u);
    // Two emoji and the joiner between them: three scalars in 4 + 3 + 4 = 11 bytes.
    EXPECT_EQ(text::scalar_count("👨\u200D👩"), 3u);
}

TEST(TextUtf8, RejectsIllFormedSequences) {
    struct Case {
        std::string name;
        std::string bytes;
        bool valid;
    };
    // C0 AF would decode to the slash, 2F, which must be written as one byte. F4 90 80 80 would be
    // U+110000, one past the last code point.
    const std::vector<Case> cases = {
        {"ascii", "plain", true},
        {"two to four byte forms", "é€😀", true},
        {"lone continuation byte", "a\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"latin-1 byte", "caf\xE9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(TextAscii, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(text::ascii_iequal("Slack", "sLACK"));
    EXPECT_FALSE(text::ascii_iequal("É", "é"));
    EXPECT_FALSE(text::ascii_iequal("Slack", "Slack "));
}

TEST(StripInvisible, DropsExactlyTheListedRanges) {
    // The explicit length 3 keeps the text after the NUL. The last row holds characters next to
    // the stripped ranges, such as U+200A just below U+200B.
    const std::vector<LowerCase> cases = {
        {"c0 controls", std::string("a\x01\tb\x1F", 5), "ab"},
        {"nul inside", std::string("a\0b", 3), "ab"},
        {"del and c1", "a\x7F\u0085\u009Fb", "ab"},
        {"soft hyphen, arabic mark, mongolian separator", "a\u00AD\u061C\u180Eb", "ab"},
        {"zero-width and direction marks", "a\u200B\u200C\u200D\u200E\u200Fb", "ab"},
        {"bidi embeddings and overrides", "a\u202A\u202E\u2060\u2066\u206Fb", "ab"},
        {"byte-order mark", "\uFEFFab", "ab"},
        {"neighbours of the ranges stay", "\u00A0\u200A\u2010\u2029\u2070\uFEFE",
         "\u00A0\u200A\u2010\u2029\u2070\uFEFE"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_invisible_chars(c.input), c.expected) << c.name;
}

TEST(SanitizeLabel, CleansTrimsAndCutsAtSixtyFourScalars) {
    struct Case {
        std::string name;
        std::string input;
        std::optional<std::string> expected;
    };
    const std::string hundred(100, 'x');
    // The cut after 64 scalars leaves a blank at the end, so a trim must follow it and 63 remain.
    const std::string cut_at_blank = std::string(63, 'a') + " bbbb";
    // 60 letters and five emoji make 65 scalars, so exactly one emoji goes.
    const std::string emoji_run = std::string(60, 'a') + "😀😀😀😀😀";
    const std::vector<Case> cases = {
        {"only blanks and zero-width characters", " \u200B\u3000\u200D ", std::nullopt},
        {"empty", "", std::nullopt},
        {"right-to-left override removed", "Sla\u202Eck", "Slack"},
        {"trimmed after stripping", "\u200B Zoom \u00A0", "Zoom"},
        {"hundred characters keep sixty-four", hundred, std::string(64, 'x')},
        {"blank at the cut removed", cut_at_blank, std::string(63, 'a')},
        {"emoji count as one character each", emoji_run, std::string(60, 'a') + "😀😀😀😀"},
        {"emoji kept before text", "🎮 Steam", "🎮 Steam"},
        {"family emoji loses its joiners", "👨\u200D👩\u200D👧", "👨👩👧"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_label(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace hw
