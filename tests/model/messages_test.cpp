// The WebSocket messages: server messages read straight from a frame's text, client
// messages written in their fixed key order.

#include "model/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hw {
namespace {

// A presence with idleSince and lastSeen left out, so the cases built from it also show that these
// keys may be missing. It must describe the same person as ann(), which the expected messages use.
const std::string ann_presence =
    R"({"id":"u1","username":"ann","displayName":"Ann","state":"online","app":"Zoom","appSince":5})";

// The record that ann_presence must read as. Fields not set here keep their defaults, which is
// what the absent keys are expected to give.
PresenceView ann() {
    PresenceView p;
    p.id = "u1";
    p.username = "ann";
    p.displayName = "Ann";
    p.state = PresenceStatus::online;
    p.app = "Zoom";
    p.appSince = 5;
    return p;
}

// One frame and its outcome. With expected set the message must match in full and error is unused;
// without it the frame must be refused and error must be filled in, since an empty prefix would
// match any rejection.
struct ServerCase {
    const char* name;
    std::string text;
    std::optional<ServerMsg> expected;
    std::string error;  // the start of the rejection
};

class ServerMessages : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerMessages, ReadFromFrameText) {
    const ServerCase& c = GetParam();
    auto got = read_json<ServerMsg>(c.text);
    if (c.expected) {
        ASSERT_TRUE(got) << got.error();
        // Compares the whole message, so a frame read as the wrong variant fails as well as one
        // with a wrong field.
        EXPECT_EQ(*got, *c.expected);
    } else {
        ASSERT_FALSE(got);
        // Only the beginning is compared, so a case need not spell out whatever follows the cause,
        // such as a line and column.
        EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << got.error();
    }
}

// Gives depth nested arrays, the innermost empty. Placed under a key of an object, the total depth
// is one more.
std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The tag t may stand anywhere among the keys, so fields met before it must still be read by the
// variant it names. Keys the variant does not use are skipped whatever their type: refresh accepts
// a now that is a string. They still count for depth: 126 arrays inside the object make 127 levels
// and pass, 127 make 128 and fail. In the array form the tag comes first and the fields follow in
// fixed order; lengths in errors leave out the tag, so ["snapshot",5] has length 1. Keys that are
// used may not repeat, even with equal values.
INSTANTIATE_TEST_SUITE_P(
    Frames, ServerMessages,
    ::testing::Values(
        ServerCase{"presence_tag_last", R"({"p":)" + ann_presence + R"(,"now":7,"t":"presence"})",
                   ServerMsg{ServerMsg::Presence{7, ann()}}, ""},
        ServerCase{"tag_between_keys", R"({"now":7,"t":"presence","p":)" + ann_presence + "}",
                   ServerMsg{ServerMsg::Presence{7, ann()}}, ""},
        ServerCase{"snapshot_negative_time", R"({"t":"snapshot","people":[],"now":-5})",
                   ServerMsg{ServerMsg::Snapshot{-5, {}}}, ""},
        ServerCase{
            "snapshot_with_people",
            R"({"t":"snapshot","now":1,"people":[)" + ann_presence + "," + ann_presence + "]}",
            ServerMsg{ServerMsg::Snapshot{1, {ann(), ann()}}}, ""},
        ServerCase{"refresh_ignores_other_keys",
                   R"({"x":{"deep":[1,2]},"t":"refresh","now":"not a time","people":null})",
                   ServerMsg{ServerMsg::Refresh{}}, ""},
        ServerCase{"error_with_extra_key",
                   R"({"t":"error","code":"upgrade_required","message":"update"})",
                   ServerMsg{ServerMsg::Error{"upgrade_required"}}, ""},
        ServerCase{"escaped_tag", R"({"t":"refr\u0065sh"})", ServerMsg{ServerMsg::Refresh{}}, ""},
        ServerCase{"array_refresh", R"(["refresh"])", ServerMsg{ServerMsg::Refresh{}}, ""},
        ServerCase{"array_error", R"(["error","busy"])", ServerMsg{ServerMsg::Error{"busy"}}, ""},
        ServerCase{"array_snapshot", R"(["snapshot",5,[]])", ServerMsg{ServerMsg::Snapshot{5, {}}},
                   ""},
        ServerCase{"array_presence", R"(["presence",5,)" + ann_presence + "]",
                   ServerMsg{ServerMsg::Presence{5, ann()}}, ""},
        ServerCase{"deep_ignored_value_127", R"({"t":"refresh","x":)" + nested_arrays(126) + "}",
                   ServerMsg{ServerMsg::Refresh{}}, ""},
        // Rejections.
        ServerCase{"tag_case", R"({"t":"Refresh"})", std::nullopt,
                   "unknown variant `Refresh`, expected one of `snapshot`, `presence`, `refresh`, "
                   "`error`"},
        ServerCase{"snapshot_without_now", R"({"t":"snapshot","people":[]})", std::nullopt,
                   "missing field `now`"},
        ServerCase{"now_above_i64", R"({"t":"snapshot","people":[],"now":9223372036854775808})",
                   std::nullopt, "invalid value: integer out of range, expected i64"},
        ServerCase{"now_fraction", R"({"t":"snapshot","people":[],"now":1.0})", std::nullopt,
                   "invalid type: floating point, expected i64"},
        ServerCase{"now_null", R"({"t":"presence","now":null,"p":)" + ann_presence + "}",
                   std::nullopt, "invalid type: null, expected i64"},
        ServerCase{"people_null", R"({"t":"snapshot","people":null,"now":1})", std::nullopt,
                   "invalid type: null, expected a sequence"},
        ServerCase{"bad_person_rejects_all",
                   R"({"t":"snapshot","now":1,"people":[)" + ann_presence +
                       R"(,{"id":"u2","username":"b","displayName":"B","state":"away"}]})",
                   std::nullopt, "unknown variant `away`"},
        ServerCase{"tag_twice_same_value",
                   R"({"t":"presence","now":1,"t":"presence","p":)" + ann_presence + "}",
                   std::nullopt, "duplicate field `t`"},
        ServerCase{
            "p_twice",
            R"({"t":"presence","now":1,"p":)" + ann_presence + R"(,"p":)" + ann_presence + "}",
            std::nullopt, "duplicate field `p`"},
        ServerCase{"id_twice_inside_presence",
                   R"({"t":"presence","now":1,"p":{"id":"a","id":"b","username":"u",)"
                   R"("displayName":"d","state":"idle"}})",
                   std::nullopt, "duplicate field `id`"},
        ServerCase{"no_tag", R"({"now":1})", std::nullopt, "missing field `t`"},
        ServerCase{"tag_not_string", R"({"t":1})", std::nullopt,
                   "invalid type: integer, expected variant identifier"},
        ServerCase{"tag_null", R"({"t":null})", std::nullopt,
                   "invalid type: null, expected variant identifier"},
        ServerCase{"code_null", R"({"t":"error","code":null})", std::nullopt,
                   "invalid type: null, expected a string"},
        ServerCase{"not_object", R"("refresh")", std::nullopt,
                   "invalid type: string, expected internally tagged enum ServerMsg"},
        ServerCase{"array_refresh_extra", R"(["refresh",0])", std::nullopt, "invalid length 1"},
        ServerCase{"array_snapshot_swapped", R"(["snapshot",[],5])", std::nullopt,
                   "invalid type: sequence, expected i64"},
        ServerCase{"array_snapshot_short", R"(["snapshot",5])", std::nullopt,
                   "invalid length 1, expected struct variant ServerMsg::Snapshot with 2 elements"},
        ServerCase{"empty_array", "[]", std::nullopt, "missing field `t`"},
        ServerCase{"pong", "pong", std::nullopt, "syntax error"},
        ServerCase{"second_value", R"({"t":"refresh"} {})", std::nullopt, "trailing characters"},
        ServerCase{"depth_128", R"({"t":"refresh","x":)" + nested_arrays(127) + "}", std::nullopt,
                   "recursion limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

// A message and the one text it must be written as; the same text is then read back.
struct ClientCase {
    const char* name;
    ClientMsg msg;
    std::string text;
};

class ClientMessages : public ::testing::TestWithParam<ClientCase> {};

// Checks both directions against a fixed text. Reading back what was just written would not be
// enough, as a key renamed on both sides would still pass.
TEST_P(ClientMessages, WrittenCompactInKeyOrder) {
    const ClientCase& c = GetParam();
    EXPECT_EQ(to_json(c.msg), c.text);
    // The test server reads them back with the same description.
    auto back = read_json<ClientMsg>(c.text);
    // Ends the case before the result is dereferenced if the text was refused.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.msg);
}

// The tag is written first. The two optional fields differ when empty: app is written as null,
// while appSeconds is left out altogether, and both must read back as empty. The last case uses
// the largest uint32 and uint64 values, so a narrower or signed type anywhere on the way would
// change the text, and a quote in the device id, which must be escaped.
INSTANTIATE_TEST_SUITE_P(
    Messages, ClientMessages,
    ::testing::Values(
        ClientCase{"update", ClientMsg{ClientMsg::Update{ActivityState::active, "Firefox", 0}},
                   R"({"t":"update","state":"active","app":"Firefox","idleSeconds":0})"},
        ClientCase{"update_nothing_shown",
                   ClientMsg{ClientMsg::Update{ActivityState::idle, std::nullopt, 420}},
                   R"({"t":"update","state":"idle","app":null,"idleSeconds":420})"},
        ClientCase{"bye", ClientMsg{ClientMsg::Bye{}}, R"({"t":"bye"})"},
        ClientCase{"hello_without_app",
                   ClientMsg{ClientMsg::Hello{1, "dev-1", ActivityState::active, std::nullopt, 3,
                                              std::nullopt}},
                   R"({"t":"hello","v":1,"deviceId":"dev-1","state":"active","app":null,)"
                   R"("idleSeconds":3})"},
        ClientCase{"hello_with_app_and_tops",
                   ClientMsg{ClientMsg::Hello{4294967295u, "d\"1", ActivityState::idle, "Zoom",
                                              18446744073709551615u, 60}},
                   R"({"t":"hello","v":4294967295,"deviceId":"d\"1","state":"idle","app":"Zoom",)"
                   R"("idleSeconds":18446744073709551615,"appSeconds":60})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test beside the parameterised ones of the same name; those run under the prefix Frames/,
// so the two groups stay apart in the results.
TEST(ServerMessages, WrittenFormReadsBack) {
    const ServerMsg msg{ServerMsg::Presence{-3, ann()}};
    // Here idleSince and lastSeen are written as null, unlike the shorter ann_presence, which
    // omits them. Both forms must give the same record: this one is compared with ann() below, the
    // short one in the frame cases above. The negative time shows that now is signed.
    EXPECT_EQ(to_json(msg), R"({"t":"presence","now":-3,"p":)"
                            R"({"id":"u1","username":"ann","displayName":"Ann","state":"online",)"
                            R"("app":"Zoom","appSince":5,"idleSince":null,"lastSeen":null}})");
    auto back = read_json<ServerMsg>(to_json(msg));
    ASSERT_TRUE(back);
    // Equality covers the nested person too, so a null that read back as a value such as 0 would
    // be caught.
    EXPECT_EQ(*back, msg);
}

}  // namespace
}  // namespace hw
