#pragma once
// One HTTP/1.1 exchange over TCP or TLS under one deadline. Internal to net/: the REST
// client builds on it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace hw::http_detail {

struct HttpCall {
    std::string method;                    // "GET", "POST", "PUT", "DELETE"
    std::string url;                       // absolute http(s) URL
    std::string authorization;             // header value; empty: no header
    std::optional<std::string> json_body;  // sent with Content-Type application/json
    std::chrono::milliseconds timeout{0};  // for everything from resolving to the body's end
};

struct HttpReply {
    unsigned status = 0;
    std::string body;  // raw bytes
};

// Far more than any reply of the presence server needs (a 10,000-friend graph or
// snapshot is a few MiB); a larger head or body fails the call before it can hold much
// memory.
inline constexpr std::uint32_t reply_header_limit = 64 * 1024;
inline constexpr std::uint64_t reply_body_limit = 16 * 1024 * 1024;

struct HttpFailure {
    std::string text;           // one line, never quoting the token
    std::uint64_t too_large = 0;  // the limit the reply's head or body went over, if any
};

// Sends the call and reads the whole reply. Nothing is sent when the URL or a header
// value is unusable. tls (from tls_detail::make_client_context) is needed for https only.
// Runs on the caller's executor, which must be a strand or single-threaded.
boost::asio::awaitable<std::expected<HttpReply, HttpFailure>> exchange(
    HttpCall call, std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace hw::http_detail
