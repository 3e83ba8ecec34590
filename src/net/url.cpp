#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace hw {

std::string strip_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::string encode_path_segment(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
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
    if (u.has_query()) {
        const auto query = u.encoded_query();
        out.target += '?';
        out.target.append(query.data(), query.size());
    }
    return out;
}

}  // namespace hw
