#pragma once
// URL helpers of the REST client: the base URL's trailing slashes, path segments that can
// never leave their place, and the parts of an http(s) URL a request needs.

#include <expected>
#include <string>
#include <string_view>

namespace hw {

// Whether url begins with scheme_prefix (lower case, such as "https://"), the scheme's
// letters compared without regard to case.
bool starts_with_scheme(std::string_view url, std::string_view scheme_prefix);

// url without any trailing "/" (a text of slashes only becomes empty).
std::string strip_trailing_slashes(std::string_view url);

// value as exactly one path segment: every byte but ASCII letters, digits and - . _ ~
// becomes %XX (upper-case hex). A segment made only of dots is encoded whole ("." is
// "%2E", ".." is "%2E%2E") so that no value can climb the path.
std::string encode_path_segment(std::string_view value);

// url in the ASCII form a request needs: a host holding non-ASCII characters becomes its
// IDNA (UTS #46, non-transitional, STD3 rules) ASCII form, and every non-ASCII byte elsewhere becomes
// %XX. An ASCII url is returned as it is. A host that would convert to anything but
// letters, digits, "-" and "." (full-width "＠" becoming "@") is refused. The error says the host is not a valid domain
// name, never quoting it.
std::expected<std::string, std::string> ascii_url(std::string_view url);

struct HttpUrl {
    bool tls = false;          // https
    std::string host;          // for name resolution: no brackets around IPv6
    bool host_is_address = false;
    std::string port;          // given or the scheme's default
    std::string host_header;   // the URL's host and port as written
    std::string target;        // path (at least "/") and query, encoding kept
};

// An absolute http or https URL (scheme case-insensitive) with a host; a fragment is
// dropped. The error text names what is wrong, never quoting the URL.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

}  // namespace hw
