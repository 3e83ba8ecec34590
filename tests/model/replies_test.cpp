// The server's reply records: read from generic values (2xx replies) and, for the error
// body, straight from text.

#include "model/replies.hpp"

#include <gtest/gtest.h>

#include <string>

#include "read_both.hpp"

namespace hw {
namespace {

using testing::read_both;

const User ann{"u1", "ann", "Ann"};
const User bob{"u2", "bob", "Bob"};
const User cy{"u3", "cy", "Cy"};

const std::string graph_text =
    R"({"me":{"id":"u1","username":"ann","displayName":"Ann"},)"
    R"("settings":{"invisible":false,"defaultVisibility":"status"},)"
    R"("friends":[{"id":"u2","username":"bob","displayName":"Bob"}],)"
    R"("incoming":[{"id":"r1","user":{"id":"u3","username":"cy","displayName":"Cy"},"createdAt":17}],)"
    R"("outgoing":[],)"
    R"("groups":[{"name":"g","ids":[1,2.5]},"text",3,null],)"
    R"("blocks":[],)"
    R"("visibility":{"u2":"hidden","u9":{"full":null}}})";

Graph expected_graph() {
    Graph g;
    g.me = ann;
    g.settings = {false, Visibility::status};
    g.friends = {bob};
    g.incoming = {FriendRequest{"r1", cy, 17}};
    g.groups = json::parse(R"([{"name":"g","ids":[1,2.5]},"text",3,null])")->as_array();
    g.visibility = {{"u2", Visibility::hidden}, {"u9", Visibility::full}};
    return g;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(GraphReply, ReadsWholeGraphKeepingGroupsAndVisibility) {
    auto both = read_both<Graph>(graph_text);
    for (const auto* got : {&both.direct, &both.generic}) {
        ASSERT_TRUE(*got) << got->error();
        EXPECT_EQ(**got, expected_graph());
        // Entries for people who are not friends (u9) are kept as given.
        EXPECT_EQ((*got)->visibility.count("u9"), 1u);
    }
}

TEST(GraphReply, ArrayFormOfEightReadsLikeObject) {
    const std::string array =
        R"([["u1","ann","Ann"],[false,"status"],[["u2","bob","Bob"]],)"
        R"([["r1",["u3","cy","Cy"],17]],[],[{"name":"g","ids":[1,2.5]},"text",3,null],[],)"
        R"({"u2":"hidden","u9":{"full":null}}])";
    auto got = from_value<Graph>(*json::parse(array));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected_graph());
    auto seven =
        from_value<Graph>(*json::parse(R"([["u1","ann","Ann"],[false,"full"],[],[],[],[],[]])"));
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error(), "invalid length 7, expected struct Graph with 8 elements");
}

TEST(GraphReply, OneBadMemberRejectsTheWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no_groups",
         replaced(graph_text, R"("groups":[{"name":"g","ids":[1,2.5]},"text",3,null],)", ""),
         "missing field `groups`"},
        {"null_groups",
         replaced(graph_text, R"([{"name":"g","ids":[1,2.5]},"text",3,null])", "null"),
         "invalid type: null, expected a sequence"},
        {"unknown_level", replaced(graph_text, R"("u2":"hidden")", R"("u2":"secret")"),
         "unknown variant `secret`, expected one of `full`, `status`, `hidden`"},
        {"visibility_not_map", replaced(graph_text, R"({"u2":"hidden","u9":{"full":null}})", "[]"),
         "invalid type: sequence, expected a map"},
        {"bad_request_among_many", replaced(graph_text, R"("createdAt":17)", R"("createdAt":"17")"),
         "invalid type: string, expected i64"},
        {"bad_settings", replaced(graph_text, R"("invisible":false)", R"("invisible":"no")"),
         "invalid type: string, expected a boolean"},
        {"settings_missing_level", replaced(graph_text, R"(,"defaultVisibility":"status")", ""),
         "missing field `defaultVisibility`"},
        {"not_object", "5", "invalid type: integer, expected struct Graph"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = from_value<Graph>(*json::parse(c.text));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(GraphReply, RepeatedKeyInReplyKeepsLaterValue) {
    const std::string text = replaced(graph_text, R"({"id":"u1",)", R"({"id":"old","id":"u1",)");
    auto got = from_value<Graph>(*json::parse(text));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->me.id, "u1");
}

TEST(ServerSettingsReply, FormsOfTheLevel) {
    auto object = from_value<ServerSettings>(
        *json::parse(R"({"invisible":true,"defaultVisibility":{"hidden":null},"x":1})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(*object, (ServerSettings{true, Visibility::hidden}));
    auto array = from_value<ServerSettings>(*json::parse(R"([false,"full"])"));
    ASSERT_TRUE(array);
    auto short_array = from_value<ServerSettings>(*json::parse(R"([false])"));
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error(),
              "invalid length 1, expected struct ServerSettings with 2 elements");
}

TEST(SettingsReply, MeMayBeCalledUser) {
    const std::string settings = R"("settings":{"invisible":true,"defaultVisibility":"full"})";
    const std::string user = R"({"id":"u1","username":"ann","displayName":"Ann"})";
    const SettingsResp expected{{true, Visibility::full}, ann};
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: reads as expected
    };
    const Case cases[] = {
        {"me", "{" + settings + R"(,"me":)" + user + "}", ""},
        {"user", "{" + settings + R"(,"user":)" + user + "}", ""},
        {"me_twice_last_wins", "{" + settings + R"(,"me":5,"me":)" + user + "}", ""},
        {"both_names", "{" + settings + R"(,"user":)" + user + R"(,"me":)" + user + "}",
         "duplicate field `me`"},
        {"neither", "{" + settings + "}", "missing field `me`"},
        {"array", "[[true,\"full\"]," + user + "]", ""},
        {"short_array", "[[true,\"full\"]]",
         "invalid length 1, expected struct Raw with 2 elements"},
        {"not_object", "true", "invalid type: boolean, expected struct Raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = from_value<SettingsResp>(*json::parse(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(AuthReply, RecoveryCodeOptionalAndArrayForms) {
    const std::string user = R"({"id":"u1","username":"ann","displayName":"Ann"})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::optional<std::string>> code;  // outer none: rejected
        std::string error;
    };
    const Case cases[] = {
        {"without_code", R"({"token":"t","user":)" + user + "}", std::optional<std::string>{}, ""},
        {"null_code", R"({"token":"t","user":)" + user + R"(,"recoveryCode":null})",
         std::optional<std::string>{}, ""},
        {"with_code", R"({"token":"t","user":)" + user + R"(,"recoveryCode":"rc"})",
         std::optional<std::string>{"rc"}, ""},
        {"number_code", R"({"token":"t","user":)" + user + R"(,"recoveryCode":5})", std::nullopt,
         "invalid type: integer, expected a string"},
        {"array_of_two", R"(["t",)" + user + "]", std::optional<std::string>{}, ""},
        {"array_of_three", R"(["t",)" + user + R"(,"rc"])", std::optional<std::string>{"rc"}, ""},
        {"array_of_three_null", R"(["t",)" + user + ",null]", std::optional<std::string>{}, ""},
        {"array_of_one", R"(["t"])", std::nullopt,
         "invalid length 1, expected struct AuthResp with 3 elements"},
        {"array_of_four", R"(["t",)" + user + R"(,null,1])", std::nullopt,
         "invalid length 4, expected struct AuthResp with 3 elements"},
        {"missing_token", R"({"user":)" + user + "}", std::nullopt, "missing field `token`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = from_value<AuthResp>(*json::parse(c.text));
        if (c.code) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->token, "t");
            EXPECT_EQ(got->user, ann);
            EXPECT_EQ(got->recoveryCode, *c.code);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(SmallReplies, TokenAndRecoveryCode) {
    auto empty_token = from_value<TokenResp>(*json::parse(R"({"token":""})"));
    ASSERT_TRUE(empty_token);
    EXPECT_EQ(empty_token->token, "");
    auto no_token = from_value<TokenResp>(*json::parse(R"({"other":"x"})"));
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error(), "missing field `token`");
    auto long_array = from_value<TokenResp>(*json::parse(R"(["a","b"])"));
    ASSERT_FALSE(long_array);
    EXPECT_EQ(long_array.error(), "invalid length 2, expected struct Raw with 1 element");
    auto code = from_value<RecoveryCodeResp>(*json::parse(R"(["rc-1"])"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->recoveryCode, "rc-1");
    auto null_body = from_value<RecoveryCodeResp>(json::Value());
    ASSERT_FALSE(null_body);
    EXPECT_EQ(null_body.error(), "invalid type: null, expected struct Raw");
}

TEST(ErrorBody, ReadStraightFromText) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Inner> expected;
        std::string error;  // the start of the rejection
    };
    const Case cases[] = {
        {"code_and_message", R"({"error":{"code":"bad","message":"Bad thing"}})",
         Inner{"bad", "Bad thing"}, ""},
        {"code_only", " {\"error\":{\"code\":\"bad\"}}\r\n", Inner{"bad", ""}, ""},
        {"unknown_keys_ignored", R"({"error":{"code":"bad","x":[1]},"status":500})",
         Inner{"bad", ""}, ""},
        {"array_forms", R"([["bad","Bad thing"]])", Inner{"bad", "Bad thing"}, ""},
        {"inner_array_of_one", R"({"error":["bad"]})", Inner{"bad", ""}, ""},
        {"inner_empty_array", R"({"error":[]})", std::nullopt,
         "invalid length 0, expected struct Inner with 2 elements"},
        {"envelope_long_array", R"([["bad"],1])", std::nullopt,
         "invalid length 2, expected struct Envelope with 1 element"},
        {"message_null", R"({"error":{"code":"bad","message":null}})", std::nullopt,
         "invalid type: null, expected a string"},
        {"no_code", R"({"error":{"message":"m"}})", std::nullopt, "missing field `code`"},
        {"code_not_string", R"({"error":{"code":404}})", std::nullopt,
         "invalid type: integer, expected a string"},
        {"error_twice", R"({"error":{"code":"a"},"error":{"code":"b"}})", std::nullopt,
         "duplicate field `error`"},
        {"code_twice", R"({"error":{"code":"a","code":"b"}})", std::nullopt,
         "duplicate field `code`"},
        {"message_twice", R"({"error":{"code":"a","message":"","message":""}})", std::nullopt,
         "duplicate field `message`"},
        {"trailing_text", R"({"error":{"code":"a"}} x)", std::nullopt, "trailing characters"},
        {"html_page", "<html>502</html>", std::nullopt, "syntax error at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_json<Envelope>(c.text);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->error, *c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << got.error();
            EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
        }
    }
}

}  // namespace
}  // namespace hw
