/*
 * Drives the friend, block, visibility and profile commands through the host's entry point and
 * checks the answer, the HTTP requests that reached the test server and the commands posted to the
 * core. One parameterised family holds the behaviour the commands share; single tests and smaller
 * tables cover trimming, path encoding, bodies and refused arguments. A test starts signed out, so
 * sign_in_as comes before a call that is meant to reach the server. Where a particular reply is
 * needed, a fault set on the route supplies it in place of the server's own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace hw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Answer;
using testing::kinds;
using testing::ServerCommandTest;

// The settings commands succeed only on a reply of this shape, so an empty object will not do for
// them in the table below. Its values need not match what was asked: set_default_visibility sends
// "hidden" and gets "full" back.
constexpr const char* settings_reply =
    R"({"settings":{"invisible":true,"defaultVisibility":"full"},)"
    R"("me":{"id":"u1","username":"ann","displayName":"Ann"}})";

struct FamilyCase {
    const char* what;
    std::string command;
    std::string args;
    // Method and path in one string, used both to place the fault and to pick out the recorded
    // requests, so it must match the target exactly.
    std::string route;  // the request it makes
    std::string success_body;
};

// The ids r7 and u2 belong to nobody on the server. That works because the tests using this table
// either set a fault on the route or expect that no request goes out.
const std::vector<FamilyCase> family = {
    {"send_friend_request", "send_friend_request", R"({"username":"bob"})",
     "POST /v1/friends/requests", R"({"status":"sent"})"},
    {"accept_request", "accept_request", R"({"id":"r7"})", "POST /v1/friends/requests/r7/accept",
     ""},
    {"decline_request", "decline_request", R"({"id":"r7"})",
     "POST /v1/friends/requests/r7/decline", ""},
    {"remove_friend", "remove_friend", R"({"userId":"u2"})", "DELETE /v1/friends/u2", ""},
    {"block_user", "block_user", R"({"userId":"u2"})", "POST /v1/blocks", ""},
    {"unblock_user", "unblock_user", R"({"userId":"u2"})", "DELETE /v1/blocks/u2", ""},
    {"set_visibility", "set_visibility", R"({"userId":"u2","level":"status"})",
     "PUT /v1/visibility/u2", "{}"},
    {"set_invisible", "set_invisible", R"({"on":true})", "PUT /v1/settings", settings_reply},
    {"set_default_visibility", "set_default_visibility", R"({"level":"hidden"})",
     "PUT /v1/settings", settings_reply},
    {"set_display_name", "set_display_name", R"({"name":"Ann"})", "PUT /v1/settings",
     settings_reply},
};

// ServerCommandTest already brings the gtest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second one.
class FriendFamily : public ServerCommandTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FriendFamily, success_posts_exactly_one_refresh_with_the_bearer_token) {
    const auto& c = GetParam();
    auto account = sign_in_as("Ann");
    server_.set_fault(c.route, testing::reply_fault(200, c.success_body));
    Answer answer = call(c.command, c.args);
    ASSERT_TRUE(answer.ok) << answer.text();
    // The other commands answer null, even the settings ones whose reply carries a body.
    if (c.command != "send_friend_request") {
        EXPECT_TRUE(answer.value.is_null());
    }
    auto sent = requests(c.route);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].authorization, "Bearer " + account.token);
    // posted() empties the channel and returns everything in it, so a second Refresh or a stray
    // Settings would fail here.
    EXPECT_THAT(kinds(posted()), ElementsAre("Refresh"));
}

TEST_P(FriendFamily, a_server_error_is_passed_on_and_posts_nothing) {
    const auto& c = GetParam();
    sign_in_as("Ann");
    // A 401 too: only the core signs out on it; the session stays stored.
    server_.set_fault(c.route, testing::reply_fault(401, R"({"error":{"code":"unauthorized",)"
                                                       R"("message":"Please \"sign\" in"}})"));
    Answer answer = call(c.command, c.args);
    // The server's own code and message reach the page unchanged, and the quotes inside the
    // message are escaped again on the way out.
    EXPECT_EQ(answer.text(), R"({"code":"unauthorized","message":"Please \"sign\" in"})");
    EXPECT_THAT(kinds(posted()), IsEmpty());
    EXPECT_TRUE(stored_session());

    // Without a JSON error in the body only the status is left to report, so 500 becomes http_500.
    server_.set_fault(c.route, testing::reply_fault(500, "Internal Server Error", "text/plain"));
    EXPECT_EQ(call(c.command, c.args).text(),
              R"({"code":"http_500","message":"Server returned HTTP 500"})");
    server_.set_fault(c.route, testing::drop_fault());
    EXPECT_EQ(call(c.command, c.args).text(),
              R"({"code":"network","message":"Can't reach the server"})");
    // A reply over the client's 16 MiB is the server's fault, not the network's.
    server_.set_fault(c.route, testing::reply_fault(200, "[" + std::string(16 << 20, ' ') + "]"));
    // The body is 16,777,216 blanks inside two brackets, two bytes over the limit. It is still
    // valid JSON, so the size alone causes the refusal.
    EXPECT_EQ(call(c.command, c.args).text(),
              R"({"code":"bad_response","message":"The server's reply was too large"})");
    // The check after the 401 emptied the channel; this one covers the three failures since then.
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_P(FriendFamily, without_a_session_nothing_is_sent) {
    const auto& c = GetParam();
    EXPECT_EQ(call(c.command, c.args).text(),
              R"({"code":"not_signed_in","message":"You're not signed in"})");
    // An empty request list shows that the session is looked up before the server is contacted.
    EXPECT_THAT(server_.requests(), IsEmpty());
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_P(FriendFamily, without_the_core_a_success_answers_internal) {
    const auto& c = GetParam();
    sign_in_as("Ann");
    server_.set_fault(c.route, testing::reply_fault(200, c.success_body));
    // Makes ctx_->core return no handle at all. This differs from end_core(), where the handle
    // remains and posts are dropped.
    unmanage_core();
    Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_object()) << answer.text();
    // Only the code is pinned; the wording of the message may change without breaking this test.
    EXPECT_EQ(*answer.value.find("code"), json::Value("internal"));
}

INSTANTIATE_TEST_SUITE_P(Commands, FriendFamily, ::testing::ValuesIn(family),
                         [](const auto& info) { return std::string(info.param.what); });

class Friends : public ServerCommandTest {};

TEST_F(Friends, task_commands_answer_from_a_worker_thread) {
    sign_in_as("Ann");
    server_.create_account("Bob");
    Answer answer = call("send_friend_request", R"({"username":"Bob"})");
    ASSERT_TRUE(answer.ok);
    // The probe notes which thread delivered the reply. Anything but the test's own thread means
    // the answer did not come from inside invoke.
    EXPECT_NE(answer.thread, std::this_thread::get_id());
}

TEST_F(Friends, send_friend_request_trims_the_name_and_passes_the_status_on) {
    sign_in_as("Ann");
    auto bob = server_.create_account("Bob");
    // In a raw string the escapes reach the JSON parser untouched, so the name arrives with a
    // blank and a no-break space in front and a tab behind. The body checked below holds just Bob.
    Answer answer = call("send_friend_request", R"({"username":" \u00a0Bob\t"})");
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_EQ(answer.text(), R"({"status":"sent"})");
    EXPECT_EQ(requests("POST /v1/friends/requests").at(0).body, R"({"username":"Bob"})");

    // Bob asking back makes the friendship at once.
    Session bobs{server_.url(), bob->username, bob->id, bob->token};
    // Overwrites the stored session in the same vault, so the next call carries Bob's token. Ann's
    // request is still pending on the server, which is why his request is answered with
    // "accepted". It names her as "ann", so case does not matter to the lookup.
    ASSERT_TRUE(save_session(*vault_, data_dir(), bobs));
    EXPECT_EQ(call("send_friend_request", R"({"username":"ann"})").text(),
              R"({"status":"accepted"})");
    EXPECT_THAT(kinds(posted()), ElementsAre("Refresh", "Refresh"));
}

TEST_F(Friends, blanks_only_send_the_empty_name_and_the_server_decides) {
    sign_in_as("Ann");
    EXPECT_EQ(call("send_friend_request", R"({"username":"   "})").text(),
              R"({"code":"user_not_found","message":"No one has that user name"})");
    // The command does not refuse an empty name itself: it sends it, and the error above is the
    // server's.
    EXPECT_EQ(requests("POST /v1/friends/requests").at(0).body, R"({"username":""})");
}

struct StatusCase {
    const char* what;
    unsigned status;
    std::string body;
    std::string answer;
};

class FriendRequestStatus : public ServerCommandTest,
                            public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FriendRequestStatus, is_the_reply_status_text_else_sent) {
    sign_in_as("Ann");
    server_.set_fault("POST /v1/friends/requests",
                      testing::reply_fault(GetParam().status, GetParam().body));
    EXPECT_EQ(call("send_friend_request", R"({"username":"bob"})").text(), GetParam().answer);
}

// A status that is text is passed on as it stands, even when empty. An absent status, one of
// another type, a reply that is not an object and an empty body all fall back to "sent". A body
// that is not JSON does not: the whole call then fails with the network error. With a repeated key
// the later value counts, so a then b gives b.
INSTANTIATE_TEST_SUITE_P(
    Replies, FriendRequestStatus,
    ::testing::Values(StatusCase{"accepted", 200, R"({"status":"accepted"})",
                                 R"({"status":"accepted"})"},
                      StatusCase{"empty_status", 200, R"({"status":""})", R"({"status":""})"},
                      StatusCase{"empty_object", 200, "{}", R"({"status":"sent"})"},
                      StatusCase{"empty_body", 204, "", R"({"status":"sent"})"},
                      StatusCase{"number", 200, R"({"status":5})", R"({"status":"sent"})"},
                      StatusCase{"null", 200, R"({"status":null})", R"({"status":"sent"})"},
                      StatusCase{"array", 200, R"(["accepted"])", R"({"status":"sent"})"},
                      StatusCase{"last_repeat_wins", 200, R"({"status":"a","status":"b"})",
                                 R"({"status":"b"})"},
                      StatusCase{"plain_text", 200, "sent",
                                 R"({"code":"network","message":"Can't reach the server"})"}),
    [](const auto& info) { return std::string(info.param.what); });

// The answers are ignored, since only the targets matter. Left as they are, a slash would add a
// path segment and a question mark would start a query. The percent sign is encoded too, so "d%e
// f" becomes "d%25e%20f". Dots stay, but between encoded slashes they cannot climb a level. An
// empty id still goes out, as an empty segment.
TEST_F(Friends, path_parameters_are_one_encoded_segment) {
    sign_in_as("Ann");
    call("accept_request", R"({"id":"a/b?c#d%e f"})");
    call("decline_request", R"({"id":""})");
    call("unblock_user", R"({"userId":"x/../y"})");
    std::vector<std::string> targets;
    for (const auto& r : server_.requests()) targets.push_back(r.method + " " + r.target);
    EXPECT_THAT(targets, ElementsAre("POST /v1/friends/requests/a%2Fb%3Fc%23d%25e%20f/accept",
                                     "POST /v1/friends/requests//decline",
                                     "DELETE /v1/blocks/x%2F..%2Fy"));
}

TEST_F(Friends, bodies_carry_exactly_their_one_key) {
    sign_in_as("Ann");
    auto bob = server_.create_account("Bob");
    // Uses Bob's real id because no fault is set here: the server itself has to accept these
    // calls.
    ASSERT_TRUE(call("block_user", R"({"userId":")" + bob->id + R"("})").ok);
    ASSERT_TRUE(call("unblock_user", R"({"userId":")" + bob->id + R"("})").ok);
    // The user id goes into the path, so the body keeps the level alone. The order of the
    // arguments plays no part.
    ASSERT_TRUE(call("set_visibility", R"({"level":"hidden","userId":")" + bob->id + R"("})").ok);
    ASSERT_TRUE(call("set_invisible", R"({"on":true})").ok);
    ASSERT_TRUE(call("set_default_visibility", R"({"level":"status"})").ok);
    // The outer blanks are trimmed, and the tab and U+0085 are dropped without leaving a gap,
    // which makes the name AnnLee.
    ASSERT_TRUE(call("set_display_name", R"({"name":" Ann\tLee\u0085 "})").ok);
    std::vector<std::string> bodies;
    for (const auto& r : server_.requests()) bodies.push_back(r.body);
    EXPECT_THAT(bodies, ElementsAre(R"({"userId":")" + bob->id + R"("})", "",
                                    R"({"level":"hidden"})", R"({"invisible":true})",
                                    R"({"defaultVisibility":"status"})",
                                    R"({"displayName":"AnnLee"})"));
    EXPECT_THAT(kinds(posted()),
                ElementsAre("Refresh", "Refresh", "Refresh", "Refresh", "Refresh", "Refresh"));
}

// Two bodies times three commands give six calls. The server says 200 to each of them, yet without
// settings in the reply they count as failed and post no Refresh.
TEST_F(Friends, settings_commands_need_a_settings_reply) {
    sign_in_as("Ann");
    for (const char* body : {"{}", ""}) {
        server_.set_fault("PUT /v1/settings", testing::reply_fault(200, body));
        for (auto [command, args] : {std::pair{"set_invisible", R"({"on":false})"},
                                     std::pair{"set_default_visibility", R"({"level":"full"})"},
                                     std::pair{"set_display_name", R"({"name":"Ann"})"}}) {
            EXPECT_EQ(call(command, args).text(),
                      R"({"code":"network","message":"Can't reach the server"})")
                << command << " with " << body;
        }
    }
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

TEST_F(Friends, the_display_name_is_checked_before_the_session) {
    const std::string invalid = R"({"code":"invalid_input","message":"Display name must be 1 to 32 characters"})";
    // Nobody is signed in yet, so this answer shows that the name is checked first; the valid name
    // after it gets as far as the session check.
    EXPECT_EQ(call("set_display_name", R"({"name":" \t "})").text(), invalid);
    EXPECT_EQ(call("set_display_name", R"({"name":"Ann"})").text(),
              R"({"code":"not_signed_in","message":"You're not signed in"})");
    sign_in_as("Ann");
    // 34 digits, two over the limit. Being signed in changes nothing: the name is refused before a
    // request is made.
    EXPECT_EQ(call("set_display_name", R"({"name":"0123456789012345678901234567890123"})").text(),
              invalid);
    EXPECT_THAT(server_.requests(), IsEmpty());
}

struct ArgumentCase {
    const char* what;
    std::string command;
    std::string args;
    std::string refused_key;
};

class FriendArguments : public ServerCommandTest,
                        public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(FriendArguments, are_refused_from_the_task_before_any_request) {
    sign_in_as("Ann");
    // A refused argument is answered with a plain string, unlike the object with code and message
    // that other failures give. The comparison stops after the colon, which leaves the reason's
    // wording open.
    Answer answer = call(GetParam().command, GetParam().args);
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string()) << answer.text();
    EXPECT_TRUE(answer.value.as_string().starts_with("invalid args `" + GetParam().refused_key +
                                                     "` for command `" + GetParam().command +
                                                     "`: "))
        << answer.value.as_string();
    EXPECT_THAT(server_.requests(), IsEmpty());
    EXPECT_THAT(kinds(posted()), IsEmpty());
}

// Levels are matched with their case, so "Full" is refused where "full" works. Values are not
// converted: neither the text "true" nor the number 1 passes for a boolean. Keys are exact as
// well, so userid does not supply userId. With both arguments of set_visibility absent, the
// refusal names userId, the one that is read first.
INSTANTIATE_TEST_SUITE_P(
    Cases, FriendArguments,
    ::testing::Values(
        ArgumentCase{"visibility_with_capital", "set_visibility",
                     R"({"userId":"u2","level":"Full"})", "level"},
        ArgumentCase{"visibility_neither", "set_visibility", "{}", "userId"},
        ArgumentCase{"visibility_no_level", "set_visibility", R"({"userId":"u2"})", "level"},
        ArgumentCase{"default_visibility_capital", "set_default_visibility",
                     R"({"level":"Full"})", "level"},
        ArgumentCase{"invisible_as_text", "set_invisible", R"({"on":"true"})", "on"},
        ArgumentCase{"invisible_as_number", "set_invisible", R"({"on":1})", "on"},
        ArgumentCase{"name_as_null", "set_display_name", R"({"name":null})", "name"},
        ArgumentCase{"id_as_number", "accept_request", R"({"id":7})", "id"},
        ArgumentCase{"user_id_missing", "block_user", R"({"userid":"u2"})", "userId"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Friends, a_bytes_payload_is_refused) {
    sign_in_as("Ann");
    // The two bytes would read as an empty JSON object, but the kind of payload is what gets
    // refused. The invoke still returns true, because the command is known and the refusal arrives
    // as its answer. call() cannot be used here, as it builds JSON payloads.
    ASSERT_TRUE(invoke_payload("remove_friend", std::vector<std::uint8_t>{'{', '}'}));
    auto answers = probe_.wait(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value,
              json::Value("invalid args `userId` for command `remove_friend`: command "
                          "remove_friend expected a value for key userId but the IPC call used "
                          "a bytes payload"));
    EXPECT_THAT(server_.requests(), IsEmpty());
}

}  // namespace
}  // namespace hw
