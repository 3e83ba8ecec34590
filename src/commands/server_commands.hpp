#pragma once
// The eighteen commands that call the presence server. Each runs as a task on the
// runtime's workers and makes at most one REST call.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "model/people.hpp"
#include "model/replies.hpp"
#include "model/state_view.hpp"
#include "store/session.hpp"

namespace hw {

template <class T>
using CommandTask = boost::asio::awaitable<std::expected<T, CmdError>>;

// Sign-in.
CommandTask<void> check_server(CommandContext& ctx, std::string url);
CommandTask<RecoveryCodeReply> sign_up(CommandContext& ctx, std::string server,
                                       std::string username, std::string password);
CommandTask<void> log_in(CommandContext& ctx, std::string server, std::string username,
                         std::string password);
CommandTask<RecoveryCodeReply> recover(CommandContext& ctx, std::string server,
                                       std::string username, std::string recovery_code,
                                       std::string new_password);
// Stores the session (token in the vault), makes its server the settings' serverUrl, then
// posts CoreCommand::Settings and CoreCommand::SignIn.
std::expected<Session, CmdError> complete_sign_in(CommandContext& ctx, std::string_view server,
                                                  const AuthResp& reply);
// hash_password on the pool for blocking work; the calling task waits without holding its
// worker. "internal" with "Hashing failed: " when the job does not end normally.
CommandTask<std::string> hash_password_async(CommandContext& ctx, std::string username,
                                             std::string password);

// Account.
CommandTask<void> log_out(CommandContext& ctx);
CommandTask<void> change_password(CommandContext& ctx, std::string old_password,
                                  std::string new_password);
CommandTask<RecoveryCodeReply> regen_recovery_code(CommandContext& ctx, std::string password);
CommandTask<void> delete_account(CommandContext& ctx, std::string password);

// Friends and privacy.
CommandTask<RequestStatusReply> send_friend_request(CommandContext& ctx, std::string username);
CommandTask<void> accept_request(CommandContext& ctx, std::string id);
CommandTask<void> decline_request(CommandContext& ctx, std::string id);
CommandTask<void> remove_friend(CommandContext& ctx, std::string user_id);
CommandTask<void> block_user(CommandContext& ctx, std::string user_id);
CommandTask<void> unblock_user(CommandContext& ctx, std::string user_id);
CommandTask<void> set_visibility(CommandContext& ctx, std::string user_id, Visibility level);
CommandTask<void> set_invisible(CommandContext& ctx, bool on);
CommandTask<void> set_default_visibility(CommandContext& ctx, Visibility level);
CommandTask<void> set_display_name(CommandContext& ctx, std::string name);

}  // namespace hw
