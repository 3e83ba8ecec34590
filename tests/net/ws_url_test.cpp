/*
 * Checks, with tables of cases, the steps around a WebSocket connection: ws_url turns the server's
 * URL into a WebSocket one, ws_endpoint splits that into what a connection needs or refuses it,
 * and reconnect_delay gives the wait before another attempt. ws_url passes odd input through
 * instead of failing, and ws_endpoint is where such a result is turned down: an empty server URL
 * becomes "/ws", which it refuses. Most checks only record a failure and name the case, so one bad
 * row does not hide the rest.
 */
#include "net/ws_url.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "net/ws_backoff.hpp"

namespace hw {
namespace {

TEST(WsUrl, RewritesSchemeStripsSlashesAndAppendsPath) {
    struct Case {
        const char* name;
        std::string server;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https with three slashes", "https://example.org///", "wss://example.org/ws"},
        {"http becomes ws", "http://example.org///", "ws://example.org/ws"},
        {"port kept", "http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws"},
        {"scheme in capitals", "HTTPS://example.org/", "wss://example.org/ws"},
        {"scheme in mixed case", "Http://example.org", "ws://example.org/ws"},
        {"path kept", "https://example.org/presence/", "wss://example.org/presence/ws"},
        {"empty string", "", "/ws"},
        {"only slashes", "///", "/ws"},
        {"other scheme kept", "wss://example.org", "wss://example.org/ws"},
        {"scheme prefix needs both slashes", "https:/example.org", "https:/example.org/ws"},
        {"query kept as written", "https://h/?a=1", "wss://h/?a=1/ws"},
    };
    for (const auto& c : cases) EXPECT_EQ(ws_url(c.server), c.expected) << c.name;
}

TEST(WsEndpoint, SplitsUsableUrls) {
    struct Case {
        const char* name;
        std::string url;
        bool tls;
        // host is what to connect to and host_header what to send. The header adds a port only
        // when it is not the scheme's default, and keeps the brackets of an IPv6 address: "::1"
        // against "[::1]:8443".
        std::string host, port, host_header, target;
        bool is_address;
    };
    const std::vector<Case> cases = {
        {"plain default port", "ws://example.org/ws", false, "example.org", "80", "example.org",
         "/ws", false},
        {"tls default port", "wss://example.org/a/ws", true, "example.org", "443", "example.org",
         "/a/ws", false},
        {"explicit port in Host", "ws://127.0.0.1:9000/ws", false, "127.0.0.1", "9000",
         "127.0.0.1:9000", "/ws", true},
        {"ipv6 literal", "wss://[::1]:8443/ws", true, "::1", "8443", "[::1]:8443", "/ws", true},
        {"scheme in capitals", "WSS://Example.org/ws", true, "Example.org", "443", "Example.org",
         "/ws", false},
        {"query kept in target", "ws://h/ws?x=1", false, "h", "80", "h", "/ws?x=1", false},
        {"empty path is root", "ws://h", false, "h", "80", "h", "/", false},
        {"empty port is the default", "ws://h:/ws", false, "h", "80", "h", "/ws", false},
        {"user info is not sent", "ws://user:pw@h/ws", false, "h", "80", "h", "/ws", false},
    };
    for (const auto& c : cases) {
        auto ep = ws_endpoint(c.url);
        // Stops the test on failure, because the lines below dereference ep. The error text is
        // evaluated only in that case.
        ASSERT_TRUE(ep.has_value()) << c.name << ": " << ep.error();
        EXPECT_EQ(ep->tls, c.tls) << c.name;
        EXPECT_EQ(ep->host, c.host) << c.name;
        EXPECT_EQ(ep->port, c.port) << c.name;
        EXPECT_EQ(ep->host_header, c.host_header) << c.name;
        EXPECT_EQ(ep->target, c.target) << c.name;
        EXPECT_EQ(ep->host_is_address, c.is_address) << c.name;
    }
}

TEST(WsEndpoint, InternationalAddressUsesItsAsciiForm) {
    // The bytes are UTF-8 for u with an umlaut and e with an acute accent. The literal is split
    // because the "c" of "cher" is a hex digit and would be read as part of the escape. The host
    // turns into Punycode, the path into percent escapes.
    auto ep = ws_endpoint(ws_url("https://b\xc3\xbc" "cher.example/\xc3\xa9"));
    ASSERT_TRUE(ep.has_value()) << ep.error();
    EXPECT_EQ(ep->host, "xn--bcher-kva.example");
    EXPECT_EQ(ep->host_header, "xn--bcher-kva.example");
    EXPECT_EQ(ep->target, "/%C3%A9/ws");
    EXPECT_FALSE(ep->host_is_address);
}

// Each entry must yield an error rather than a partly filled endpoint. The one with a line break
// matters because the target goes into the request, where a raw CR LF would start a new header.
TEST(WsEndpoint, RefusesUrlsThatCannotMakeARequest) {
    const std::vector<std::string> urls = {
        "/ws",                     // ws_url of an empty server URL
        "https://example.org/ws",  // not rewritten into a WebSocket URL
        "HTTPS://example.org/ws",
        // Full-width delimiters that the international-name conversion must not turn into
        // real ones: the host would become evil.example.
        "ws://good.example\xef\xbc\xa0" "evil.example/ws",
        "wss://good.example\xef\xbc\x8f" "evil.example/ws",
        "wss://evil.example\xef\xbc\x9f" "good.example/ws",
        "wss://evil.example\xef\xbc\x83" "good.example/ws",
        "ftp://example.org/ws",
        "ws:///ws",  // no host
        "ws://example.org:0/ws",
        "ws://example.org:99999/ws",
        "ws://exa mple.org/ws",
        "ws://example.org/w\r\nX-Evil: 1",
        "wss://a\xe2\x80\x8d" "b.example/ws",  // a joiner outside its context
        "not a url",
    };
    for (const auto& url : urls) EXPECT_FALSE(ws_endpoint(url).has_value()) << url;
}

// The expected values follow 1000 ms doubled per attempt, capped at 60000, times 0.8 + 0.4 * r.
// Attempt 2 with r 0.25 gives 4000 * 0.9 = 3600. Attempt 6 would be 64000, so the cap applies and
// r 0 gives 48000. Attempts 31, 32 and the largest value check that the doubling does not
// overflow.
TEST(ReconnectDelay, FollowsBaseAndFactorOverAttemptsAndRandomValues) {
    // The largest double below 1, the top of a draw from [0, 1). Rounding to whole milliseconds
    // still brings it to the full 1200.
    const double below_one = std::nextafter(1.0, 0.0);
    struct Case {
        std::uint32_t attempt;
        double r;
        long long expected_ms;
    };
    const std::vector<Case> cases = {
        {0, 0.0, 800},
        {0, 0.5, 1000},
        {0, below_one, 1200},
        {1, 0.0, 1600},
        {1, below_one, 2400},
        {2, 0.25, 3600},
        {3, 0.5, 8000},
        {4, 0.5, 16000},
        {5, 0.5, 32000},
        {6, 0.0, 48000},
        {6, below_one, 72000},
        {6, 0.5, 60000},
        {16, 0.5, 60000},
        {17, 0.0, 48000},
        {31, 0.5, 60000},
        {32, 0.5, 60000},
        {std::numeric_limits<std::uint32_t>::max(), 0.5, 60000},
        // Nearest millisecond (999.4 and 999.6), halves away from zero (812.5 and 862.5
        // are exact in binary; half-to-even would give 812 and 862).
        {0, 0.4985, 999},
        {0, 0.499, 1000},
        {0, 0.03125, 813},
        {0, 0.15625, 863},
        // Out-of-range draws are clamped to [0, 1].
        {0, -3.0, 800},
        {0, 7.0, 1200},
        {0, std::numeric_limits<double>::quiet_NaN(), 800},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reconnect_delay(c.attempt, c.r).count(), c.expected_ms)
            << "attempt " << c.attempt << " r " << c.r;
    }
}

TEST(ReconnectDelay, StaysInsideTheWindowForAnyDraw) {
    // Windows from the first delay after a loss to the seventh and beyond.
    const std::vector<std::pair<long long, long long>> windows = {
        {800, 1200},    {1600, 2400},   {3200, 4800},   {6400, 9600},
        {12800, 19200}, {25600, 38400}, {48000, 72000}, {48000, 72000}};
    for (std::uint32_t attempt = 0; attempt < windows.size(); ++attempt) {
        for (int i = 0; i <= 1000; ++i) {
            // Steps of 0.001; the last would be exactly 1.0 and is lowered to the largest value
            // below it.
            const double r = std::min(i / 1000.0, std::nextafter(1.0, 0.0));
            const auto ms = reconnect_delay(attempt, r).count();
            // Both bounds are inclusive, since a delay can round to the edge: attempt 0 reaches
            // 800 and 1200.
            EXPECT_GE(ms, windows[attempt].first) << attempt << " " << r;
            EXPECT_LE(ms, windows[attempt].second) << attempt << " " << r;
        }
    }
}

}  // namespace
}  // namespace hw
