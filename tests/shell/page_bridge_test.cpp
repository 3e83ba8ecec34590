/*
 * Sends JSON request texts to PageBridge::handle and compares the JSON replies. Invokes go to the
 * command handler, whatever the window or origin, and are answered later through the call itself.
 * The other operations are checked against the access list first. Listen and unlisten then change
 * the subscriptions kept per window, and malformed requests are refused before any of this.
 */
#include <gtest/gtest.h>

#include "app/permissions.hpp"
#include "host/page_bridge.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"

namespace hw {
namespace {

class PageBridgeTest : public ::testing::Test {
protected:
    PageBridgeTest() {
        // The handler only stores the call and answers nothing, so a test can look at it and
        // choose when and how often to answer.
        bridge.set_command_handler([this](CommandCall call) { calls.push_back(std::move(call)); });
    }

    // Returns the reply to one request, by default from the dashboard at the local origin. The
    // callback writes into a local variable, so this is for requests answered before handle
    // returns; a stored invoke would give "(no answer)".
    std::string ask(std::string_view request, std::string_view window = "dashboard",
                    PageOrigin origin = PageOrigin::Local) {
        std::string reply = "(no answer)";
        bridge.handle(window, origin, request, [&](std::string text) { reply = std::move(text); });
        return reply;
    }

    // Members are built in the order they are declared, so the list must stay above the bridge
    // that is made from it.
    AccessList list = app::resolve_access_list();
    PageBridge bridge{list};
    std::vector<CommandCall> calls;
};

TEST_F(PageBridgeTest, invoke_reaches_the_command_handler_and_answers_once) {
    std::string reply = "(no answer)";
    // Neither this window nor the remote origin would pass the access list, yet the command
    // arrives.
    bridge.handle("any-window", PageOrigin::Remote,
                  R"({"op":"invoke","cmd":"set_invisible","args":{"on":true}})",
                  [&](std::string text) { reply = std::move(text); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "set_invisible") << "commands are not checked against the list";
    EXPECT_EQ(json::write_compact(calls[0].args), R"({"on":true})");

    calls[0].answer(false, json::Value(json::Object{{"code", "network"}, {"message", "Can't reach the server"}}));
    EXPECT_EQ(reply, R"({"ok":false,"error":{"code":"network","message":"Can't reach the server"}})");
    // The second answer must be dropped: the reply still holds the first error, not a success with
    // null.
    calls[0].answer(true, json::Value(nullptr));
    EXPECT_EQ(reply, R"({"ok":false,"error":{"code":"network","message":"Can't reach the server"}})");
}

TEST_F(PageBridgeTest, malformed_requests_are_refused_and_nothing_runs) {
    // The rows go from texts that are not JSON, through JSON that is no object, to objects with a
    // missing or ill-typed field. The args must be present and be an object, so an array and null
    // are both refused, and an eventId must be a whole number of zero or more.
    const char* requests[] = {
        "",
        "not json",
        "[]",
        "\"invoke\"",
        "{}",
        R"({"op":7})",
        R"({"op":"invoke","args":{}})",
        R"({"op":"invoke","cmd":"get_state"})",
        R"({"op":"invoke","cmd":"get_state","args":[]})",
        R"({"op":"invoke","cmd":"get_state","args":null})",
        R"({"op":"listen"})",
        R"({"op":"unlisten","event":"state-changed"})",
        R"({"op":"unlisten","event":"state-changed","eventId":-1})",
        R"({"op":"unlisten","event":"state-changed","eventId":1.5})",
    };
    for (const char* request : requests) {
        auto reply = json::parse(ask(request));
        ASSERT_TRUE(reply) << request;
        const json::Value* ok = reply->find("ok");
        const json::Value* error = reply->find("error");
        // Both fields must be there before they are dereferenced below.
        ASSERT_TRUE(ok && error) << request;
        EXPECT_FALSE(ok->as_bool()) << request;
        EXPECT_TRUE(error->is_string()) << request << ": refusals are plain texts";
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(PageBridgeTest, listen_and_unlisten_keep_the_window_subscriptions) {
    // One counter numbers the subscriptions across event names: state-changed gets 1, navigate 2,
    // and state-changed again 3. That is why the list below reads 1 and 3.
    EXPECT_EQ(ask(R"({"op":"listen","event":"state-changed"})"), R"({"ok":true,"value":1})");
    EXPECT_EQ(ask(R"({"op":"listen","event":"navigate"})"), R"({"ok":true,"value":2})");
    EXPECT_EQ(ask(R"({"op":"listen","event":"state-changed"})"), R"({"ok":true,"value":3})");
    EXPECT_EQ(bridge.listeners("dashboard", "state-changed"), (std::vector<std::uint64_t>{1, 3}));

    EXPECT_EQ(ask(R"({"op":"unlisten","event":"state-changed","eventId":1})"), R"({"ok":true,"value":null})");
    // Unlisten removes just the id it names, so the window's other subscription to the same event
    // stays.
    EXPECT_EQ(bridge.listeners("dashboard", "state-changed"), (std::vector<std::uint64_t>{3}));

    bridge.forget_window("dashboard");
    // Subscription 2 to navigate was never unlistened, so only forget_window can have removed it.
    EXPECT_TRUE(bridge.listeners("dashboard", "navigate").empty());
}

TEST_F(PageBridgeTest, built_in_operations_are_checked_by_window_and_origin) {
    struct Case {
        const char* request;
        const char* window;
        PageOrigin origin;
        const char* reply;
    };
    // Permission is decided before support. The granted tray:set_title gets as far as "Not
    // supported" from the local origin, but from a remote one it is already "Not allowed". An
    // operation name that came from the page is quoted in the refusal, while event:listen is not.
    const Case cases[] = {
        {R"({"op":"listen","event":"state-changed"})", "settings", PageOrigin::Local,
         R"({"ok":false,"error":"Not allowed: event:listen for the window \"settings\""})"},
        {R"({"op":"listen","event":"state-changed"})", "dashboard", PageOrigin::Remote,
         R"({"ok":false,"error":"Not allowed: event:listen for the window \"dashboard\""})"},
        {R"({"op":"window:set_title","title":"x"})", "dashboard", PageOrigin::Local,
         R"({"ok":false,"error":"Not allowed: \"window:set_title\" for the window \"dashboard\""})"},
        {R"({"op":"tray:set_title","title":"x"})", "dashboard", PageOrigin::Local,
         R"({"ok":false,"error":"Not supported: tray:set_title"})"},
        {R"({"op":"tray:set_title"})", "dashboard", PageOrigin::Remote,
         R"({"ok":false,"error":"Not allowed: \"tray:set_title\" for the window \"dashboard\""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.request, c.window, c.origin), c.reply) << c.request;
    // A refused listen must leave no subscription behind.
    EXPECT_TRUE(bridge.listeners("settings", "state-changed").empty());
}

TEST_F(PageBridgeTest, a_page_given_name_in_a_refusal_is_escaped_and_cut) {
    const std::string op = "x\n\x1b[31m" + std::string(200, 'a');
    std::string request = R"({"op":")";
    json::append_string(request, op);
    request = R"({"op":)";
    // append_string writes the quotes as well as the escapes, so only the closing brace is left to
    // add.
    json::append_string(request, op);
    request += "}";
    auto reply = json::parse(ask(request));
    ASSERT_TRUE(reply);
    const std::string& text = reply->find("error")->as_string();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // The name alone has 207 characters (7 before the run of 200), so a text this short proves
    // that it was cut.
    EXPECT_LT(text.size(), 140u);
    EXPECT_NE(text.find("…"), std::string::npos);
}

TEST(PageBridge, without_a_command_handler_an_invoke_is_refused_with_the_name_escaped) {
    AccessList list = app::resolve_access_list();
    PageBridge bridge{list};
    const std::string command = "x\n\x1b[31m" + std::string(200, 'a');
    std::string request = R"({"op":"invoke","args":{},"cmd":)";
    json::append_string(request, command);
    request += "}";
    std::string reply;
    bridge.handle("dashboard", PageOrigin::Local, request, [&](std::string text) { reply = std::move(text); });
    auto parsed = json::parse(reply);
    ASSERT_TRUE(parsed) << reply;
    // The cut counts the name's characters before escaping: x, the newline, the escape character
    // and "[31m" make 7, and 57 more make 64. The newline and the escape character are then
    // spelled out, which lengthens the text but does not use up the allowance.
    EXPECT_EQ(parsed->find("error")->as_string(),
              "Command x\\n\\u{1b}[31m" + std::string(57, 'a') + "\u2026 not found");
}

}  // namespace
}  // namespace hw
