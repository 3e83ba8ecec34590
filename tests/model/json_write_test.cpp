/*
 * Pins down, byte for byte, the text of the compact and pretty JSON writers and the key order
 * given by the sorting helpers. Escaping is checked first with chosen strings that are also parsed
 * back, then with each byte value against escaped_byte, a plain reference written independently of
 * the writer. The container tests build values by hand with push_back, so stored order and
 * repeated keys are under the test's control. write_compact_once has no expected texts of its own:
 * it is held to the output of write_compact.
 */
#include "model/json_write.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>
#include <string>

#include "model/json_parse.hpp"

namespace hw::json {
namespace {

// A string and its exact written form, surrounding quotes included.
struct EscapeCase {
    const char* name;
    std::string input;
    std::string written;
};

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, EscapeOnlyWhatJsonRequires) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(write_compact(Value(c.input)), c.written);
    // What is written reads back to the same text.
    auto back = parse(c.written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->as_string(), c.input);
}

// The control string is built with an explicit length of 4, because its first byte is zero and
// would otherwise end it. 0x7F and multi-byte UTF-8 pass through as they are, even E2 80 AE, an
// invisible direction mark, since JSON requires escapes only for quotes, backslashes and bytes
// below 0x20.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringEscapes,
    ::testing::Values(EscapeCase{"plain", "Firefox", "\"Firefox\""},
                      EscapeCase{"empty", "", "\"\""},
                      EscapeCase{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
                      EscapeCase{"named_controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                      EscapeCase{"other_controls_lower_hex", std::string("\x00\x01\x1f\x0b", 4),
                                 R"("\u0000\u0001\u001f\u000b")"},
                      EscapeCase{"delete_and_above_unescaped",
                                 "\x7f\xC3\xA9\xE2\x80\xAE\xF0\x9F\x98\x80",
                                 "\"\x7f\xC3\xA9\xE2\x80\xAE\xF0\x9F\x98\x80\""},
                      EscapeCase{"slash_unescaped", "a/b", "\"a/b\""},
                      EscapeCase{"display_name_example", "Jo\"\\\n\x01\xC3\xA9",
                                 "\"Jo\\\"\\\\\\n\\u0001\xC3\xA9\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The escape of one byte by the rule: quotation mark and backslash after a backslash, the
// five named controls, other controls as \u00xx in lower-case hex, the rest unchanged.
std::string escaped_byte(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and fall
    // into the control branch.
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    const char* hex = "0123456789abcdef";
    return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
}

// Plain runs are scanned several bytes at a time: every byte value, at every offset in and
// around a word and among other bytes, must come out exactly as the rule says.
TEST(StringEscapesEveryByte, AtEveryPositionOfLongAndShortTexts) {
    // Lengths sit just below, at and just above multiples of 8, so both full words and leftover
    // tails are scanned. They add up to 192 positions, which with 256 byte values makes 49152
    // strings.
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 32u, 33u}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                // Filler near the edges of the escaped range: space, '#', '[', ']', 0x7F, 0xFF.
                static constexpr char filler[] = {' ', '#', '[', ']', '\x7f', '\xff'};
                std::string input;
                std::string expected = "\"";
                for (std::size_t i = 0; i < length; ++i) {
                    // The filler repeats every 6 bytes, out of step with an 8-byte word, so its
                    // bytes fall on different offsets from one word to the next. It includes 0xFF,
                    // which is not valid UTF-8, so the result is compared with the rule and not
                    // parsed back.
                    const auto c = i == at ? static_cast<unsigned char>(byte)
                                           : static_cast<unsigned char>(filler[i % 6]);
                    input += static_cast<char>(c);
                    expected += escaped_byte(c);
                }
                expected += '"';
                // The x already in the output proves that append_string adds to the text and does
                // not replace it.
                std::string out = "x";
                append_string(out, input);
                // Stops at the first mismatch, which keeps one fault from printing thousands of
                // failures.
                ASSERT_EQ(out, "x" + expected)
                    << "byte " << byte << " at " << at << " of " << length;
            }
        }
    }
}

TEST(StringEscapesEveryByte, EscapesNextToEachOtherAndAtBothEnds) {
    std::string out;
    // The length 16 counts three escaped bytes, ten plain letters and three more escaped bytes.
    // The plain run is longer than one word and touches escapes on both sides.
    append_string(out, std::string("\"\x01\\abcdefghij\n\"\x1f", 16));
    EXPECT_EQ(out, R"("\"\u0001\\abcdefghij\n\"\u001f")");
}

// Covers both ends of int64, the top of uint64 and the top of uint32, which must not turn
// negative. The double 1.0 keeps its .0 so that it reads back as a double, and -2.5e300 is written
// with an exponent and a plus sign.
TEST(CompactWriter, NumbersInPlainDecimal) {
    const Array numbers{Value(0),
                        Value(-5),
                        Value(std::numeric_limits<std::int64_t>::min()),
                        Value(std::numeric_limits<std::int64_t>::max()),
                        Value(std::numeric_limits<std::uint64_t>::max()),
                        Value(std::uint32_t{4294967295}),
                        Value(1.0),
                        Value(0.1),
                        Value(-2.5e300)};
    EXPECT_EQ(write_compact(Value(numbers)),
              "[0,-5,-9223372036854775808,9223372036854775807,18446744073709551615,4294967295,"
              "1.0,0.1,-2.5e+300]");
}

// Keys are neither sorted nor merged: both z members come out, each in its place. A default Value
// is null.
TEST(CompactWriter, ContainersWithoutSpacesInStoredOrder) {
    Value v(Object{});
    v.push_back("z", Value(Array{}));
    v.push_back("a", Value(Object{}));
    v.push_back("z", Value(Array{Value(), Value(true), Value("x")}));
    EXPECT_EQ(write_compact(v), R"({"z":[],"a":{},"z":[null,true,"x"]})");
}

// The writer for secrets reserves the longest form up front; its text is the same as the
// compact writer's, also where every byte escapes to six and numbers are at their longest.
TEST(CompactWriterOnce, WritesWhatTheCompactWriterWrites) {
    std::string controls;
    // Bytes 1 to 31. Five of them have two-character escapes and the other 26 take six, so the
    // string grows from 31 to 166 characters before quotes.
    for (char c = 1; c < 0x20; ++c) controls += c;
    Value nested(Object{});
    nested.push_back(controls, Value(controls));
    nested.push_back("n", Value(Array{Value(std::numeric_limits<std::int64_t>::min()),
                                      Value(std::numeric_limits<std::uint64_t>::max()),
                                      Value(-2.2250738585072014e-308), Value(), Value(false)}));
    // The string of 1000 bytes 0x01 is the worst case for the reservation: it is written as 6000
    // characters and two quotes.
    const std::vector<Value> values = {
        Value(),
        Value(controls),
        Value(std::string(1000, '\x01')),
        Value(Array{}),
        Value(Object{}),
        Value(Array{nested, nested}),
        nested,
    };
    for (const Value& value : values) {
        const std::string once = write_compact_once(value);
        EXPECT_EQ(once, write_compact(value));
    }
}

// Two spaces per level and one item per line, even for an array holding a single number. Empty
// containers stay on one line as [] or {}, also when nested.
TEST(PrettyWriter, SettingsFileForm) {
    Value settings(Object{});
    settings.push_back("serverUrl", Value("https://example.net"));
    settings.push_back("idleThresholdSecs", Value(300));
    settings.push_back("exclusions", Value(Array{}));
    settings.push_back("neverIdle", Value(Array{Value("VLC"), Value("mpv")}));
    settings.push_back("nameOverrides", Value(Object{}));
    Value overrides(Object{});
    overrides.push_back("code.exe", Value("VS \"Code\""));
    settings.push_back("byExe", overrides);
    settings.push_back("nested", Value(Array{Value(Array{}), Value(Array{Value(1)}), overrides}));
    settings.push_back("paused", Value(false));
    EXPECT_EQ(write_pretty(settings),
              "{\n"
              "  \"serverUrl\": \"https://example.net\",\n"
              "  \"idleThresholdSecs\": 300,\n"
              "  \"exclusions\": [],\n"
              "  \"neverIdle\": [\n"
              "    \"VLC\",\n"
              "    \"mpv\"\n"
              "  ],\n"
              "  \"nameOverrides\": {},\n"
              "  \"byExe\": {\n"
              "    \"code.exe\": \"VS \\\"Code\\\"\"\n"
              "  },\n"
              "  \"nested\": [\n"
              "    [],\n"
              "    [\n"
              "      1\n"
              "    ],\n"
              "    {\n"
              "      \"code.exe\": \"VS \\\"Code\\\"\"\n"
              "    }\n"
              "  ],\n"
              "  \"paused\": false\n"
              "}");
}

// No line feed follows the document, and the pretty form escapes strings like the compact one.
TEST(PrettyWriter, EmptyAndScalarDocuments) {
    EXPECT_EQ(write_pretty(Value(Object{})), "{}");
    EXPECT_EQ(write_pretty(Value(Array{})), "[]");
    EXPECT_EQ(write_pretty(Value("a\nb")), "\"a\\nb\"");
}

// Order goes by unsigned byte: B (0x42) before a (0x61), and the two-byte key starting with 0xC3
// last. A prefix comes first, so a precedes ab. Of the two b entries the later one, 6, is kept.
TEST(SortedObject, KeysInAscendingByteOrderOnePerKey) {
    Value v = sorted_object({{"b", Value(1)},
                             {"\xC3\xA9", Value(2)},
                             {"B", Value(3)},
                             {"ab", Value(4)},
                             {"a", Value(5)},
                             {"b", Value(6)}});
    EXPECT_EQ(write_compact(v), "{\"B\":3,\"a\":5,\"ab\":4,\"b\":6,\"\xC3\xA9\":2}");
}

// The last z replaces the first whole; their members are not merged. The second text has a single
// z, so its nested content survives and shows that sorting passes through arrays into the objects
// they hold.
TEST(SortedObject, DeepSortReachesNestedObjects) {
    auto parsed = parse(R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":null,"z":{"q":1}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(write_compact(sorted_deep(*parsed)), R"({"a":null,"z":{"q":1}})");
    auto inner = parse(R"({"z":{"y":1,"x":[{"d":1,"c":2}]},"a":null})");
    EXPECT_EQ(write_compact(sorted_deep(*inner)), R"({"a":null,"z":{"x":[{"c":2,"d":1}],"y":1}})");
}

}  // namespace
}  // namespace hw::json
