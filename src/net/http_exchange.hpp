#pragma once
// One HTTP/1.1 exchange over TCP or TLS under one deadline. Internal to net/: the REST
// client builds on it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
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

// Sends the call and reads the whole reply. Nothing is sent when the URL or a header
// value is unusable. tls (from tls_detail::make_client_context) is needed for https only. The error is a one-line text that
// never quotes the token. Runs on the caller's executor, which must be a strand or
// single-threaded.
boost::asio::awaitable<std::expected<HttpReply, std::string>> exchange(
    HttpCall call, std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace hw::http_detail
