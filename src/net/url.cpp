/*
 * Turns user-supplied text into URL parts that a request can use. ascii_url rewrites a URL holding
 * non-ASCII characters piece by piece: the host goes through ICU's IDNA conversion, the rest is
 * percent-encoded byte by byte. parse_http_url then splits an ASCII URL into the fields of
 * HttpUrl, while encode_path_segment and strip_trailing_slashes help to build one. The functions
 * share no state but the ICU instance, which is opened on first use. Failures come back as error
 * texts that do not quote the input.
 */
#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace hw {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_ascii(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
    // and pass as below 0x80.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Works on bytes, not characters: "é" (C3 A9) becomes "%C3%A9". ASCII passes through unchanged,
// "%" included, so escapes already in the text are not encoded twice.
std::string encode_non_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
    }
    return out;
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// The processing browsers use for host names, with the STD3 rules: without them full-width
// "＠", "／", "？" or "＃" map to their ASCII twins and move the request to another host.
// One instance serves every thread.
const UIDNA* uts46() {
    // Initialised once, on the first call. A failed opening is remembered as null, and ascii_host
    // then refuses every host it is given.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

std::expected<std::string, std::string> ascii_host(std::string_view host) {
    const std::string refused = "URL host is not a valid domain name";
    const UIDNA* idna = uts46();
    // The length limit also keeps the casts to int32_t below in range.
    if (idna == nullptr || host.size() > 1024) return std::unexpected(refused);
    // Should the result still not fit, ICU reports an overflow as a failure status, so the host is
    // refused and never cut short.
    std::string out(host.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, host.data(), static_cast<std::int32_t>(host.size()), out.data(),
        static_cast<std::int32_t>(out.size()), &info, &status);
    // ICU reports faults in the name itself through info.errors while status still says success,
    // so both need checking.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::unexpected(refused);
    out.resize(static_cast<std::size_t>(length));
    // Whatever the conversion allowed, a host that now holds a delimiter would be split
    // differently from what the user read: only letters, digits, "-" and "." may come out.
    const bool plain = std::all_of(out.begin(), out.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
    if (!plain) return std::unexpected(refused);
    return out;
}

}  // namespace

// Only url's letters are folded to lower case, so a prefix holding capitals could never match.
bool starts_with_scheme(std::string_view url, std::string_view scheme_prefix) {
    if (url.size() < scheme_prefix.size()) return false;
    for (std::size_t i = 0; i < scheme_prefix.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme_prefix[i]) return false;
    }
    return true;
}

std::string strip_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::expected<std::string, std::string> ascii_url(std::string_view url) {
    if (is_ascii(url)) return std::string(url);
    std::string out;
    std::size_t rest = 0;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && is_scheme(url.substr(0, colon)) &&
        url.substr(colon + 1, 2) == "//") {
        rest = url.find_first_of("/?#", colon + 3);
        if (rest == std::string_view::npos) rest = url.size();
        std::string_view authority = url.substr(colon + 3, rest - colon - 3);
        out.append(url.substr(0, colon + 3));
        // The last "@" ends the user information. It is split off first so that a ":" between user
        // and password is not taken for the port's.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            out += encode_non_ascii(authority.substr(0, at + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        if (!host.starts_with('[')) {  // an IP literal has no other form; its parser judges it
            if (const auto c = host.rfind(':'); c != std::string_view::npos) {
                // The port keeps its leading ":", so it can be appended as it is, and an absent
                // port adds nothing.
                port = host.substr(c);
                host = host.substr(0, c);
            }
        }
        if (is_ascii(host)) {
            out.append(host);
        } else {
            auto converted = ascii_host(host);
            if (!converted) return std::unexpected(converted.error());
            out += *converted;
        }
        out += encode_non_ascii(port);
    }
    out += encode_non_ascii(url.substr(rest));
    return out;
}

std::string encode_path_segment(std::string_view value) {
    const auto& hex = hex_digits;
    // Dots are escaped only when nothing else is in the value: "a.b" stays as it is, while ".."
    // becomes "%2E%2E". An empty value gives an empty segment.
    const bool only_dots = !value.empty() && value.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                                (c == '.' && !only_dots);
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::expected<HttpUrl, std::string> parse_http_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::unexpected("invalid URL: " + parsed.error().message());
    const boost::urls::url_view& u = *parsed;
    HttpUrl out;
    switch (u.scheme_id()) {
        case boost::urls::scheme::http: out.tls = false; break;
        case boost::urls::scheme::https: out.tls = true; break;
        default: return std::unexpected("URL scheme is not http or https");
    }
    switch (u.host_type()) {
        case boost::urls::host_type::name:
            out.host = u.host_name();
            break;
        case boost::urls::host_type::ipv4:
        case boost::urls::host_type::ipv6:
            out.host = u.host_address();
            out.host_is_address = true;
            break;
        default: return std::unexpected("URL has no usable host");
    }
    if (out.host.empty()) return std::unexpected("URL has no host");
    out.port = u.has_port() && !u.port().empty() ? std::string(u.port())
                                                  : std::string(out.tls ? "443" : "80");
    out.host_header = u.encoded_host_and_port();
    out.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    // Testing for the query's presence rather than its length keeps a bare trailing "?".
    if (u.has_query()) {
        const auto query = u.encoded_query();
        out.target += '?';
        out.target.append(query.data(), query.size());
    }
    return out;
}

}  // namespace hw
