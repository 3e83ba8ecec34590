// The ten friend and privacy commands: one REST call each on the stored session, then
// CoreCommand::Refresh after a success and only then. Nothing is written locally.
#include "commands/display_name.hpp"
#include "commands/rest.hpp"
#include "commands/server_commands.hpp"
#include "commands/shared_steps.hpp"
#include "model/json_write.hpp"
#include "store/text.hpp"

namespace hw {

namespace {

template <class Call>
using CallResult = typename std::invoke_result_t<Call&, ApiClient&>::value_type;

// Session, client, the call, and the refresh after a success. The call's value is handed
// back for the one command that reads it.
template <class Call>
auto call_then_refresh(CommandContext& ctx, Call call)
    -> CommandTask<typename CallResult<Call>::value_type> {
    auto session = require_session(ctx);
    if (!session) co_return std::unexpected(std::move(session.error()));
    auto client = make_client(ctx, session->server, session->token);
    auto reply = co_await call(client);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));
    send_core_command(ctx, CoreCommand{CoreCommand::Refresh{}});
    if constexpr (std::is_void_v<typename CallResult<Call>::value_type>) {
        co_return std::expected<void, CmdError>{};
    } else {
        co_return std::move(*reply);
    }
}

// Drops the value of a successful call.
template <class T>
std::expected<void, CmdError> as_unit(const std::expected<T, CmdError>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

json::Value settings_body(std::string_view key, json::Value value) {
    json::Object members;
    members.emplace_back(std::string(key), std::move(value));
    return json::sorted_object(std::move(members));
}

CommandTask<void> update_settings(CommandContext& ctx, json::Value body) {
    // The reply must read as settings; it is then dropped: the refreshed graph brings it.
    // The body stays in this frame: the call takes its own copy.
    auto result = co_await call_then_refresh(
        ctx, [&body](ApiClient& client) { return client.update_settings(body); });
    co_return as_unit(result);
}

}  // namespace

CommandTask<RequestStatusReply> send_friend_request(CommandContext& ctx, std::string username) {
    // Only blanks around the name go; the server decides about the rest, the empty name too.
    const std::string trimmed(text::trim(username));
    auto reply = co_await call_then_refresh(
        ctx, [&trimmed](ApiClient& client) { return client.send_friend_request(trimmed); });
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Any status text the server gives is passed on; without one the request counts as sent.
    const json::Value* status = reply->find("status");
    if (status && status->is_string()) co_return RequestStatusReply{status->as_string()};
    co_return RequestStatusReply{"sent"};
}

CommandTask<void> accept_request(CommandContext& ctx, std::string id) {
    co_return co_await call_then_refresh(
        ctx, [&id](ApiClient& client) { return client.accept_request(id); });
}

CommandTask<void> decline_request(CommandContext& ctx, std::string id) {
    co_return co_await call_then_refresh(
        ctx, [&id](ApiClient& client) { return client.decline_request(id); });
}

CommandTask<void> remove_friend(CommandContext& ctx, std::string user_id) {
    co_return co_await call_then_refresh(
        ctx, [&user_id](ApiClient& client) { return client.remove_friend(user_id); });
}

CommandTask<void> block_user(CommandContext& ctx, std::string user_id) {
    co_return co_await call_then_refresh(
        ctx, [&user_id](ApiClient& client) { return client.block_user(user_id); });
}

CommandTask<void> unblock_user(CommandContext& ctx, std::string user_id) {
    co_return co_await call_then_refresh(
        ctx, [&user_id](ApiClient& client) { return client.unblock_user(user_id); });
}

CommandTask<void> set_visibility(CommandContext& ctx, std::string user_id, Visibility level) {
    co_return co_await call_then_refresh(ctx, [&user_id, level](ApiClient& client) {
        return client.set_visibility(user_id, level);
    });
}

CommandTask<void> set_invisible(CommandContext& ctx, bool on) {
    co_return co_await update_settings(ctx, settings_body("invisible", json::Value(on)));
}

CommandTask<void> set_default_visibility(CommandContext& ctx, Visibility level) {
    co_return co_await update_settings(ctx, settings_body("defaultVisibility", to_value(level)));
}

CommandTask<void> set_display_name(CommandContext& ctx, std::string name) {
    // Checked before the session is looked at: a bad name is the answer even when signed out.
    auto cleaned = validate_display_name(name);
    if (!cleaned) co_return std::unexpected(std::move(cleaned.error()));
    co_return co_await update_settings(ctx, settings_body("displayName", json::Value(*cleaned)));
}

}  // namespace hw
