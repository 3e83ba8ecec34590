#include "net/ws_url.hpp"

#include "net/http_text.hpp"
#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace hw {

std::string ws_url(std::string_view server_url) {
    while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
    std::string out;
    if (starts_with_scheme(server_url, "https://")) {
        out = "wss://";
        out += server_url.substr(8);
    } else if (starts_with_scheme(server_url, "http://")) {
        out = "ws://";
        out += server_url.substr(7);
    } else {
        out = server_url;
    }
    out += "/ws";
    return out;
}

std::expected<WsEndpoint, std::string> ws_endpoint(std::string_view url) {
    const auto ascii = ascii_url(url);
    if (!ascii) return std::unexpected(ascii.error());
    auto parsed = boost::urls::parse_uri(*ascii);
    if (!parsed) return std::unexpected("not a URL: " + parsed.error().message());
    const boost::urls::url_view& u = *parsed;

    WsEndpoint ep;
    switch (u.scheme_id()) {
        case boost::urls::scheme::ws:
            ep.tls = false;
            break;
        case boost::urls::scheme::wss:
            ep.tls = true;
            break;
        default:
            return std::unexpected(std::string("not a WebSocket URL"));
    }

    using boost::urls::host_type;
    switch (u.host_type()) {
        case host_type::name:
        case host_type::ipv4:
        case host_type::ipv6:
            break;
        default:
            return std::unexpected(std::string("unusable host"));
    }
    ep.host = u.host_address();  // decoded, IPv6 without brackets
    if (ep.host.empty()) return std::unexpected(std::string("no host"));
    ep.host_is_address = u.host_type() != host_type::name;

    const bool explicit_port = u.has_port() && !u.port().empty();  // "host:" means the default
    if (explicit_port) {
        unsigned long number = 0;
        for (char c : u.port()) {  // port_number() wraps above 65535
            number = number * 10 + static_cast<unsigned long>(c - '0');
            if (number > 65535) return std::unexpected(std::string("bad port"));
        }
        if (number == 0) return std::unexpected(std::string("bad port"));
        ep.port = std::to_string(number);
    } else {
        ep.port = ep.tls ? "443" : "80";
    }
    ep.host_header = std::string(u.encoded_host());
    if (explicit_port) ep.host_header += ":" + ep.port;

    ep.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    if (u.has_query()) {
        ep.target += '?';
        ep.target += u.encoded_query();
    }
    if (!is_header_value(ep.host_header) || !is_header_value(ep.target)) {
        return std::unexpected(std::string("bytes not allowed in a request"));
    }
    return ep;
}

}  // namespace hw
