/*
 * Runs parse over small JSON texts and checks the tree it builds, the wording and place of its
 * rejections, its limits and its number conversion. Accepted texts are mostly judged by writing
 * the value back with write_compact, so a change in the writer can fail tests here as well.
 * Rejected ones are judged by the error string, which joins a cause to a line and column counted
 * from 1. The double tests compare bit patterns through bits, because comparing with == would hide
 * a lost sign on zero.
 */
#include "model/json_parse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/json_write.hpp"

namespace hw::json {
namespace {

// One text that must parse. The compact form often differs from the text: blanks go, escapes are
// decoded and 1e3 comes back as 1000.0.
struct AcceptCase {
    const char* name;
    std::string text;
    std::string compact;  // the value written back
    // Kind of the outermost value; kinds deeper inside show only through the compact text.
    Kind kind;
};

class ParseAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(ParseAccepts, KeepsValueAndKind) {
    const AcceptCase& c = GetParam();
    auto value = parse(c.text);
    // Ends the case on a rejection, so the lines below never dereference an empty result.
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(write_compact(*value), c.compact);
    EXPECT_EQ(value->kind(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseAccepts,
    ::testing::Values(
        AcceptCase{"blanks_around", " \t\r\n{\"a\":1} \t\r\n", "{\"a\":1}", Kind::object},
        AcceptCase{"trailing_line_feed", "[]\n", "[]", Kind::array},
        AcceptCase{"repeated_keys_kept_in_order", "{\"b\":1,\"a\":2,\"b\":3}",
                   "{\"b\":1,\"a\":2,\"b\":3}", Kind::object},
        AcceptCase{"negative_zero_is_integer", "-0", "0", Kind::int64},
        AcceptCase{"int64_min", "-9223372036854775808", "-9223372036854775808", Kind::int64},
        AcceptCase{"int64_max", "9223372036854775807", "9223372036854775807", Kind::int64},
        AcceptCase{"above_int64_is_uint64", "9223372036854775808", "9223372036854775808",
                   Kind::uint64},
        AcceptCase{"uint64_max", "18446744073709551615", "18446744073709551615", Kind::uint64},
        AcceptCase{"above_uint64_is_double", "18446744073709551616", "18446744073709551616.0",
                   Kind::double_},
        AcceptCase{"fraction_is_double", "1.0", "1.0", Kind::double_},
        AcceptCase{"exponent_is_double", "1e3", "1000.0", Kind::double_},
        AcceptCase{"escapes_decoded", "\"\\u00e9\\n\\/\\ud83d\\ude00\"",
                   "\"\xC3\xA9\\n/\xF0\x9F\x98\x80\"", Kind::string},
        AcceptCase{"raw_utf8", "\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\"", Kind::string},
        AcceptCase{"literals", "[true,false,null]", "[true,false,null]", Kind::array}),
    [](const auto& info) { return std::string(info.param.name); });

// One text that must be refused. The error is compared in full, so rewording a cause or moving a
// column by one fails the case.
struct RejectCase {
    const char* name;
    std::string text;
    std::string error;  // the whole rejection text
};

class ParseRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ParseRejects, WithCauseLineAndColumn) {
    const RejectCase& c = GetParam();
    auto value = parse(c.text);
    // If the text is accepted by mistake, the failure prints what it was read as.
    ASSERT_FALSE(value) << write_compact(*value);
    EXPECT_EQ(value.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRejects,
    ::testing::Values(
        RejectCase{"empty", "", "unexpected end of text at line 1 column 1"},
        RejectCase{"blanks_only", " \n ", "unexpected end of text at line 2 column 2"},
        RejectCase{"second_value", "{}{}", "trailing characters at line 1 column 3"},
        RejectCase{"text_after_value", "{} x", "trailing characters at line 1 column 4"},
        RejectCase{"unclosed_on_second_line", "[1,\n2",
                   "unexpected end of text at line 2 column 2"},
        RejectCase{"bad_literal_on_second_line", "{\n  \"a\": tru\n}",
                   "syntax error at line 2 column 8"},
        RejectCase{"trailing_comma_array", "[1,]", "syntax error at line 1 column 4"},
        RejectCase{"trailing_comma_object", "{\"a\":1,}", "syntax error at line 1 column 8"},
        RejectCase{"byte_order_mark", "\xEF\xBB\xBF{}", "syntax error at line 1 column 1"},
        RejectCase{"comment", "/* c */ 1", "syntax error at line 1 column 1"},
        RejectCase{"leading_zero", "01", "trailing characters at line 1 column 2"},
        RejectCase{"single_quotes", "'a'", "syntax error at line 1 column 1"},
        RejectCase{"nan", "NaN", "syntax error at line 1 column 1"},
        RejectCase{"huge_exponent", "[1e400]", "number out of range at line 1 column 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults inside strings: the rejection names the place, never the text around it.
TEST(ParseRejects, FaultInsideStringQuotesNothing) {
    // In all five texts the marker s3cr3t stands right before the fault, where a message quoting
    // nearby text would pick it up.
    const std::string texts[] = {
        "{\"token\":\"s3cr3t\x01\"}",     // raw control character
        "{\"token\":\"s3cr3t\xFF\"}",     // not UTF-8
        "{\"token\":\"s3cr3t\\ud800\"}",  // lone surrogate
        "{\"token\":\"s3cr3t\\q\"}",      // unknown escape
        "{\"token\":\"s3cr3t",            // unterminated
    };
    for (const std::string& text : texts) {
        auto value = parse(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().find("s3cr3t"), std::string::npos) << value.error();
        // The column is left open because it differs from text to text.
        EXPECT_NE(value.error().find(" at line 1 column "), std::string::npos) << value.error();
    }
}

// Builds depth containers, each the sole content of the one around it: nested(2, '[', ']') is
// [[]].
std::string nested(std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(ParseDepth, AcceptsLevel127AndRejectsLevel128) {
    EXPECT_TRUE(parse(nested(127, '[', ']')));
    auto deep = parse(nested(128, '[', ']'));
    ASSERT_FALSE(deep);
    // Column 128 is the 128th opening bracket, so the limit strikes on entering a level, before
    // any closing bracket is seen.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");

    // 127 objects around the number 1. The number adds no level, so the text is still accepted;
    // one array around it makes 128, which shows that arrays and objects share one count.
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(objects));
    EXPECT_FALSE(parse("[" + objects + "]"));
}

// Values and keys count together: a document of exactly max_values items is read, one more
// is refused, whatever the items are.
TEST(ParseValueLimit, AcceptsMaxValuesAndRefusesOneMore) {
    // Recipe for a text with a chosen number of items. items_before is what first and last hold
    // together, containers included: "[" with "0]" is an array and a number, so 2.
    struct Case {
        const char* name;
        std::string first, each, last;  // the text is first, then each n times, then last
        std::size_t items_before, items_each;
    };
    const std::vector<Case> cases = {
        {"numbers in an array", "[", "0,", "0]", 2, 1},
        {"empty arrays", "[", "[],", "[]]", 2, 1},
        {"members of an object", "[{", R"("":0,)", R"("":0}])", 2 + 2, 2},
        {"strings", "[", R"("",)", R"(""])", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For 4 items of the number row, n runs over 2 and 3 and the text is [0,0,0]: one array
        // and three numbers. The count is exact when items minus items_before is a multiple of
        // items_each, so the object row relies on max_values being even.
        const auto text_of = [&](std::size_t items) {
            std::string text = c.first;
            for (std::size_t n = c.items_before; n < items; n += c.items_each) text += c.each;
            return text + c.last;
        };
        EXPECT_TRUE(parse(text_of(max_values)));
        // Goes over by one repetition, which for the object row is two items, since a key cannot
        // come without its value.
        auto over = parse(text_of(max_values + c.items_each));
        ASSERT_FALSE(over);
        EXPECT_TRUE(over.error().starts_with("too many values at line 1 column ")) << over.error();
    }
}

TEST(ParseTree, FindReturnsLastOccurrence) {
    auto value = parse(R"({"id":"first","other":1,"id":"second"})");
    ASSERT_TRUE(value);
    // The tree keeps both id members; choosing the last one is the work of find alone.
    ASSERT_EQ(value->as_object().size(), 3u);
    ASSERT_NE(value->find("id"), nullptr);
    EXPECT_EQ(value->find("id")->as_string(), "second");
    EXPECT_EQ(value->find("missing"), nullptr);
    // On an array, find returns null just as it does for a missing key.
    EXPECT_EQ(parse("[1]")->find("id"), nullptr);
}

TEST(ParseTree, PositionOfValueCountsInDocumentOrder) {
    // The second line starts with a blank, so the object under b opens at column 7 and the null at
    // column 13.
    const std::string text = "{\"a\": [1, \"x\"],\n \"b\": {\"c\": null}}";
    auto value = parse(text);
    ASSERT_TRUE(value);
    const Value& b = *value->find("b");
    const Value& c = *b.find("c");
    const Value& x = value->find("a")->as_array()[1];
    // position_of_value finds the place from the text and the index alone, so it must be given the
    // same text that was parsed.
    EXPECT_EQ(position_of_value(text, value->source_index()).column, 1u);
    const TextPosition px = position_of_value(text, x.source_index());
    EXPECT_EQ(px.line, 1u);
    EXPECT_EQ(px.column, 11u);
    const TextPosition pb = position_of_value(text, b.source_index());
    EXPECT_EQ(pb.line, 2u);
    EXPECT_EQ(pb.column, 7u);
    const TextPosition pc = position_of_value(text, c.source_index());
    EXPECT_EQ(pc.line, 2u);
    EXPECT_EQ(pc.column, 13u);
    EXPECT_EQ(position_of_value(text, 99).line, 0u);
}


// The double a text reads as, or none when it is refused.
std::optional<double> read_number(const std::string& text) {
    auto value = parse(text);
    if (!value) return std::nullopt;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(value->is_double()) << text;
    return value->as_double();
}

// Makes comparison exact: 0.0 and -0.0 are equal as doubles but differ here in the sign bit.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

struct DoubleCase {
    const char* text;
    double expected;  // the compiler's correctly rounded reading of the same literal
};

// Shortest texts that Boost's own conversion reads a unit or two off.
TEST(ParseDoubles, ReadsTheNearestDouble) {
    // Includes the edges of the range: the largest finite double, the smallest normal one and the
    // smallest subnormal, 5e-324. 9007199254740993.0 is 2^53 + 1, halfway between two doubles, and
    // must round to the even one, 9007199254740992.
    const DoubleCase cases[] = {
        {"3e45", 3e45},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"5e-324", 5e-324},
        {"9007199254740993.0", 9007199254740993.0},
        {"0.1", 0.1},
        {"8.41e21", 8.41e21},
        {"2.4414062499999997e-4", 2.4414062499999997e-4},
        {"7.2057594037927933e16", 7.2057594037927933e16},
        {"1.2345678901234567e-200", 1.2345678901234567e-200},
        {"-6.0221407599999995e23", -6.0221407599999995e23},
        {"18446744073709551616", 18446744073709551616.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const DoubleCase& c : cases) {
        const auto read = read_number(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(bits(*read), bits(c.expected)) << c.text << " read as " << *read;
    }
}

// Every double our writer puts out reads back as itself, and any decimal text reads as
// std::from_chars (correctly rounded) reads it.
TEST(ParseDoubles, AgreesWithFromCharsOnRandomTexts) {
    // The seed is fixed and the engine's sequence is set by the standard, so a failure comes back
    // on the next run.
    std::mt19937_64 random(20261226);
    int writer_mismatches = 0;
    int text_mismatches = 0;
    for (int i = 0; i < 100000; ++i) {
        const double d = std::bit_cast<double>(random());
        // Random bits also form infinities and NaNs, which JSON cannot express; the whole round is
        // skipped for them.
        if (!std::isfinite(d)) continue;
        std::string written;
        append_double(written, d);
        const auto back = read_number(written);
        if (!back || bits(*back) != bits(d)) {
            // Prints the first five mismatches but counts on, so the totals checked at the end
            // show how widespread a fault is.
            if (++writer_mismatches <= 5) ADD_FAILURE() << written << " did not read back";
        }

        // 17 to 25 significant digits and an exponent anywhere in the double's range,
        // subnormals included.
        std::string text = random() % 2 ? "-" : "";
        // The first digit is 1 to 9, so the value is never zero.
        text += std::to_string(1 + random() % 9) + ".";
        const int digits = 16 + static_cast<int>(random() % 9);
        for (int k = 0; k < digits; ++k) text += static_cast<char>('0' + random() % 10);
        // Exponents run from -323 to 307. The largest text stays below 1e308 and the smallest is
        // 1e-323, so from_chars neither overflows nor underflows to zero.
        text += "e" + std::to_string(static_cast<int>(random() % 631) - 323);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const auto read = read_number(text);
        if (!read || bits(*read) != bits(expected)) {
            if (++text_mismatches <= 5) ADD_FAILURE() << text << " read differently";
        }
    }
    EXPECT_EQ(writer_mismatches, 0);
    EXPECT_EQ(text_mismatches, 0);
}

// A value too small for a double is zero (or the nearest double); only a value too large
// for one is refused.
TEST(ParseDoubles, TinyValuesAreZeroAndHugeOnesRefused) {
    struct Case {
        std::string text;
        std::optional<double> expected;  // none: "number out of range"
    };
    // The limit applies to the value, not to the exponent or digit count alone: 1 with 400 zeros
    // is refused with e-80 (1e320) but read with e-100 (1e300). 2e-324 lies below half the
    // smallest subnormal and becomes zero; 3e-324 lies above and rounds up to it.
    const std::vector<Case> cases = {
        {"0e309", 0.0},
        {"-0.0e99999", -0.0},
        {"0.000e-99999", 0.0},
        {"1e-400000", 0.0},
        {"-1e-400000", -0.0},
        {"2e-324", 0.0},
        {"3e-324", 5e-324},
        {"0." + std::string(400, '0') + "1e50", 0.0},
        {"0." + std::string(400, '0') + "1e80", 1e-321},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1.8e308", std::nullopt},
        {"1" + std::string(400, '0') + "e-80", std::nullopt},
        {"1" + std::string(400, '0') + "e-100", 1e300},
    };
    for (const Case& c : cases) {
        auto value = parse(c.text);
        if (!c.expected) {
            ASSERT_FALSE(value) << c.text;
            EXPECT_TRUE(value.error().starts_with("number out of range at line 1 column "))
                << value.error();
            continue;
        }
        ASSERT_TRUE(value) << c.text << ": " << value.error();
        ASSERT_TRUE(value->is_double()) << c.text;
        EXPECT_EQ(bits(value->as_double()), bits(*c.expected)) << c.text;
    }
    // The sign of a double zero survives reading and writing, while the integer text -0 comes back
    // as 0.
    EXPECT_EQ(write_compact(*parse("[0e309,-0.0e99999]")), "[0.0,-0.0]");
}

}  // namespace
}  // namespace hw::json
