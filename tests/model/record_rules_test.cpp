// The reading and writing rules every record follows, shown on the person records and on a
// small record of this test's own that uses every kind of field.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "model/people.hpp"
#include "model/replies.hpp"
#include "read_both.hpp"

namespace hw {

struct Sample {
    std::uint32_t small = 0;
    std::uint64_t big = 0;
    std::map<std::string, std::string> names;
    std::optional<std::uint64_t> extra;
    std::string note = "default note";

    friend bool operator==(const Sample&, const Sample&) = default;
};

template <>
struct Record<Sample> {
    static constexpr std::string_view label = "struct Sample";
    static constexpr auto fields = std::tuple{
        field("small", &Sample::small).also_named("tiny"),
        field("big", &Sample::big),
        field("names", &Sample::names),
        defaulted("extra", &Sample::extra).omitted_when_none(),
        defaulted("note", &Sample::note),
    };
};

namespace {

using testing::Modes;
using testing::read_both;

// One text read as T in the modes it names: either the record it gives or a rejection text
// that the error must start with.
template <class T>
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<T> expected;
    std::string error;
    Modes modes = Modes::both;
};

template <class T>
void check_case(const ReadCase<T>& c) {
    SCOPED_TRACE(c.name);
    auto both = read_both<T>(c.text);
    auto check = [&](const std::expected<T, std::string>& got, const char* mode) {
        SCOPED_TRACE(mode);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << got.error();
        }
    };
    if (c.modes != Modes::generic_only) check(both.direct, "direct");
    if (c.modes != Modes::direct_only) check(both.generic, "generic");
}

const User ann{"u1", "ann", "Ann"};

TEST(UserRecord, ObjectArrayAndRejections) {
    const std::vector<ReadCase<User>> cases = {
        {"object", R"({"id":"u1","username":"ann","displayName":"Ann"})", ann, ""},
        {"keys_in_any_order", R"({"displayName":"Ann","id":"u1","username":"ann"})", ann, ""},
        {"extra_key_with_object_dropped",
         R"({"id":"u1","avatar":{"url":[1,{"x":null}]},"username":"ann","displayName":"Ann"})", ann,
         ""},
        {"array_of_three", R"(["u1","ann","Ann"])", ann, ""},
        {"array_of_two", R"(["u1","ann"])", std::nullopt,
         "invalid length 2, expected struct User with 3 elements"},
        {"array_of_four", R"(["u1","ann","Ann","x"])", std::nullopt,
         "invalid length 4, expected struct User with 3 elements"},
        {"missing_display_name", R"({"id":"u1","username":"ann"})", std::nullopt,
         "missing field `displayName`"},
        {"first_missing_in_field_order", R"({"username":"ann"})", std::nullopt,
         "missing field `id`"},
        {"key_case_matters", R"({"ID":"u1","id":"u1","username":"ann","displayname":"Ann"})",
         std::nullopt, "missing field `displayName`"},
        {"required_null", R"({"id":null,"username":"ann","displayName":"Ann"})", std::nullopt,
         "invalid type: null, expected a string"},
        {"number_not_converted", R"({"id":7,"username":"ann","displayName":"Ann"})", std::nullopt,
         "invalid type: integer, expected a string"},
        {"string_in_place_of_record", R"("u1")", std::nullopt,
         "invalid type: string, expected struct User"},
        {"null_in_place_of_record", "null", std::nullopt,
         "invalid type: null, expected struct User"},
        {"repeated_key_last_wins_generic",
         R"({"id":"old","username":"ann","displayName":"Ann","id":"u1"})", ann, "",
         Modes::generic_only},
        {"repeated_bad_value_ignored_generic",
         R"({"id":5,"username":"ann","displayName":"Ann","id":"u1"})", ann, "",
         Modes::generic_only},
        {"repeated_key_rejects_direct",
         R"({"id":"old","username":"ann","displayName":"Ann","id":"u1"})", std::nullopt,
         "duplicate field `id`", Modes::direct_only},
    };
    for (const auto& c : cases) check_case(c);
}

TEST(UserRecord, ExtraKeyIsNotWrittenBack) {
    auto user = read_json<User>(R"({"id":"u1","avatar":{},"username":"ann","displayName":"Ann"})");
    ASSERT_TRUE(user);
    EXPECT_EQ(to_json(*user), R"({"id":"u1","username":"ann","displayName":"Ann"})");
}

TEST(DirectRead, RejectionEndsWithLineAndColumn) {
    auto missing = read_json<User>("{\"id\":\"u1\",\n \"username\":\"ann\"}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `displayName` at line 1 column 1");
    auto wrong = read_json<FriendRequest>(
        "{\"id\":\"r1\",\n \"user\":{\"id\":\"u1\",\"username\":\"ann\",\"displayName\":\"Ann\"},\n"
        "  \"createdAt\":\"5\"}");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "invalid type: string, expected i64 at line 3 column 15");
    // Through a generic value there is no text to point into.
    auto generic = from_value<User>(*json::parse("{\"id\":\"u1\"}"));
    ASSERT_FALSE(generic);
    EXPECT_EQ(generic.error(), "missing field `username`");
}

PresenceView idle_ann() {
    PresenceView p;
    p.id = "u1";
    p.username = "ann";
    p.displayName = "Ann";
    p.state = PresenceStatus::idle;
    return p;
}

TEST(PresenceViewRecord, OptionalsEnumsAndArrayForm) {
    PresenceView with_times = idle_ann();
    with_times.app = "Zoom";
    with_times.appSince = -5;
    with_times.lastSeen = 9;
    const std::string head = R"({"id":"u1","username":"ann","displayName":"Ann","state":)";
    const std::vector<ReadCase<PresenceView>> cases = {
        {"null_app_absent_since", head + R"("idle","app":null})", idle_ann(), ""},
        {"times_and_app",
         head + R"("idle","app":"Zoom","appSince":-5,"idleSince":null,"lastSeen":9})", with_times,
         ""},
        {"state_object_form", head + R"({"idle":null}})", idle_ann(), ""},
        {"state_case_sensitive", head + R"("Online"})", std::nullopt,
         "unknown variant `Online`, expected one of `online`, `idle`, `offline`"},
        {"state_object_value_not_null", head + R"({"idle":1}})", std::nullopt,
         "invalid type: integer, expected unit variant"},
        {"state_empty_object", head + R"({}})", std::nullopt, "invalid value: map with 0 keys"},
        {"state_object_two_keys", head + R"({"idle":null,"online":null}})", std::nullopt,
         "invalid value: map with 2 keys"},
        {"state_object_unknown_name", head + R"({"away":null}})", std::nullopt,
         "unknown variant `away`"},
        {"state_number", head + R"(1})", std::nullopt,
         "invalid type: integer, expected enum PresenceStatus"},
        {"missing_state", R"({"id":"u1","username":"ann","displayName":"Ann"})", std::nullopt,
         "missing field `state`"},
        {"array_of_eight", R"(["u1","ann","Ann","idle",null,null,null,null])", idle_ann(), ""},
        {"array_of_seven", R"(["u1","ann","Ann","idle",null,null,null])", std::nullopt,
         "invalid length 7, expected struct PresenceView with 8 elements"},
        {"same_key_twice_in_enum_object_generic", head + R"({"idle":null,"idle":null}})",
         idle_ann(), "", Modes::generic_only},
        {"same_key_twice_in_enum_object_direct", head + R"({"idle":null,"idle":null}})",
         std::nullopt, "invalid value: map with 2 keys", Modes::direct_only},
    };
    for (const auto& c : cases) check_case(c);
}

TEST(PresenceViewRecord, WritesAllEightKeysWithNulls) {
    auto p = read_json<PresenceView>(
        R"({"id":"u1","username":"ann","displayName":"Ann","state":"idle","app":null})");
    ASSERT_TRUE(p);
    EXPECT_EQ(to_json(*p),
              R"({"id":"u1","username":"ann","displayName":"Ann","state":"idle","app":null,)"
              R"("appSince":null,"idleSince":null,"lastSeen":null})");
}

// The integer rules on a signed 64-bit field (createdAt) and an optional one (appSince).
TEST(IntegerFields, SignedRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
        const char* error;
    };
    const Case cases[] = {
        {"-5", -5, ""},
        {"0", 0, ""},
        {"-0", 0, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {"9223372036854775808", std::nullopt, "invalid value: integer out of range, expected i64"},
        {"-9223372036854775809", std::nullopt, "invalid type: floating point, expected i64"},
        {"1.0", std::nullopt, "invalid type: floating point, expected i64"},
        {"1e3", std::nullopt, "invalid type: floating point, expected i64"},
        {"\"5\"", std::nullopt, "invalid type: string, expected i64"},
        {"true", std::nullopt, "invalid type: boolean, expected i64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto request = read_both<FriendRequest>(
            std::string(R"({"id":"r","user":["u1","ann","Ann"],"createdAt":)") + c.text + "}");
        auto presence = read_both<PresenceView>(std::string(R"(["u1","ann","Ann","online",null,)") +
                                                c.text + ",null,null]");
        for (const auto* got : {&request.direct, &request.generic}) {
            if (c.value) {
                ASSERT_TRUE(*got) << got->error();
                EXPECT_EQ((*got)->createdAt, *c.value);
            } else {
                ASSERT_FALSE(*got);
                EXPECT_EQ(got->error().substr(0, std::string(c.error).size()), c.error);
            }
        }
        for (const auto* got : {&presence.direct, &presence.generic}) {
            if (c.value) {
                ASSERT_TRUE(*got) << got->error();
                EXPECT_EQ((*got)->appSince, c.value);
            } else {
                EXPECT_FALSE(*got);
            }
        }
    }
}

TEST(IntegerFields, UnsignedWidths) {
    const std::vector<ReadCase<Sample>> cases = {
        {"tops_of_both_widths", R"({"small":4294967295,"big":18446744073709551615,"names":{}})",
         Sample{4294967295u, UINT64_MAX, {}, std::nullopt, "default note"}, ""},
        {"u32_overflow", R"({"small":4294967296,"big":0,"names":{}})", std::nullopt,
         "invalid value: integer out of range, expected u32"},
        {"negative_unsigned", R"({"small":0,"big":-1,"names":{}})", std::nullopt,
         "invalid value: integer out of range, expected u64"},
        {"above_u64", R"({"small":0,"big":18446744073709551616,"names":{}})", std::nullopt,
         "invalid type: floating point, expected u64"},
        {"fraction_unsigned", R"({"small":1.5,"big":0,"names":{}})", std::nullopt,
         "invalid type: floating point, expected u32"},
    };
    for (const auto& c : cases) check_case(c);
}

TEST(VisibilityEnum, NamesAndForms) {
    auto full = read_both<Visibility>(R"("FULL")");
    ASSERT_FALSE(full.generic);
    EXPECT_EQ(full.generic.error(),
              "unknown variant `FULL`, expected one of `full`, `status`, `hidden`");
    auto status = read_both<Visibility>(R"({"status":null})");
    ASSERT_TRUE(status.generic);
    EXPECT_EQ(*status.generic, Visibility::status);
    EXPECT_EQ(to_json(Visibility::hidden), R"("hidden")");
    EXPECT_EQ(to_value(Visibility::status), json::Value("status"));
}

// An unknown name comes from outside: the rejection stays one short line whatever it holds.
TEST(VisibilityEnum, UnknownNameIsEscapedAndCut) {
    const std::string tail = "`, expected one of `full`, `status`, `hidden`";
    const std::string long_name(20000, 'x');
    struct Case {
        const char* what;
        json::Value name;  // the unknown name, as a string and as the one key of an object
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"line_break_and_quote", json::Value("a\nb\"c\\"), "a\\nb\\\"c\\\\"},
        {"escape_and_delete", json::Value("\x1b[31mred\x7f"), "\\u{1b}[31mred\\u{7f}"},
        {"bidirectional_override", json::Value("\xE2\x80\xAE" "full"), "\\u{202e}full"},
        {"exactly_64_kept_whole", json::Value(std::string(64, 'y')), std::string(64, 'y')},
        {"long_cut_at_64", json::Value(long_name), std::string(64, 'x') + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json::Object as_key;
        as_key.emplace_back(c.name.as_string(), json::Value());
        for (const json::Value& value : {c.name, json::Value(std::move(as_key))}) {
            auto read = from_value<Visibility>(value);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().find('\n'), std::string::npos);
            EXPECT_EQ(read.error().find('\x1b'), std::string::npos);
            EXPECT_LT(read.error().size(), 300u);
            EXPECT_EQ(read.error(), "unknown variant `" + c.quoted + tail);
        }
    }
    // A cut never splits a character: 62 letters and three é, one more than fits.
    auto accented =
        from_value<Visibility>(json::Value(std::string(62, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9"));
    ASSERT_FALSE(accented);
    EXPECT_EQ(accented.error(),
              "unknown variant `" + std::string(62, 'e') + "\xC3\xA9\xC3\xA9\u2026" + tail);
}

TEST(RecordFields, DefaultedAliasedMapAndOmitted) {
    Sample named{1, 2, {{"a", "x"}, {"b", "y"}}, std::nullopt, "default note"};
    Sample with_extra = named;
    with_extra.extra = 7;
    with_extra.note = "given";
    const std::vector<ReadCase<Sample>> cases = {
        {"defaults_kept_when_absent", R"({"small":1,"big":2,"names":{"b":"y","a":"x"}})", named,
         ""},
        {"second_name_reads_field", R"({"tiny":1,"big":2,"names":{"a":"x","b":"y"}})", named, ""},
        {"both_names_repeat_the_field", R"({"tiny":1,"small":1,"big":2,"names":{}})", std::nullopt,
         "duplicate field `small`"},
        {"defaulted_given",
         R"({"small":1,"big":2,"names":{"a":"x","b":"y"},"extra":7,"note":"given"})", with_extra,
         ""},
        {"defaulted_null_rejects", R"({"small":1,"big":2,"names":{},"note":null})", std::nullopt,
         "invalid type: null, expected a string"},
        {"array_may_leave_off_defaulted_tail", R"([1,2,{"a":"x","b":"y"}])", named, ""},
        {"array_needs_required_fields", R"([1,2])", std::nullopt,
         "invalid length 2, expected struct Sample with 5 elements"},
        {"array_with_all", R"([1,2,{"a":"x","b":"y"},7,"given"])", with_extra, ""},
        {"map_key_twice_keeps_last", R"({"small":1,"big":2,"names":{"a":"old","b":"y","a":"x"}})",
         named, ""},
        {"map_value_must_be_string", R"({"small":1,"big":2,"names":{"a":1}})", std::nullopt,
         "invalid type: integer, expected a string"},
        {"map_earlier_bad_value_rejects_direct",
         R"({"small":1,"big":2,"names":{"a":1,"b":"y","a":"x"}})", std::nullopt,
         "invalid type: integer", Modes::direct_only},
        {"map_earlier_bad_value_replaced_generic",
         R"({"small":1,"big":2,"names":{"a":1,"b":"y","a":"x"}})", named, "", Modes::generic_only},
        {"map_not_object", R"({"small":1,"big":2,"names":[]})", std::nullopt,
         "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) check_case(c);

    EXPECT_EQ(to_json(named),
              R"({"small":1,"big":2,"names":{"a":"x","b":"y"},"note":"default note"})");
    EXPECT_EQ(to_json(with_extra),
              R"({"small":1,"big":2,"names":{"a":"x","b":"y"},"extra":7,"note":"given"})");
}

TEST(RecordFields, InitialValueSuppliesDefaults) {
    Sample initial;
    initial.note = "drawn for this read";
    initial.extra = 3;
    auto got = read_json<Sample>(R"({"small":1,"big":2,"names":{}})", initial);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->note, "drawn for this read");
    EXPECT_EQ(got->extra, 3u);
}

TEST(RecordFields, PrettyFormOfARecord) {
    Sample s{1, 2, {{"code.exe", "Code"}}, std::nullopt, "n"};
    EXPECT_EQ(
        to_json_pretty(s),
        "{\n  \"small\": 1,\n  \"big\": 2,\n  \"names\": {\n    \"code.exe\": \"Code\"\n  },\n"
        "  \"note\": \"n\"\n}");
    EXPECT_EQ(json::write_compact(to_value(s)), to_json(s));
}

// A secret sent with the wrong type must not end up in a log line.
TEST(Rejections, NeverQuoteAFieldValue) {
    const std::string texts[] = {
        R"({"token":12345678901})",        R"({"token":["tok-s3cr3t"]})",
        R"({"token":{"v":"tok-s3cr3t"}})", R"({"token":"tok-s3cr3t","token":true})",
        R"(["tok-s3cr3t","extra"])",       R"("tok-s3cr3t")",
    };
    for (const std::string& text : texts) {
        auto both = read_both<TokenResp>(text);
        for (const auto* got : {&both.direct, &both.generic}) {
            ASSERT_FALSE(*got) << text;
            EXPECT_EQ(got->error().find("s3cr3t"), std::string::npos) << got->error();
            EXPECT_EQ(got->error().find("12345678901"), std::string::npos) << got->error();
        }
    }
}

}  // namespace
}  // namespace hw
