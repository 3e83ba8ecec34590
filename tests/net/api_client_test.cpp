/*
 * Drives the HTTP client against a test server and checks both ends: what the caller gets back and
 * what arrived on the wire. Most tests install a fault under a "METHOD /path" key so that the
 * server gives a chosen reply, run the client's coroutine to its end through the runtime, turn the
 * result into text with describe() and compare it with a table row. The server's faults and
 * request log are state shared by the steps of a test, so loops that count requests clear the log
 * first. The account and friend tests near the end install no faults and use the server's real
 * replies.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "model/json_parse.hpp"
#include "net/api_client.hpp"
#include "net/url.hpp"
#include "rest_test_support.hpp"
#include "test_server.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::shorten;
using Clock = std::chrono::steady_clock;

// Both deadlines default to a generous 30 s, so a test that is not about time is not cut short on
// a slow machine. Tests about deadlines pass their own values.
ApiClientOptions quick(std::chrono::milliseconds timeout = 30s,
                       std::chrono::milliseconds health = 30s) {
    ApiClientOptions options;
    options.timeout = timeout;
    options.health_timeout = health;
    return options;
}

// A client that ignored its configured deadline would run into the default one:
// a bound on the time taken that is generous, yet below the default, tells them apart.
std::chrono::milliseconds below_the_default(std::chrono::milliseconds default_deadline) {
    // A default of 10 s gives a bound of 8 s.
    return default_deadline * 4 / 5;
}

// gtest builds a new fixture object for each test, so faults, accounts and logged requests cannot
// pass from one test to the next.
class RestClient : public ::testing::Test {
protected:
    // Gives a new client per call, pointed at the fixture's server. Leaving the token out sends
    // "tok", std::nullopt sends none, and tests that need a real account pass that account's
    // token.
    ApiClient client(std::optional<std::string> token = "tok",
                     ApiClientOptions options = quick()) {
        return ApiClient(server.url(), std::move(token), std::move(options));
    }

    // Members are destroyed in reverse order: the runtime that carries the client's calls goes
    // first, while the server still exists.
    test::TestServer server;
    test::RestRuntime runtime;
};

// ---- reply forms ----

struct ReplyCase {
    // Printed when a check fails, to tell which row it was.
    const char* name;
    unsigned status;
    std::string body;
    std::string typed;    // read as TokenResp, shown as its token
    // Text expected from request(), which returns the parsed JSON; an empty body on success gives
    // null, hence "ok null".
    std::string raw;
    // Text expected from request_ignored(). A success shows as a bare "ok", yet a body that is not
    // valid JSON still fails.
    std::string ignored;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// Used where the error body cannot be read as an envelope: code and message are then made from the
// status. It must stand above reply_cases, which copies it while being initialized, because
// objects in one source file are initialized in the order of their definitions.
const std::string fallback_400 = "http 400 http_400 Server returned HTTP 400";

// The status decides first: the rows with 200, 204 and 299 read the body as a value, those from
// 300 up read it as an error envelope. The forms differ only on success: [1,2] is valid JSON but
// no TokenResp, so the typed form alone fails. Success bodies are read more leniently than
// envelopes: a repeated "token" takes the last value, b, while a repeated "code" makes the
// envelope unreadable. An envelope without a message keeps its code with an empty text; one
// without a code falls back to the status.
const std::vector<ReplyCase> reply_cases = {
    {"object", 200, R"({"token":"t1"})", "ok t1", R"(ok {"token":"t1"})", "ok"},
    {"204 with empty body", 204, "", "bad response", "ok null", "ok"},
    {"blank body counts as empty", 200, " \r\n\t ", "bad response", "ok null", "ok"},
    {"Unicode blanks count as empty", 200, "\u00a0\u3000", "bad response", "ok null", "ok"},
    {"plain text fails every form", 200, "hello", "bad response", "bad response",
     "bad response"},
    {"unknown keys are ignored", 200, R"({"extra":{"a":[1]},"token":"t2"})", "ok t2",
     R"(ok {"extra":{"a":[1]},"token":"t2"})", "ok"},
    {"repeated key: the last wins", 200, R"({"token":"a","token":"b"})", "ok b",
     R"(ok {"token":"a","token":"b"})", "ok"},
    {"wrong shape fails only the typed form", 200, "[1,2]", "bad response", "ok [1,2]", "ok"},
    {"array form of a record", 200, R"(["t3"])", "ok t3", R"(ok ["t3"])", "ok"},
    {"text after the value", 200, R"({"token":"t"} x)", "bad response", "bad response",
     "bad response"},
    {"trailing line feed", 200, "{\"token\":\"t\"}\n", "ok t", R"(ok {"token":"t"})", "ok"},
    {"299 is success", 299, R"({"token":"t"})", "ok t", R"(ok {"token":"t"})", "ok"},
    {"300 is an error", 300, "", "http 300 http_300 Server returned HTTP 300",
     "http 300 http_300 Server returned HTTP 300", "http 300 http_300 Server returned HTTP 300"},
    {"error envelope", 404, R"({"error":{"code":"nope","message":"Gone"}})",
     "http 404 nope Gone", "http 404 nope Gone", "http 404 nope Gone"},
    {"envelope without message", 404, R"({"error":{"code":"nope"}})", "http 404 nope ",
     "http 404 nope ", "http 404 nope "},
    {"envelope without code", 404, R"({"error":{"message":"m"}})",
     "http 404 http_404 Server returned HTTP 404", "http 404 http_404 Server returned HTTP 404",
     "http 404 http_404 Server returned HTTP 404"},
    {"HTML error page", 500, "<html>oops</html>", "http 500 http_500 Server returned HTTP 500",
     "http 500 http_500 Server returned HTTP 500", "http 500 http_500 Server returned HTTP 500"},
    {"null message", 400, R"({"error":{"code":"c","message":null}})", fallback_400,
     fallback_400, fallback_400},
    {"repeated key in the envelope", 400, R"({"error":{"code":"c","code":"d"}})", fallback_400,
     fallback_400, fallback_400},
    {"text after the envelope", 400, R"({"error":{"code":"c","message":"m"}} x)", fallback_400,
     fallback_400, fallback_400},
    {"code not a string", 400, R"({"error":{"code":5}})", fallback_400, fallback_400,
     fallback_400},
    {"envelope in array form", 409, R"([["c","m"]])", "http 409 c m", "http 409 c m",
     "http 409 c m"},
    {"extra keys around the error", 422, R"({"error":{"code":"c","message":"m","hint":1},"x":2})",
     "http 422 c m", "http 422 c m", "http 422 c m"},
    {"invalid UTF-8 in an error message", 400, "{\"error\":{\"code\":\"c\",\"message\":\"\xff\"}}",
     "http 400 c \uFFFD", "http 400 c \uFFFD", "http 400 c \uFFFD"},
    {"body decoded as UTF-8 whatever the charset", 200, "{\"token\":\"caf\xe9\"}",
     "ok caf\uFFFD", "ok {\"token\":\"caf\uFFFD\"}", "ok",
     {{"Content-Type", "application/json; charset=iso-8859-1"}}},
    {"redirect is not followed", 302, "", "http 302 http_302 Server returned HTTP 302",
     "http 302 http_302 Server returned HTTP 302", "http 302 http_302 Server returned HTTP 302",
     {{"Location", "/v1/health"}}},
};

// One client serves all rows, so a broken reply in one row must not disturb the calls of the next.
TEST_F(RestClient, EachStatusAndBodyGivesTheSameOutcomeInEveryReplyForm) {
    const ApiClient api = client();
    for (const auto& c : reply_cases) {
        test::RestFault fault;
        fault.status = c.status;
        fault.body = c.body;
        fault.headers = c.headers;
        // The key holds the path the server sees, with /v1, while the calls below pass "/probe"
        // and leave the prefix to the client. Installing under the same key again replaces the
        // previous row's reply.
        server.set_fault("POST /v1/probe", fault);
        server.clear_requests();

        auto typed = runtime.run(api.request_typed<TokenResp>(HttpMethod::post, "/probe"));
        auto raw = runtime.run(api.request(HttpMethod::post, "/probe"));
        auto ignored = runtime.run(api.request_ignored(HttpMethod::post, "/probe"));

        // The lambda tells describe() how to show a TokenResp: token t1 becomes "ok t1".
        EXPECT_EQ(shorten(describe(typed, [](const TokenResp& r) { return r.token; })), c.typed)
            << c.name;
        EXPECT_EQ(shorten(describe(raw)), c.raw) << c.name;
        EXPECT_EQ(shorten(describe(ignored)), c.ignored) << c.name;
        // This covers the redirect row too: following its Location would log a fourth request.
        EXPECT_EQ(server.requests().size(), 3u) << c.name << ": one request per call, no retry";
    }
}

// The body is valid JSON but has no "me", so decoding into the result type fails. The reader's own
// message must reach the caller behind the prefix, or nobody could tell from the error which field
// was absent.
TEST_F(RestClient, BadResponseCarriesTheReadersText) {
    test::RestFault fault;
    fault.status = 200;
    fault.body = R"({"settings":{"invisible":true,"defaultVisibility":"full"}})";
    server.set_fault("PUT /v1/settings", fault);
    auto reply = runtime.run(client().update_settings(json::Value(json::Object{})));
    ASSERT_FALSE(reply.has_value());
    // std::get throws if the error is of another kind, which gtest reports as a failure, so this
    // line checks the kind as well.
    const auto text = std::get<ApiError::Network>(reply.error().error).text;
    EXPECT_TRUE(text.starts_with("bad response: ")) << text;
    EXPECT_NE(text.find("missing field `me`"), std::string::npos) << text;
}

// ---- requests on the wire ----

struct EndpointCase {
    const char* name;
    // Starts one endpoint call and drops its result, which gives endpoints with different result
    // types one common signature. The client comes by reference, so it must outlive the coroutine;
    // in the test below it lives through the whole loop.
    std::function<boost::asio::awaitable<void>(const ApiClient&)> call;
    std::string method;
    std::string target;
    // Compared byte for byte. Empty means that neither a body nor a Content-Type is expected.
    std::string body;
};

// Ids placed in the path are encoded as one segment, so an id cannot change the route: "r/1"
// becomes r%2F1, "u 1%" becomes u%201%25, and the non-ASCII id becomes its two UTF-8 bytes,
// %C3%A9. Dots are encoded when the id is "..". An id in a body is a JSON string and stays as
// given. Bodies are compact JSON with sorted keys, whatever the order of the arguments:
// recover("Al", "rc", "h2") sends newPasswordHash first.
const std::vector<EndpointCase> endpoint_cases = {
    {"health", [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.health(); },
     "GET", "/v1/health", ""},
    {"signup",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.signup("Al", "h1"); },
     "POST", "/v1/signup", R"({"passwordHash":"h1","username":"Al"})"},
    {"login",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.login("Al", "h1"); },
     "POST", "/v1/login", R"({"deviceName":"Hearthwick","passwordHash":"h1","username":"Al"})"},
    {"recover",
     [](const ApiClient& c) -> boost::asio::awaitable<void> {
         co_await c.recover("Al", "rc", "h2");
     },
     "POST", "/v1/recover", R"({"newPasswordHash":"h2","recoveryCode":"rc","username":"Al"})"},
    {"logout", [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.logout(); },
     "POST", "/v1/logout", ""},
    {"change_password",
     [](const ApiClient& c) -> boost::asio::awaitable<void> {
         co_await c.change_password("o", "n");
     },
     "POST", "/v1/password", R"({"newHash":"n","oldHash":"o"})"},
    {"regen_recovery_code",
     [](const ApiClient& c) -> boost::asio::awaitable<void> {
         co_await c.regen_recovery_code("h");
     },
     "POST", "/v1/recovery-code", R"({"passwordHash":"h"})"},
    {"delete_account",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.delete_account("h"); },
     "DELETE", "/v1/me", R"({"passwordHash":"h"})"},
    {"graph", [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.graph(); },
     "GET", "/v1/graph", ""},
    {"send_friend_request",
     [](const ApiClient& c) -> boost::asio::awaitable<void> {
         co_await c.send_friend_request("Bob");
     },
     "POST", "/v1/friends/requests", R"({"username":"Bob"})"},
    {"accept_request: slash stays inside the segment",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.accept_request("r/1"); },
     "POST", "/v1/friends/requests/r%2F1/accept", ""},
    {"decline_request: dots cannot climb",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.decline_request(".."); },
     "POST", "/v1/friends/requests/%2E%2E/decline", ""},
    {"remove_friend: blank and per-cent",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.remove_friend("u 1%"); },
     "DELETE", "/v1/friends/u%201%25", ""},
    {"block_user: the id travels in the body",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.block_user("u?1"); },
     "POST", "/v1/blocks", R"({"userId":"u?1"})"},
    {"unblock_user: question mark and hash",
     [](const ApiClient& c) -> boost::asio::awaitable<void> { co_await c.unblock_user("u?#1"); },
     "DELETE", "/v1/blocks/u%3F%231", ""},
    {"set_visibility: non-ASCII id",
     [](const ApiClient& c) -> boost::asio::awaitable<void> {
         co_await c.set_visibility("\u00e9", Visibility::status);
     },
     "PUT", "/v1/visibility/%C3%A9", R"({"level":"status"})"},
    {"update_settings: keys sorted at every depth",
     [](const ApiClient& c) -> boost::asio::awaitable<void> {
         // Keys go in unsorted, z before a and invisible before displayName, so the expected text
         // matches only if the outer and the nested object are both sorted.
         json::Value inner;
         inner.push_back("z", 1);
         inner.push_back("a", 2);
         json::Value settings;
         settings.push_back("invisible", true);
         settings.push_back("displayName", std::string("Al"));
         settings.push_back("b", std::move(inner));
         co_await c.update_settings(std::move(settings));
     },
     "PUT", "/v1/settings", R"({"b":{"a":2,"z":1},"displayName":"Al","invisible":true})"},
};

TEST_F(RestClient, EveryEndpointSendsItsMethodPathAndSortedBody) {
    test::RestFault empty;
    empty.status = 204;
    // The wildcard answers every route with 204, so no accounts are needed and no route can refuse
    // the call. Calls that expect a record end in an error for lack of a body; that does not
    // matter, as only the logged request is checked.
    server.set_fault("*", empty);
    const ApiClient api = client("tok");
    for (const auto& c : endpoint_cases) {
        server.clear_requests();
        runtime.run(c.call(api));
        const auto requests = server.requests();
        // ASSERT rather than EXPECT: with an empty log, requests[0] below would read past the end.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, c.method) << c.name;
        EXPECT_EQ(requests[0].target, c.target) << c.name;
        EXPECT_EQ(requests[0].body, c.body) << c.name;
        EXPECT_EQ(requests[0].content_type, c.body.empty() ? "" : "application/json") << c.name;
        // The token belongs to the client, not to the endpoint: signup and login, which work
        // without one, carry it too.
        EXPECT_EQ(requests[0].authorization, "Bearer tok") << c.name;
    }
}

TEST_F(RestClient, ClientWithoutTokenSendsNoAuthorization) {
    server.clear_requests();
    auto reply = runtime.run(client(std::nullopt).health());
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful reply. The other checks of this form rely on the same rule.
    ASSERT_TRUE(reply.has_value()) << describe(reply.error());
    ASSERT_EQ(server.requests().size(), 1u);
    // No bare "Bearer " may be left over when there is no token.
    EXPECT_EQ(server.requests()[0].authorization, "");
}

// Slashes at the end go before /v1 is added, so "///" leaves no empty segments, while a path such
// as /prefix stays in front.
TEST_F(RestClient, BaseUrlLosesTrailingSlashesAndKeepsItsPath) {
    struct Case {
        std::string base;
        std::string target;
    };
    const std::vector<Case> cases = {
        {server.url() + "///", "/v1/health"},
        {server.url() + "/prefix/", "/prefix/v1/health"},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        ApiClient api(c.base, std::nullopt, quick());
        EXPECT_EQ(api.base_url(), strip_trailing_slashes(c.base));
        // The reply is not looked at: the logged target is what counts, whether or not the server
        // has such a route.
        runtime.run(api.health());
        ASSERT_EQ(server.requests().size(), 1u) << c.base;
        EXPECT_EQ(server.requests()[0].target, c.target) << c.base;
    }
}

// ---- nothing sent ----

TEST_F(RestClient, UnusableTokenOrUrlFailsBeforeAnythingIsSent) {
    // Each row has a token or base URL that cannot go into a request. The check has to come before
    // connecting: a line feed in the token, for instance, would end the Authorization line and
    // begin another header field.
    struct Case {
        const char* name;
        std::string base;
        std::optional<std::string> token;
    };
    // The length 10 keeps the text beyond the NUL: 8 characters, the NUL and the x; a plain
    // literal would end at the NUL. Some literals are split because a hex escape takes in every
    // hex digit that follows: without the split, the b of "b.example" would become part of \x8d.
    const std::vector<Case> cases = {
        {"line feed in token", server.url(), "secret-a\r\nX-Evil: 1"},
        {"NUL in token", server.url(), std::string("secret-b\0x", 10)},
        {"DEL in token", server.url(), "secret-c\x7f"},
        {"non-ASCII token", server.url(), "secret-d\xc3\xa9"},
        {"line feed in URL", server.url() + "/a\r\nHost: evil", std::nullopt},
        {"host that is no domain name", "http://a\xe2\x80\x8d" "b.example", std::nullopt},
        {"host not UTF-8", "http://b\xfc" "cher.example", std::nullopt},
        {"blank in URL", server.url() + "/a b", std::nullopt},
        {"empty base URL", "", std::nullopt},
        {"slashes only", "///", std::nullopt},
        {"relative URL", "127.0.0.1:" + std::to_string(server.port()), std::nullopt},
        {"scheme not served", "ftp://127.0.0.1:" + std::to_string(server.port()), std::nullopt},
        // Looks like a host of its own; the full-width "＠" must not make it 127.0.0.1.
        {"look-alike host", "http://presence.good.invalid\xef\xbc\xa0" "127.0.0.1:" +
                                std::to_string(server.port()),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Counts connections rather than requests, so a client that connects and then gives up is
        // noticed too. The counter is compared with its value just before the call, not with zero.
        const std::size_t before = server.connections_accepted();
        // The constructor accepts every row; the failure arrives as the result of the call, like
        // any other error.
        auto reply = runtime.run(ApiClient(c.base, c.token, quick()).graph());
        ASSERT_FALSE(reply.has_value()) << c.name;
        const auto* network = std::get_if<ApiError::Network>(&reply.error().error);
        ASSERT_NE(network, nullptr) << c.name;
        // Each token in the table begins with "secret", so one search shows whether the error text
        // quotes it.
        EXPECT_EQ(network->text.find("secret"), std::string::npos) << c.name << ": token leaked";
        EXPECT_EQ(server.connections_accepted(), before) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RestClient, NonAsciiUrlIsSentInItsAsciiForm) {
    // Each UTF-8 byte of the non-ASCII letter goes out percent-encoded: \xc3\xbc becomes %C3%BC. A
    // blank in the base URL is treated differently: the test above expects it to be refused, not
    // encoded.
    ApiClient api(server.url() + "/b\xc3\xbc" "cher", std::nullopt, quick());
    runtime.run(api.health());  // the test server knows no such prefix
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/b%C3%BCcher/v1/health");
}

TEST_F(RestClient, TabIsAllowedInAToken) {
    // HTTP allows a tab inside a header field value, unlike the line feed, NUL and DEL refused
    // above, so it must arrive unchanged.
    auto reply = runtime.run(client("a\tb").health());
    ASSERT_TRUE(reply.has_value()) << describe(reply.error());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].authorization, "Bearer a\tb");
}

// ---- transport failures and deadlines ----

TEST_F(RestClient, LateReplyHeadRunsIntoTheDeadline) {
    test::RestFault late;
    late.delay = 1h;  // only the deadline can end the call
    server.set_fault("GET /v1/health", late);
    // Clock is the steady clock, so a change of the system time during the test cannot distort the
    // measured time.
    const auto start = Clock::now();
    auto reply = runtime.run(client(std::nullopt, quick(300ms, 300ms)).health());
    EXPECT_LT(Clock::now() - start, below_the_default(ApiClientOptions{}.health_timeout));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(describe(reply.error()), "network operation timed out");
}

TEST_F(RestClient, BodyStalledAfterA2xxHeadRunsIntoTheDeadline) {
    // The fault below sets no status or body, so it is the real graph reply that stalls. That
    // takes a valid account: a token that is not valid would bring a 401 instead.
    const auto alice = server.create_account("alice").value();
    test::RestFault stall;
    stall.stall_after = 10;
    server.set_fault("GET /v1/graph", stall);
    const auto start = Clock::now();
    // The deadline has to span the body as well as the head; one that ended when the head arrived
    // would leave this call waiting.
    auto reply = runtime.run(client(alice.token, quick(400ms)).graph());
    EXPECT_LT(Clock::now() - start, below_the_default(ApiClientOptions{}.timeout));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(describe(reply.error()), "network operation timed out");
}

TEST_F(RestClient, HealthTimeoutReplacesTheRequestTimeout) {
    const auto alice = server.create_account("alice").value();
    test::RestFault slow;
    // Lies between the two deadlines: above the 300 ms for health, so that call must fail, and
    // below the 30 s for other requests, so graph must succeed under the same delay. A client that
    // mixed the two up would fail one of the checks.
    slow.delay = 1500ms;
    server.set_fault("GET /v1/health", slow);
    server.set_fault("GET /v1/graph", slow);
    const ApiClient api = client(alice.token, quick(30s, 300ms));
    auto health = runtime.run(api.health());
    auto graph = runtime.run(api.graph());
    EXPECT_FALSE(health.has_value());
    ASSERT_TRUE(graph.has_value()) << describe(graph.error());
    EXPECT_EQ(graph->me.username, "alice");
}

TEST_F(RestClient, DroppedConnectionAndRefusedConnectionAreNetworkErrors) {
    test::RestFault drop;
    drop.drop = true;
    server.set_fault("GET /v1/graph", drop);
    auto dropped = runtime.run(client().graph());
    ASSERT_FALSE(dropped.has_value());
    // Only the start is compared. It names the stage that failed: reading the reply here,
    // connecting in the case below.
    EXPECT_TRUE(describe(dropped.error()).starts_with("network error reading reply: "))
        << describe(dropped.error());

    std::string closed_url;
    {
        // Lives only inside this block. Its URL is copied out before the server stops, which
        // leaves an address where nothing is expected to listen.
        test::TestServer gone;
        closed_url = gone.url();
    }
    auto refused = runtime.run(ApiClient(closed_url, std::nullopt, quick()).health());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(describe(refused.error()).starts_with("network error trying to connect: "))
        << describe(refused.error());
}

// A server can make the client hold only so much of a reply, and going over says so.
TEST_F(RestClient, ReplyHeadAndBodyAreReadUpToTheirLimits) {
    struct Case {
        const char* name;
        std::size_t header_bytes;
        std::size_t body_bytes;  // of a padded "refresh"-like object
        std::string outcome;     // "ok", describe() of the error, or "" for any error
    };
    // The body limit is 16 << 20 = 16777216 bytes and is inclusive: exactly that many pass, one
    // more fails. The error names the limit and not the size received, so the 40 MiB row expects
    // the same number. For header fields the rows show only that 20 KiB pass and 70 KiB fail, with
    // the kind of error left open.
    const std::vector<Case> cases = {
        {"20 KiB of header fields", 20 * 1024, 0, "ok"},
        {"70 KiB of header fields", 70 * 1024, 0, ""},
        {"body of 5 MiB", 0, 5 << 20, "ok"},
        {"body exactly 16 MiB", 0, 16 << 20, "ok"},
        {"body one byte over 16 MiB", 0, (16 << 20) + 1, "too large 16777216"},
        {"body of 40 MiB", 0, 40 << 20, "too large 16777216"},
    };
    const ApiClient api = client();
    for (const auto& c : cases) {
        test::RestFault fault;
        fault.status = 200;
        // A size of 0 leaves that part of the reply alone, so each row tests one limit. A 200
        // without a body still counts as a success.
        if (c.header_bytes > 0) fault.headers = {{"X-Padding", std::string(c.header_bytes, 'p')}};
        if (c.body_bytes > 0) {
            const std::string start = R"({"pad":")";
            // Fills the body to exactly body_bytes: the start takes 8 bytes and the closing quote
            // and brace 2, so a body of 100 bytes would get 90 x's. Sizes under 10 would make the
            // unsigned subtraction wrap round.
            fault.body = start + std::string(c.body_bytes - start.size() - 2, 'x') + "\"}";
        }
        server.set_fault("POST /v1/probe", fault);
        auto reply = runtime.run(api.request(HttpMethod::post, "/probe"));
        if (c.outcome.empty()) {
            EXPECT_FALSE(reply.has_value()) << c.name;
        } else {
            // A success is reduced to "ok", which keeps megabytes of padding out of the failure
            // text.
            EXPECT_EQ(reply ? std::string("ok") : describe(reply.error()), c.outcome) << c.name;
        }
    }
}

// A text at the reply limit cannot make the reader build a tree many times its size.
TEST_F(RestClient, ReplyHoldingTooManyValuesIsABadResponse) {
    test::RestFault fault;
    fault.status = 200;
    // Builds [0,0,...,0] just under the size limit. The loop adds ",0" while those two bytes and
    // the closing bracket still fit, and ends at 16777214 bytes; the bracket makes 16777215. The
    // size check therefore passes, and the number of values, over 8 million, is what gets the
    // reply refused.
    fault.body = "[0";
    while (fault.body.size() + 3 <= (16u << 20)) fault.body += ",0";
    fault.body += ']';
    server.set_fault("POST /v1/probe", fault);
    auto reply = runtime.run(client().request(HttpMethod::post, "/probe"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(describe(reply.error()).starts_with("network bad response: too many values"))
        << describe(reply.error());
}

TEST_F(RestClient, CallsRunTogetherAndOutliveTheirClient) {
    const auto alice = server.create_account("alice").value();
    test::RestFault slow;
    // Keeps the calls in flight after the statements that start them have ended, and with them the
    // temporary clients.
    slow.delay = 200ms;
    server.set_fault("GET /v1/graph", slow);
    // co_spawn with use_future returns at once, unlike run(), which waits for the result, so the
    // second call can start while the first is pending.
    auto first = boost::asio::co_spawn(runtime.executor(), client(alice.token).graph(),
                                       boost::asio::use_future);
    auto second = boost::asio::co_spawn(runtime.executor(), client(alice.token).graph(),
                                        boost::asio::use_future);
    // Both clients are gone already; the calls hold what they need.
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    // A bounded wait turns a call that never ends into a failed test instead of a hung one. The
    // get() calls below then return without blocking.
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
}

// ---- TLS ----

test::TestServerOptions tls_options(std::vector<std::string> names = {"127.0.0.1", "localhost"}) {
    test::TestServerOptions options;
    options.tls = true;
    // The names the certificate is valid for. The default covers both ways of reaching the server:
    // by address and as localhost.
    options.certificate_names = std::move(names);
    return options;
}

// Adds the given authority to the trusted roots. With quick() alone the test server's certificate
// is refused, as the "authority not trusted" row below shows.
ApiClientOptions trusting(const std::string& ca) {
    ApiClientOptions options = quick();
    options.extra_trusted_roots_pem = ca;
    return options;
}

// Built without the fixture, because the server needs TLS options. The same server is reached once
// by address and once by name, and its certificate covers both.
TEST(RestClientTls, TrustedAuthorityWithMatchingNameConnects) {
    test::TestServer server(tls_options());
    test::RestRuntime runtime;
    struct Case {
        std::string base;
        std::string server_name;  // SNI only for names, never for addresses
    };
    const std::vector<Case> cases = {
        {server.url(), ""},
        {"https://localhost:" + std::to_string(server.port()), "localhost"},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        auto reply = runtime.run(ApiClient(c.base, std::nullopt, trusting(server.ca_pem())).health());
        ASSERT_TRUE(reply.has_value()) << c.base << ": " << describe(reply.error());
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].tls_server_name, c.server_name) << c.base;
    }
}

TEST(RestClientTls, UntrustedOrMisnamedCertificateIsRefusedBeforeTheRequest) {
    test::TestServer by_address(tls_options({"127.0.0.1"}));
    test::TestServer other_name(tls_options({"other.example"}));
    test::RestRuntime runtime;
    struct Case {
        const char* name;
        // A reference, so that the loop can look into the log of the very server that was called.
        // Both servers are declared above the table and outlive it.
        const test::TestServer& server;
        std::string base;
        ApiClientOptions options;
    };
    const std::vector<Case> cases = {
        {"authority not trusted", by_address, by_address.url(), quick()},
        {"certificate for another name", other_name, other_name.url(),
         trusting(other_name.ca_pem())},
        {"address certificate reached by name", by_address,
         "https://localhost:" + std::to_string(by_address.port()), trusting(by_address.ca_pem())},
        {"another server's authority", by_address, by_address.url(),
         trusting(other_name.ca_pem())},
    };
    for (const auto& c : cases) {
        auto reply = runtime.run(ApiClient(c.base, "secret-token", c.options).graph());
        ASSERT_FALSE(reply.has_value()) << c.name;
        const std::string text = describe(reply.error());
        EXPECT_TRUE(text.starts_with("network TLS handshake failed: certificate rejected: "))
            << c.name << ": " << text;
        // The handshake has to fail before any part of the request leaves the client, since the
        // request would carry the token.
        EXPECT_TRUE(c.server.requests().empty()) << c.name;
    }
}

// ---- the whole account against the test server ----

TEST_F(RestClient, AccountLifecycleAgainstTheServer) {
    // The steps depend on one another: the password goes from hash-1 to hash-2 to hash-3, and each
    // change brings a new token. A client keeps the token it was built with, so a new one is made
    // after login, password change and recovery.
    const ApiClient anonymous = client(std::nullopt);
    auto signed_up = runtime.run(anonymous.signup("Alice", "hash-1"));
    ASSERT_TRUE(signed_up.has_value()) << describe(signed_up.error());
    EXPECT_EQ(signed_up->user.username, "Alice");
    ASSERT_TRUE(signed_up->recoveryCode.has_value());

    // Names clash regardless of letter case, and the login below finds the same account as
    // "alice".
    auto taken = runtime.run(anonymous.signup("ALICE", "other"));
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(describe(taken.error()), "http 409 username_taken That user name is taken");

    auto wrong = runtime.run(anonymous.login("alice", "nope"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(from_api_error(wrong.error()).code, "invalid_credentials");
    auto logged_in = runtime.run(anonymous.login("alice", "hash-1"));
    ASSERT_TRUE(logged_in.has_value()) << describe(logged_in.error());
    // A login gives no recovery code, unlike the sign-up above.
    EXPECT_FALSE(logged_in->recoveryCode.has_value());

    const ApiClient me = client(logged_in->token);
    auto changed = runtime.run(me.change_password("hash-1", "hash-2"));
    ASSERT_TRUE(changed.has_value()) << describe(changed.error());
    // The password change made the old token invalid, so the client that asked for the change is
    // itself refused from now on.
    auto stale = runtime.run(me.graph());
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(std::get<ApiError::Http>(stale.error().error).status, 401);

    const ApiClient renewed = client(changed->token);
    auto code = runtime.run(renewed.regen_recovery_code("hash-2"));
    ASSERT_TRUE(code.has_value()) << describe(code.error());
    auto recovered = runtime.run(anonymous.recover("alice", code->recoveryCode, "hash-3"));
    ASSERT_TRUE(recovered.has_value()) << describe(recovered.error());
    // Recovery must hand out a code other than the one just used.
    EXPECT_NE(recovered->recoveryCode, std::optional<std::string>(code->recoveryCode));

    const ApiClient final_client = client(recovered->token);
    // Recovery has already replaced hash-2, so this counts as a wrong password and the account
    // stays, ready to be deleted with hash-3.
    auto refused = runtime.run(final_client.delete_account("hash-2"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(describe(refused.error()), "http 403 wrong_password That password is not right");
    EXPECT_TRUE(runtime.run(final_client.delete_account("hash-3")).has_value());
    EXPECT_FALSE(runtime.run(anonymous.login("alice", "hash-3")).has_value());
}

TEST_F(RestClient, FriendGraphAgainstTheServer) {
    const auto alice = server.create_account("Alice").value();
    const auto bob = server.create_account("Bob").value();
    const ApiClient as_alice = client(alice.token);
    const ApiClient as_bob = client(bob.token);

    // Requests go by user name, here in another letter case than the account's; the calls for
    // visibility, blocking and removal take the user's id.
    auto sent = runtime.run(as_alice.send_friend_request("bob"));
    ASSERT_TRUE(sent.has_value()) << describe(sent.error());
    EXPECT_EQ(json::write_compact(*sent), R"({"status":"sent"})");
    auto bobs = runtime.run(as_bob.graph()).value();
    ASSERT_EQ(bobs.incoming.size(), 1u);
    EXPECT_EQ(bobs.incoming[0].user.id, alice.id);
    // Takes the id of the request, which is a different field from the id of the user who sent it.
    ASSERT_TRUE(runtime.run(as_bob.accept_request(bobs.incoming[0].id)).has_value());

    // The level for one friend is kept apart from the default. The default is set to status
    // afterwards, and the graph must still show hidden for Bob.
    ASSERT_TRUE(runtime.run(as_alice.set_visibility(bob.id, Visibility::hidden)).has_value());
    auto settings = runtime.run(as_alice.update_settings(
        json::Value(json::Object{{"defaultVisibility", "status"}})));
    ASSERT_TRUE(settings.has_value()) << describe(settings.error());
    EXPECT_EQ(settings->settings.defaultVisibility, Visibility::status);

    auto alices = runtime.run(as_alice.graph()).value();
    ASSERT_EQ(alices.friends.size(), 1u);
    EXPECT_EQ(alices.friends[0].username, "Bob");
    EXPECT_EQ(alices.visibility.at(bob.id), Visibility::hidden);
    EXPECT_TRUE(alices.incoming.empty());

    // Blocking also ends the friendship, so the next graph has one block and no friends.
    ASSERT_TRUE(runtime.run(as_alice.block_user(bob.id)).has_value());
    alices = runtime.run(as_alice.graph()).value();
    EXPECT_TRUE(alices.friends.empty());
    ASSERT_EQ(alices.blocks.size(), 1u);
    // The answer is user_not_found although the account exists, so the reply does not tell Bob
    // that he is blocked.
    auto blocked = runtime.run(as_bob.send_friend_request("alice"));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(from_api_error(blocked.error()).code, "user_not_found");
    ASSERT_TRUE(runtime.run(as_alice.unblock_user(bob.id)).has_value());
    // Lifting the block does not restore the friendship, so there is nothing left to remove.
    auto gone = runtime.run(as_alice.remove_friend(bob.id));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(from_api_error(gone.error()).code, "not_friends");
}

// A network error loses its text in favour of one fixed message, so details such as a field name
// do not get through. An HTTP error passes on its code and message, even an empty message, but not
// the status. A reply over the limit gets a message of its own, without the number of bytes.
TEST(CmdErrorFromApiError, NetworkTextIsDroppedHttpKeepsCodeAndMessage) {
    struct Case {
        ApiError error;
        CmdError expected;
    };
    const std::vector<Case> cases = {
        {ApiError{ApiError::Network{"bad response: missing field `me`"}},
         {"network", "Can't reach the server"}},
        {ApiError{ApiError::Network{""}}, {"network", "Can't reach the server"}},
        {ApiError{ApiError::Http{404, "nope", "Gone"}}, {"nope", "Gone"}},
        {ApiError{ApiError::Http{500, "http_500", "Server returned HTTP 500"}},
         {"http_500", "Server returned HTTP 500"}},
        {ApiError{ApiError::Http{401, "unauthorized", ""}}, {"unauthorized", ""}},
        {ApiError{ApiError::TooLarge{16 << 20}},
         {"bad_response", "The server's reply was too large"}},
    };
    for (const auto& c : cases) EXPECT_EQ(from_api_error(c.error), c.expected);
}

}  // namespace
}  // namespace hw
