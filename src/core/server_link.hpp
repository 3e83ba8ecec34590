// How the core reaches its presence server: the REST calls of its background
// tasks and the WebSocket presence task. The real link uses the net module;
// tests may give one that they drive by hand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "model/api_error.hpp"
#include "model/json_value.hpp"
#include "model/replies.hpp"
#include "net/ws_task.hpp"

namespace hw {

// The REST client of the signed-in server, shared by the core with its tasks.
class ServerApi {
public:
    virtual ~ServerApi() = default;
    // GET /v1/graph.
    virtual boost::asio::awaitable<std::expected<Graph, ApiError>> graph() = 0;
    // PUT /v1/settings with the given object.
    virtual boost::asio::awaitable<std::expected<SettingsResp, ApiError>> update_settings(
        json::Value body) = 0;
};

class ServerLink {
public:
    virtual ~ServerLink() = default;
    virtual std::shared_ptr<ServerApi> make_api(const std::string& server,
                                                const std::string& token) = 0;
    virtual WsChannels start_ws(const std::string& url, const std::string& token,
                                WsConfig config) = 0;
};

// The net module's REST client and WebSocket task on `executor`. `tls_roots_pem`
// adds trusted roots beside the system's (a test server's own authority).
std::shared_ptr<ServerLink> real_server_link(boost::asio::any_io_executor executor,
                                             std::string tls_roots_pem = {});

// What a REST task of the core posts back, marked with the sign-in it belongs
// to so that a late result of an earlier session is dropped.
struct ApiTaskResult {
    struct Graph {
        std::expected<hw::Graph, ApiError> outcome;
    };
    struct Settings {
        std::expected<SettingsResp, ApiError> outcome;
    };

    std::variant<Graph, Settings> value;
    std::uint64_t session_generation = 0;
};

}  // namespace hw
