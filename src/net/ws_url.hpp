#pragma once
// The presence WebSocket's address: derived from the server URL, then split into what a
// connection needs (host, port, target, TLS).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace hw {

// The server URL with every trailing "/" removed, "https://" turned into "wss://" (or
// "http://" into "ws://", either scheme in any case; other prefixes are kept as written)
// and "/ws" appended.
std::string ws_url(std::string_view server_url);

// Where one WebSocket connection goes.
struct WsEndpoint {
    bool tls = false;
    std::string host;              // name or address to resolve, without brackets
    std::string port;              // decimal, the scheme's default when the URL gives none
    std::string host_header;       // the Host header's value
    std::string target;            // path and query of the upgrade request
    bool host_is_address = false;  // an IP literal: no SNI, the certificate must name the address
};

// Splits a "ws://" or "wss://" URL (scheme in any case), taken in its ASCII form
// (ascii_url); anything else is unusable.
std::expected<WsEndpoint, std::string> ws_endpoint(std::string_view url);

}  // namespace hw
