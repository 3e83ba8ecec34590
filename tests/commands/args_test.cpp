/*
 * Checks how command arguments are read from the payload of a page call, and the exact refusal
 * texts when that fails. A payload is either a JSON value or raw bytes. One argument is looked up
 * by key and converted to the wanted type, and several are read in a fixed order up to the first
 * failure. The texts repeat names and values sent by the page, so they are escaped and cut to a
 * limited length.
 */
#include "commands/args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/json_parse.hpp"
#include "model/people.hpp"

namespace hw {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Text that does not parse fails the test at once but still yields a default value, so the empty
// result is never dereferenced.
InvokePayload json_payload(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return InvokePayload(value ? *value : json::Value());
}

TEST(HostRefusals, texts_are_exact) {
    EXPECT_EQ(command_not_found_text("Get_State"), "Command Get_State not found");
    EXPECT_EQ(state_not_managed_text("get_state", "core"),
              "state not managed for field `core` on command `get_state`. You must call "
              "`.manage()` before using this command");
    EXPECT_EQ(invalid_args_text("set_invisible", "on", "x"),
              "invalid args `on` for command `set_invisible`: x");
}

// The name comes from the page: whatever it holds, the refusal stays one short line.
TEST(HostRefusals, an_unknown_name_is_escaped_and_cut) {
    struct Case {
        std::string name;
        std::string text;
    };
    // The limit is 64 characters of the name, counted before escaping. A name of 64 stays whole,
    // and one of 65 keeps 64 and gains an ellipsis. A thousand line breaks become 64 escapes of
    // two characters each, so the text can be longer than 64.
    const Case cases[] = {
        {"format_disk", "Command format_disk not found"},
        {"", "Command  not found"},
        {"a\nb\r\"c\"\\", "Command a\\nb\\r\\\"c\\\"\\\\ not found"},
        {"\x1b]0;owned\x07\u202e", "Command \\u{1b}]0;owned\\u{7}\\u{202e} not found"},
        {std::string(64, 'x'), "Command " + std::string(64, 'x') + " not found"},
        {std::string(65, 'x'), "Command " + std::string(64, 'x') + "\u2026 not found"},
        {std::string(1000, '\n'), "Command " + [] {
             std::string escaped;
             for (int i = 0; i < 64; ++i) escaped += "\\n";
             return escaped;
         }() + "\u2026 not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_not_found_text(c.name), c.text) << c.name;
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores.
struct MissingCase {
    const char* what;
    std::string args;
};

class MissingKey : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingKey, is_refused_with_the_missing_key_text) {
    auto read = read_argument<bool>("set_autostart", json_payload(GetParam().args), "on");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid args `on` for command `set_autostart`: command set_autostart missing "
              "required key on");
}

// A payload that is not an object has no keys, so an array, null or a string gets the same text as
// an empty object. "On" does not stand in for "on", because keys are compared by exact case.
INSTANTIATE_TEST_SUITE_P(
    Args, MissingKey,
    ::testing::Values(MissingCase{"empty_object", "{}"},
                      MissingCase{"other_keys_only", R"({"On":true,"off":false})"},
                      MissingCase{"array", "[true]"}, MissingCase{"null", "null"},
                      MissingCase{"string", R"("on")"}),
    [](const auto& info) { return std::string(info.param.what); });

// Bytes have no keys to look in, so the text says what kind of payload came instead of calling the
// key missing.
TEST(ReadArgument, bytes_payload_is_refused_with_its_own_text) {
    InvokePayload bytes = std::vector<std::uint8_t>{1, 2, 3};
    auto read = read_argument<std::string>("check_server", bytes, "url");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "invalid args `url` for command `check_server`: command check_server expected a "
              "value for key url but the IPC call used a bytes payload");
}

// Nothing is converted: the string "true" and the number 1 are not booleans. A null counts as a
// value of the wrong type and not as a missing key.
TEST(ReadArgument, wrong_types_and_null_are_refused_with_the_reader_text) {
    for (const char* args : {R"({"on":"true"})", R"({"on":1})", R"({"on":null})"}) {
        auto read = read_argument<bool>("set_invisible", json_payload(args), "on");
        ASSERT_FALSE(read) << args;
        EXPECT_THAT(read.error(), StartsWith("invalid args `on` for command `set_invisible`: "));
        EXPECT_THAT(read.error(), HasSubstr("invalid type")) << read.error();
    }
}

TEST(ReadArgument, reads_values_as_sent_and_the_last_repeated_key_wins) {
    // Blanks and tabs come through untrimmed, and an empty string is a value like any other.
    EXPECT_EQ(read_argument<std::string>("x", json_payload(R"({"name":"  a\tb "})"), "name"),
              "  a\tb ");
    EXPECT_EQ(read_argument<std::string>("x", json_payload(R"({"id":""})"), "id"), "");
    EXPECT_EQ(read_argument<bool>("x", json_payload(R"({"on":false,"on":true})"), "on"), true);
    // A level can also be sent as an object with its name as the single key and null as the value.
    EXPECT_EQ(read_argument<Visibility>("x", json_payload(R"({"level":{"status":null}})"),
                                        "level"),
              Visibility::status);
}

TEST(ReadArgument, visibility_names_are_case_sensitive) {
    auto read = read_argument<Visibility>("set_visibility", json_payload(R"({"level":"Full"})"),
                                          "level");
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), StartsWith("invalid args `level` for command `set_visibility`: "));
    EXPECT_THAT(read.error(), HasSubstr("`Full`"));
    EXPECT_THAT(read.error(), HasSubstr("`hidden`"));
}

// The page shows the refusal as it is: a huge or multi-line level must not come back whole.
TEST(ReadArgument, an_unknown_level_is_quoted_escaped_and_cut) {
    std::string level(1 << 20, 'a');
    level[3] = '\n';
    level[5] = '\x1b';
    // The value is built directly, so the control characters need no escaping in JSON text first.
    json::Value args;
    args.push_back("level", json::Value(level));
    auto read = read_argument<Visibility>("set_default_visibility", InvokePayload(args), "level");
    ASSERT_FALSE(read);
    // The cut again comes after 64 characters: three letters, the line break, one letter, the
    // escape character and 58 more letters. Each control character counts as one, however long its
    // escaped form is.
    EXPECT_EQ(read.error(),
              "invalid args `level` for command `set_default_visibility`: unknown variant "
              "`aaa\\na\\u{1b}" +
                  std::string(58, 'a') + "\u2026`, expected one of `full`, `status`, `hidden`");
}

struct OrderCase {
    const char* what;
    std::string args;
    std::string refused_key;  // empty: reads
};

class ReadingOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ReadingOrder, names_the_first_argument_that_cannot_be_read) {
    const auto& c = GetParam();
    // The order of the key list decides which argument is reported, not the order in the payload.
    auto read = read_arguments<std::string, Visibility>("set_visibility", json_payload(c.args),
                                                        {"userId", "level"});
    if (c.refused_key.empty()) {
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(std::get<0>(*read), "u1");
        EXPECT_EQ(std::get<1>(*read), Visibility::hidden);
    } else {
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error(), StartsWith("invalid args `" + c.refused_key +
                                             "` for command `set_visibility`: "));
    }
}

// With a bad level and no user, the missing user is named because it is read first. The last case
// sends the keys in reverse and adds an unknown one, and neither matters.
INSTANTIATE_TEST_SUITE_P(
    Args, ReadingOrder,
    ::testing::Values(OrderCase{"neither", "{}", "userId"},
                      OrderCase{"no_level", R"({"userId":"u1"})", "level"},
                      OrderCase{"bad_level_and_no_user", R"({"level":"Full"})", "userId"},
                      OrderCase{"user_of_wrong_type", R"({"userId":7,"level":"x"})", "userId"},
                      OrderCase{"both", R"({"level":"hidden","userId":"u1","extra":1})", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace hw
