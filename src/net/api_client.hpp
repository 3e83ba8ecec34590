#pragma once
// Module net: the presence server's REST client (this header), password hashing, the
// presence WebSocket task and URL helpers. It depends on model and async only.
//
// The REST client of one presence server: base URL, "/v1" paths, bearer token, JSON bodies
// with sorted keys, one deadline per request, replies read whole as UTF-8, error bodies
// mapped to ApiError. https always verifies the peer and its host name (with SNI) against
// the system trust store; redirects are never followed.
//
// Every call is a coroutine on the caller's executor; the client is immutable, cheap to
// copy (copies share one state) and may serve several calls at once. A call keeps what it
// needs alive, so the client itself may go away while a call runs.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/api_error.hpp"
#include "model/json_value.hpp"
#include "model/people.hpp"
#include "model/replies.hpp"
#include "model/state_view.hpp"

namespace boost::asio::ssl {
class context;
}

namespace hw {

enum class HttpMethod : std::uint8_t { get, post, put, delete_ };

struct ApiClientOptions {
    // The total time of every request: resolving, connecting, TLS, sending, the reply's
    // head and its whole body.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // The health check's own total time, replacing (not added to) the one above.
    std::chrono::milliseconds health_timeout = std::chrono::seconds(5);
    // PEM roots trusted beside the system store (a test server's own authority); peer and
    // host name are verified either way.
    std::string extra_trusted_roots_pem;
};

class ApiClient {
public:
    template <class T>
    using Result = boost::asio::awaitable<std::expected<T, ApiError>>;
    using Duration = std::chrono::milliseconds;

    // Every trailing "/" of base_url is removed; nothing else is checked here (an unusable
    // URL fails each call with ApiError::Network before anything is sent).
    ApiClient(std::string_view base_url, std::optional<std::string> token,
              ApiClientOptions options = {});

    const std::string& base_url() const;
    const std::optional<std::string>& token() const;

    // The one request routine: method on base URL + "/v1" + path, the body (keys sorted)
    // when given, the timeout replacing the client's when given. The parsed 2xx body is the
    // result: JSON null when empty or only Unicode white space.
    Result<json::Value> request(HttpMethod method, std::string path,
                                std::optional<json::Value> body = std::nullopt,
                                std::optional<Duration> timeout = std::nullopt) const;
    // The same, read into a reply record ("bad response: " and the reader's text when the
    // value does not fit).
    template <class T>
    Result<T> request_typed(HttpMethod method, std::string path,
                            std::optional<json::Value> body = std::nullopt,
                            std::optional<Duration> timeout = std::nullopt) const;
    // The same, the value dropped: an empty or any valid JSON 2xx body succeeds.
    Result<void> request_ignored(HttpMethod method, std::string path,
                                 std::optional<json::Value> body = std::nullopt,
                                 std::optional<Duration> timeout = std::nullopt) const;

    // POST with a body and a typed reply (AuthResp, TokenResp, RecoveryCodeResp).
    template <class T>
    Result<T> post_auth(std::string path, json::Value body) const {
        return request_typed<T>(HttpMethod::post, std::move(path), std::move(body));
    }
    // PUT /settings with the given object.
    Result<SettingsResp> update_settings(json::Value settings) const;

    // The endpoints. Ids are sent percent-encoded as one path segment each.
    Result<json::Value> health() const;  // GET /health, health_timeout
    Result<AuthResp> signup(std::string username, std::string password_hash) const;
    Result<AuthResp> login(std::string username, std::string password_hash) const;
    Result<AuthResp> recover(std::string username, std::string recovery_code,
                             std::string new_password_hash) const;
    Result<void> logout() const;
    Result<TokenResp> change_password(std::string old_hash, std::string new_hash) const;
    Result<RecoveryCodeResp> regen_recovery_code(std::string password_hash) const;
    Result<void> delete_account(std::string password_hash) const;
    Result<Graph> graph() const;
    Result<json::Value> send_friend_request(std::string username) const;
    Result<void> accept_request(std::string_view id) const;
    Result<void> decline_request(std::string_view id) const;
    Result<void> remove_friend(std::string_view user_id) const;
    Result<void> block_user(std::string user_id) const;
    Result<void> unblock_user(std::string_view user_id) const;
    Result<void> set_visibility(std::string_view user_id, Visibility level) const;

    struct State;

private:
    std::shared_ptr<const State> state_;
};

// The ApiError::Http of a reply outside 2xx: the Envelope's code and message read straight
// from the body text, else "http_<status>" with "Server returned HTTP <status>".
ApiError error_from_body(std::uint16_t status, std::string_view body);

// What a failed server call shows the page: a network error as "network" / "Can't reach
// the server" (its text dropped), an HTTP error as its own code and message, a reply over
// the client's limit as "bad_response" / "The server's reply was too large".
CmdError from_api_error(const ApiError& error);

// ---- implementation of the templates ----

namespace api_detail {
ApiError bad_response(const std::string& reader_error);
}

template <class T>
ApiClient::Result<T> ApiClient::request_typed(HttpMethod method, std::string path,
                                              std::optional<json::Value> body,
                                              std::optional<Duration> timeout) const {
    // Started here, so the call does not depend on this client staying alive.
    auto raw = request(method, std::move(path), std::move(body), timeout);
    return [](boost::asio::awaitable<std::expected<json::Value, ApiError>> pending)
               -> Result<T> {
        auto value = co_await std::move(pending);
        if (!value) co_return std::unexpected(std::move(value.error()));
        auto record = from_value<T>(*value);
        if (!record) co_return std::unexpected(api_detail::bad_response(record.error()));
        co_return std::move(*record);
    }(std::move(raw));
}

}  // namespace hw
