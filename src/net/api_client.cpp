#include "net/api_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "store/text.hpp"
#include "model/record.hpp"
#include "net/client_tls.hpp"
#include "net/http_exchange.hpp"
#include "net/http_text.hpp"
#include "net/url.hpp"
#include "store/secret_memory.hpp"

namespace hw {

namespace asio = boost::asio;

struct ApiClient::State {
    std::string base_url;
    std::optional<std::string> token;
    ApiClientOptions options;
    std::shared_ptr<asio::ssl::context> tls;  // for an https base URL
    std::string tls_error;                    // why tls could not be built

    ~State() {
        if (token) wipe_secret(*token);
    }
};

namespace api_detail {
ApiError bad_response(const std::string& reader_error) {
    return ApiError{ApiError::Network{"bad response: " + reader_error}};
}
}  // namespace api_detail

namespace {

const char* method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::get: return "GET";
        case HttpMethod::post: return "POST";
        case HttpMethod::put: return "PUT";
        case HttpMethod::delete_: return "DELETE";
    }
    return "GET";
}

ApiError network(std::string text) { return ApiError{ApiError::Network{std::move(text)}}; }

json::Value object(json::Object members) { return json::Value(std::move(members)); }

asio::awaitable<std::expected<json::Value, ApiError>> run_request(
    std::shared_ptr<const ApiClient::State> state, HttpMethod method, std::string path,
    std::optional<json::Value> body, std::optional<std::chrono::milliseconds> timeout) {
    if (!state->tls_error.empty()) co_return std::unexpected(network(state->tls_error));
    http_detail::HttpCall call;
    call.method = method_name(method);
    call.url = state->base_url + "/v1" + path;
    if (state->token) call.authorization = "Bearer " + *state->token;
    if (body) call.json_body = json::write_compact_once(json::sorted_deep(std::move(*body)));
    call.timeout = timeout.value_or(state->options.timeout);

    // Each request gets its own strand: its timer and I/O never run at the same time.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto [failure, reply] =
        co_await asio::co_spawn(strand, http_detail::exchange(std::move(call), state->tls),
                                asio::as_tuple(asio::use_awaitable));
    if (failure) co_return std::unexpected(network("the request could not be carried out"));
    if (!reply) {
        if (const std::uint64_t limit = reply.error().too_large) {
            co_return std::unexpected(ApiError{ApiError::TooLarge{limit}});
        }
        co_return std::unexpected(network(std::move(reply.error().text)));
    }

    // The reply may bring a new token: no copy of it goes back to the heap unwiped.
    SecretWipe wipe_raw(reply->body);
    std::string text = decode_utf8_lossy(reply->body);
    SecretWipe wipe_text(text);
    if (reply->status < 200 || reply->status > 299) {
        co_return std::unexpected(error_from_body(static_cast<std::uint16_t>(reply->status), text));
    }
    if (text::trim(text).empty()) co_return json::Value(nullptr);
    auto parsed = json::parse(text);
    if (!parsed) co_return std::unexpected(api_detail::bad_response(parsed.error()));
    co_return std::move(*parsed);
}

}  // namespace

ApiClient::ApiClient(std::string_view base_url, std::optional<std::string> token,
                     ApiClientOptions options) {
    auto state = std::make_shared<State>();
    state->base_url = strip_trailing_slashes(base_url);
    state->token = std::move(token);
    state->options = std::move(options);
    if (starts_with_scheme(state->base_url, "https:")) {
        auto tls = tls_detail::make_client_context(state->options.extra_trusted_roots_pem);
        if (tls) {
            state->tls = std::move(*tls);
        } else {
            state->tls_error = std::move(tls.error());
        }
    }
    state_ = std::move(state);
}

const std::string& ApiClient::base_url() const { return state_->base_url; }
const std::optional<std::string>& ApiClient::token() const { return state_->token; }

ApiClient::Result<json::Value> ApiClient::request(HttpMethod method, std::string path,
                                                  std::optional<json::Value> body,
                                                  std::optional<Duration> timeout) const {
    return run_request(state_, method, std::move(path), std::move(body), timeout);
}

ApiClient::Result<void> ApiClient::request_ignored(HttpMethod method, std::string path,
                                                   std::optional<json::Value> body,
                                                   std::optional<Duration> timeout) const {
    auto raw = request(method, std::move(path), std::move(body), timeout);
    return [](asio::awaitable<std::expected<json::Value, ApiError>> pending) -> Result<void> {
        auto value = co_await std::move(pending);
        if (!value) co_return std::unexpected(std::move(value.error()));
        co_return std::expected<void, ApiError>{};
    }(std::move(raw));
}

ApiClient::Result<SettingsResp> ApiClient::update_settings(json::Value settings) const {
    return request_typed<SettingsResp>(HttpMethod::put, "/settings", std::move(settings));
}

ApiClient::Result<json::Value> ApiClient::health() const {
    return request(HttpMethod::get, "/health", std::nullopt, state_->options.health_timeout);
}

ApiClient::Result<AuthResp> ApiClient::signup(std::string username,
                                              std::string password_hash) const {
    return post_auth<AuthResp>("/signup", object({{"username", std::move(username)},
                                                  {"passwordHash", std::move(password_hash)}}));
}

ApiClient::Result<AuthResp> ApiClient::login(std::string username,
                                             std::string password_hash) const {
    return post_auth<AuthResp>("/login", object({{"username", std::move(username)},
                                                 {"passwordHash", std::move(password_hash)},
                                                 {"deviceName", "Hearthwick"}}));
}

ApiClient::Result<AuthResp> ApiClient::recover(std::string username, std::string recovery_code,
                                               std::string new_password_hash) const {
    return post_auth<AuthResp>("/recover",
                               object({{"username", std::move(username)},
                                       {"recoveryCode", std::move(recovery_code)},
                                       {"newPasswordHash", std::move(new_password_hash)}}));
}

ApiClient::Result<void> ApiClient::logout() const {
    return request_ignored(HttpMethod::post, "/logout");
}

ApiClient::Result<TokenResp> ApiClient::change_password(std::string old_hash,
                                                        std::string new_hash) const {
    return post_auth<TokenResp>("/password", object({{"oldHash", std::move(old_hash)},
                                                     {"newHash", std::move(new_hash)}}));
}

ApiClient::Result<RecoveryCodeResp> ApiClient::regen_recovery_code(
    std::string password_hash) const {
    return post_auth<RecoveryCodeResp>("/recovery-code",
                                       object({{"passwordHash", std::move(password_hash)}}));
}

ApiClient::Result<void> ApiClient::delete_account(std::string password_hash) const {
    return request_ignored(HttpMethod::delete_, "/me",
                           object({{"passwordHash", std::move(password_hash)}}));
}

ApiClient::Result<Graph> ApiClient::graph() const {
    return request_typed<Graph>(HttpMethod::get, "/graph");
}

ApiClient::Result<json::Value> ApiClient::send_friend_request(std::string username) const {
    return request(HttpMethod::post, "/friends/requests",
                   object({{"username", std::move(username)}}));
}

ApiClient::Result<void> ApiClient::accept_request(std::string_view id) const {
    return request_ignored(HttpMethod::post,
                           "/friends/requests/" + encode_path_segment(id) + "/accept");
}

ApiClient::Result<void> ApiClient::decline_request(std::string_view id) const {
    return request_ignored(HttpMethod::post,
                           "/friends/requests/" + encode_path_segment(id) + "/decline");
}

ApiClient::Result<void> ApiClient::remove_friend(std::string_view user_id) const {
    return request_ignored(HttpMethod::delete_, "/friends/" + encode_path_segment(user_id));
}

ApiClient::Result<void> ApiClient::block_user(std::string user_id) const {
    return request_ignored(HttpMethod::post, "/blocks", object({{"userId", std::move(user_id)}}));
}

ApiClient::Result<void> ApiClient::unblock_user(std::string_view user_id) const {
    return request_ignored(HttpMethod::delete_, "/blocks/" + encode_path_segment(user_id));
}

ApiClient::Result<void> ApiClient::set_visibility(std::string_view user_id,
                                                  Visibility level) const {
    return request_ignored(HttpMethod::put, "/visibility/" + encode_path_segment(user_id),
                           object({{"level", std::string(enum_name(level))}}));
}

ApiError error_from_body(std::uint16_t status, std::string_view body) {
    if (auto envelope = read_json<Envelope>(body)) {
        return ApiError{ApiError::Http{status, std::move(envelope->error.code),
                                       std::move(envelope->error.message)}};
    }
    const std::string number = std::to_string(status);
    return ApiError{ApiError::Http{status, "http_" + number, "Server returned HTTP " + number}};
}

CmdError from_api_error(const ApiError& error) {
    if (const auto* http = std::get_if<ApiError::Http>(&error.error)) {
        return CmdError{http->code, http->message};
    }
    if (std::holds_alternative<ApiError::TooLarge>(error.error)) {
        return CmdError{"bad_response", "The server's reply was too large"};
    }
    return CmdError{"network", "Can't reach the server"};
}

}  // namespace hw
