/*
 * Table-driven checks of the string helpers around REST requests and replies: screening header
 * values, decoding reply bytes to valid UTF-8, and trimming, encoding, parsing and
 * ASCII-converting URLs. The helpers are called directly, with no server or connection. The larger
 * tests walk a table of inputs and expected outputs and stream the row's name or input into the
 * failure message. No state is shared between tests, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_text.hpp"
#include "net/url.hpp"

namespace hw {
namespace {

TEST(RestHeaderValue, AcceptsVisibleAsciiSpaceAndTabOnly) {
    struct Case {
        const char* name;
        std::string value;
        bool ok;
    };
    // The NUL row passes its length, 10, because a std::string built from the bare literal would
    // stop at the NUL and hold "Bearer a", which is a valid value. The line feed row is the case
    // that matters most: let through, it would start a second header line in the request.
    const std::vector<Case> cases = {
        {"plain token", "Bearer abc.DEF-123_~+/=", true},
        {"tab inside", "Bearer a\tb", true},
        {"empty", "", true},
        {"line feed", "Bearer a\nX-Evil: 1", false},
        {"carriage return", "Bearer a\rb", false},
        {"NUL", std::string("Bearer a\0b", 10), false},
        {"DEL", "Bearer a\x7f", false},
        {"UTF-8 letter", "Bearer \xc3\xa9", false},
        {"other control", "Bearer \x01", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_header_value(c.value), c.ok) << c.name;
}

TEST(Utf8Lossy, ReplacesEachIllFormedSequence) {
    // U+FFFD, the replacement character, takes three bytes in UTF-8, so replacing a single bad
    // byte makes the text longer.
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The number of replacements follows how far a sequence was still valid. E2 82 is a good start
    // that was cut short, so it yields one. C0 can never lead, ED must not be followed by A0, nor
    // F4 by 90, so there each byte fails by itself: two, three and four replacements.
    const std::vector<Case> cases = {
        {"ascii", "abc", "abc"},
        {"valid multi-byte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"latin-1 byte", "caf\xe9", "caf" + fffd},
        {"lone continuation", "a\x80z", "a" + fffd + "z"},
        {"truncated at end", "a\xe2\x82", "a" + fffd},
        {"truncated before ascii", "\xe2\x82z", fffd + "z"},
        {"overlong", "\xc0\xaf", fffd + fffd},
        {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead", "\xff", fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.name;
}

TEST(Utf8Lossy, TextThatGrowsAsItIsDecodedIsWrittenIntoOneBlock) {
    // A reply may carry a token: a block the text outgrew would be freed holding a copy.
    const std::string token = "\"token\":\"a token long enough to live on the heap 0123456789\"";
    // The three inputs grow at different places: 1000 bad bytes before the token become 3000, 1000
    // stray continuation bytes do so after it, and a cut-off two-byte sequence between two tokens
    // becomes three bytes, a growth of just one.
    for (const std::string& bytes : {std::string(1000, '\xff') + token, token + std::string(1000, '\x80'),
                                     std::string(token + "\xe2\x82").append(token)}) {
        const std::string text = decode_utf8_lossy(bytes);
        EXPECT_NE(text.find(token), std::string::npos);
        // A string that grew while being written would normally end with spare capacity. Equality
        // is only telling because the token makes the text too long for the string's built-in
        // small buffer.
        EXPECT_EQ(text.capacity(), text.size()) << "the text was not sized before it was written";
    }
}


TEST(RestUrl, TrailingSlashesGoAndNothingElseChanges) {
    EXPECT_EQ(strip_trailing_slashes("https://h.example///"), "https://h.example");
    EXPECT_EQ(strip_trailing_slashes("https://h.example/base/"), "https://h.example/base");
    // Spaces are not trimmed, and the one at the end also means that the text does not end in a
    // slash.
    EXPECT_EQ(strip_trailing_slashes(" https://h.example "), " https://h.example ");
    EXPECT_EQ(strip_trailing_slashes("///"), "");
    EXPECT_EQ(strip_trailing_slashes(""), "");
}

TEST(RestUrl, PathSegmentsAreEncodedWhole) {
    struct Case {
        std::string value;
        std::string expected;
    };
    // A segment made only of dots is escaped, since "." and ".." as written would be taken as
    // steps in the path. Dots beside other characters stay: "../x" needs just its slash escaped to
    // remain one segment. Non-ASCII text is escaped byte by byte, so U+00E9 gives %C3%A9.
    const std::vector<Case> cases = {
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a/b", "a%2Fb"},
        {"?#% ", "%3F%23%25%20"},
        {"\u00e9", "%C3%A9"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "%2E%2E%2E"},
        {"a..b", "a..b"},
        {"../x", "..%2Fx"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.value), c.expected) << c.value;
}

TEST(RestUrl, ParsesOnlyAbsoluteHttpUrls) {
    struct Case {
        std::string url;
        bool ok;
        bool tls;
        std::string host;
        std::string port;
        std::string host_header;
        std::string target;
    };
    // A port missing from the URL comes out as 443 or 80 in port but is left out of host_header.
    // An IPv6 host loses its brackets in host and keeps them in host_header. The target drops the
    // fragment, becomes "/" when there is no path, and keeps %2F undecoded.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/v1/graph", true, false, "127.0.0.1", "8080", "127.0.0.1:8080",
         "/v1/graph"},
        {"https://h.example/v1/x?y=1#frag", true, true, "h.example", "443", "h.example",
         "/v1/x?y=1"},
        {"HTTPS://H.example/v1", true, true, "H.example", "443", "H.example", "/v1"},
        {"http://[::1]:81/v1/a%2Fb", true, false, "::1", "81", "[::1]:81", "/v1/a%2Fb"},
        {"http://h.example", true, false, "h.example", "80", "h.example", "/"},
        {"/v1/graph", false, false, "", "", "", ""},
        {"ftp://h.example/v1", false, false, "", "", "", ""},
        {"http:///v1", false, false, "", "", "", ""},
        {"http://h.example/a b", false, false, "", "", "", ""},
        {"not a url", false, false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_http_url(c.url);
        // Has to be an assertion that ends the test, because the checks below dereference the
        // result.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parsed->tls, c.tls) << c.url;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
        EXPECT_EQ(parsed->host_header, c.host_header) << c.url;
        EXPECT_EQ(parsed->target, c.target) << c.url;
    }
}

TEST(AsciiUrl, InternationalHostsAndNonAsciiBytesGetTheirRequestForm) {
    struct Case {
        const char* name;
        std::string url;
        std::string ascii;  // empty: refused
    };
    // Literals are split after an escape such as \xbc because a following "c" or "e" would be read
    // as another hex digit. The overlong label is exactly 63 bytes in UTF-8 (60 + 2 + 1); it is
    // its ASCII form that is too long, with "xn--", 61 plain letters and a hyphen making 66 before
    // the encoded part.
    const std::vector<Case> cases = {
        {"ASCII stays as written", "HTTPS://Example.org:8443/A%20b?q=1#f",
         "HTTPS://Example.org:8443/A%20b?q=1#f"},
        {"international host", "https://b\xc3\xbc" "cher.example", "https://xn--bcher-kva.example"},
        {"host mapped to lower case", "wss://B\xc3\x9c" "CHER.example:8443/ws",
         "wss://xn--bcher-kva.example:8443/ws"},
        {"ideographic full stop between labels", "https://b\xc3\xbc" "cher\xe3\x80\x82" "example",
         "https://xn--bcher-kva.example"},
        {"path, query and fragment encoded", "http://h/\xc3\xa9t\xc3\xa9?q=\xc3\xa4#\xc3\xb6",
         "http://h/%C3%A9t%C3%A9?q=%C3%A4#%C3%B6"},
        {"invalid UTF-8 in the path is still encoded", "http://h/a\xff", "http://h/a%FF"},
        {"user information encoded, host converted", "https://j\xc3\xb6@b\xc3\xbc" "cher.example/",
         "https://j%C3%B6@xn--bcher-kva.example/"},
        {"IPv6 literal left to the URL parser", "http://[::1]:8080/\xc3\xa9",
         "http://[::1]:8080/%C3%A9"},
        {"no authority: bytes encoded", "/v1/\xc3\xa9", "/v1/%C3%A9"},
        {"joiner outside its context", "https://a\xe2\x80\x8d" "b.example", ""},
        {"host not UTF-8", "https://b\xfc" "cher.example", ""},
        {"label over 63 bytes", "https://" + std::string(60, 'a') + "\xc3\xa9" "e.example", ""},
        // Characters whose compatibility forms are delimiters: each would move the request.
        {"full-width at sign", "https://good.example\xef\xbc\xa0" "evil.example", ""},
        {"small at sign", "https://good.example\xef\xb9\xab" "evil.example", ""},
        {"full-width slash", "https://evil.example\xef\xbc\x8f" "good.example", ""},
        {"full-width question mark", "https://evil.example\xef\xbc\x9f" "good.example", ""},
        {"full-width hash sign", "https://evil.example\xef\xbc\x83" "good.example", ""},
        {"full-width colon", "https://evil.example\xef\xbc\x9a" "8080", ""},
        {"full-width back slash", "https://evil.example\xef\xbc\xbc" "good.example", ""},
        {"account-of sign holding a slash", "https://\xe2\x84\x80" ".example", ""},
    };
    for (const auto& c : cases) {
        const auto ascii = ascii_url(c.url);
        if (c.ascii.empty()) {
            // The message is built only when the assertion fails, which is when a value exists, so
            // dereferencing it here is valid. The opposite branch reads error() on the same
            // grounds.
            ASSERT_FALSE(ascii.has_value()) << c.name << ": " << *ascii;
            // One message covers every refusal, whether the cause is bad UTF-8, a label's length
            // or a forbidden character.
            EXPECT_EQ(ascii.error(), "URL host is not a valid domain name") << c.name;
        } else {
            ASSERT_TRUE(ascii.has_value()) << c.name << ": " << ascii.error();
            EXPECT_EQ(*ascii, c.ascii) << c.name;
        }
    }
}

}  // namespace
}  // namespace hw
