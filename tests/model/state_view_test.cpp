// What the page receives: the state view text, command errors and replies, and the
// diagnostic text of a REST error.

#include "model/state_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/api_error.hpp"
#include "model/json_write.hpp"

namespace hw {
namespace {

TEST(StateViewText, SignedOut) {
    StateView view;
    view.server = "https://mine.example";
    view.officialServer = "https://official.example";
    view.own.paused = true;
    EXPECT_EQ(to_json(view),
              R"({"signedIn":false,"server":"https://mine.example",)"
              R"("officialServer":"https://official.example","me":null,"connection":"signedOut",)"
              R"("own":{"state":"active","app":null,"paused":true,"invisible":false},)"
              R"("people":[],"incoming":[],"outgoing":[],"blocks":[],)"
              R"("defaultVisibility":"full","serverNowMs":0})");
}

TEST(StateViewText, SignedInWithPeopleRequestsAndBlocks) {
    StateView view;
    view.signedIn = true;
    view.server = "https://s";
    view.officialServer = "https://o";
    view.me = provisional_me("u0", "me");
    view.connection = ConnectionState::updateRequired;
    view.own = {ActivityState::idle, "Zoom", false, true};
    PersonView friend_offline;
    friend_offline.user = {"u1", "ann", "Ann"};
    friend_offline.presence.id = "u1";
    friend_offline.presence.username = "ann";
    friend_offline.presence.displayName = "Ann";
    friend_offline.line = "Offline";
    friend_offline.visibility = Visibility::status;
    friend_offline.isFriend = true;
    view.people = {friend_offline};
    view.incoming = {FriendRequest{"r1", {"u2", "bob", "B\"ob"}, -1}};
    view.blocks = {User{"u3", "cy", "Cy"}};
    view.defaultVisibility = Visibility::hidden;
    view.serverNowMs = 18446744073709551615u;
    EXPECT_EQ(
        to_json(view),
        R"({"signedIn":true,"server":"https://s","officialServer":"https://o",)"
        R"("me":{"id":"u0","username":"me","displayName":"me"},"connection":"updateRequired",)"
        R"("own":{"state":"idle","app":"Zoom","paused":false,"invisible":true},)"
        R"("people":[{"user":{"id":"u1","username":"ann","displayName":"Ann"},)"
        R"("presence":{"id":"u1","username":"ann","displayName":"Ann","state":"offline",)"
        R"("app":null,"appSince":null,"idleSince":null,"lastSeen":null},)"
        R"("line":"Offline","visibility":"status","isFriend":true}],)"
        R"("incoming":[{"id":"r1","user":{"id":"u2","username":"bob","displayName":"B\"ob"},)"
        R"("createdAt":-1}],"outgoing":[],)"
        R"("blocks":[{"id":"u3","username":"cy","displayName":"Cy"}],)"
        R"("defaultVisibility":"hidden","serverNowMs":18446744073709551615})");
}

TEST(StateViewText, EveryConnectionStateByName) {
    const std::pair<ConnectionState, const char*> names[] = {
        {ConnectionState::signedOut, "\"signedOut\""},
        {ConnectionState::connecting, "\"connecting\""},
        {ConnectionState::online, "\"online\""},
        {ConnectionState::offline, "\"offline\""},
        {ConnectionState::updateRequired, "\"updateRequired\""},
    };
    for (const auto& [state, text] : names) EXPECT_EQ(to_json(state), text);
}

TEST(ProvisionalMe, IdFromUserIdNamesFromUsername) {
    EXPECT_EQ(provisional_me("id-7", "Ann"), (User{"id-7", "Ann", "Ann"}));
}

TEST(CommandError, GenericValueWithSortedKeys) {
    const CmdError error{"invalid_input", "Say \"hi\"\n"};
    const json::Value value = error.serialize();
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(json::write_compact(value), R"({"code":"invalid_input","message":"Say \"hi\"\n"})");
    EXPECT_EQ(value.find("message")->as_string(), "Say \"hi\"\n");
}

TEST(CommandReplies, OneKeyObjects) {
    EXPECT_EQ(to_json(RecoveryCodeReply{"abcd-efgh"}), R"({"recoveryCode":"abcd-efgh"})");
    EXPECT_EQ(to_json(RequestStatusReply{"sent"}), R"({"status":"sent"})");
}

TEST(ApiErrorText, DiagnosticForms) {
    struct Case {
        ApiError error;
        std::string text;
    };
    const Case cases[] = {
        {ApiError{ApiError::Http{500, "internal", "Something broke"}},
         R"(Http { status: 500, code: "internal", message: "Something broke" })"},
        {ApiError{ApiError::Http{404, "", "a \"b\" \\ c\n\r\t"}},
         R"(Http { status: 404, code: "", message: "a \"b\" \\ c\n\r\t" })"},
        {ApiError{ApiError::Network{"bad response: missing field `me`"}},
         "Network(\"bad response: missing field `me`\")"},
        {ApiError{ApiError::Network{std::string("x\x01y\x7f", 4)}}, R"(Network("x\u{1}y\u{7f}"))"},
        {ApiError{ApiError::Network{"caf\xC3\xA9"}}, "Network(\"caf\xC3\xA9\")"},
        {ApiError{ApiError::Network{"a\xC2\x85"
                                    "b\xE2\x80\xAE"
                                    "c\xF0\x9F\x98\x80"}},
         "Network(\"a\\u{85}b\\u{202e}c\xF0\x9F\x98\x80\")"},
        {ApiError{ApiError::TooLarge{16777216}}, "ReplyTooLarge { limit: 16777216 }"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

}  // namespace
}  // namespace hw
