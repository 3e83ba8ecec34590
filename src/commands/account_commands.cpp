// log_out, change_password, regen_recovery_code, delete_account: the signed-in account.
#include "commands/display_name.hpp"
#include "commands/rest.hpp"
#include "commands/server_commands.hpp"
#include "commands/shared_steps.hpp"
#include "store/secret_memory.hpp"

namespace hw {

CommandTask<void> log_out(CommandContext& ctx) {
    if (auto session = require_session(ctx)) {
        // Best effort: whatever the server says, the program signs out.
        auto client = make_client(ctx, session->server, session->token);
        (void)co_await client.logout();
    }
    send_core_command(ctx, CoreCommand{CoreCommand::SignOut{}});
    co_return std::expected<void, CmdError>{};
}

CommandTask<void> change_password(CommandContext& ctx, std::string old_password,
                                  std::string new_password) {
    SecretWipe wipe_old(old_password);
    SecretWipe wipe_new(new_password);
    if (auto checked = check_new_password(new_password); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto session = require_session(ctx);
    if (!session) co_return std::unexpected(std::move(session.error()));

    // One after the other: each hash takes 64 MiB.
    auto old_hash = co_await hash_password_async(ctx, session->username, old_password);
    if (!old_hash) co_return std::unexpected(std::move(old_hash.error()));
    SecretWipe wipe_old_hash(*old_hash);
    auto new_hash = co_await hash_password_async(ctx, session->username, new_password);
    if (!new_hash) co_return std::unexpected(std::move(new_hash.error()));
    SecretWipe wipe_new_hash(*new_hash);

    auto client = make_client(ctx, session->server, session->token);
    auto reply = co_await client.change_password(*old_hash, *new_hash);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));

    Session renewed = *session;
    renewed.token = reply->token;
    std::optional<CmdError> not_stored;
    if (auto dir = settings_dir(ctx); !dir) {
        not_stored = std::move(dir.error());
    } else if (auto saved = save_session(*ctx.vault, *dir, renewed); !saved) {
        not_stored = storage_error(saved.error());
    }
    // The server has replaced the token: the running engine must use the new one even when
    // it could not be stored, or it would keep a token that no longer works.
    send_core_command(ctx, CoreCommand{CoreCommand::SignIn{std::move(renewed)}});
    if (not_stored) co_return std::unexpected(std::move(*not_stored));
    co_return std::expected<void, CmdError>{};
}

CommandTask<RecoveryCodeReply> regen_recovery_code(CommandContext& ctx, std::string password) {
    SecretWipe wipe_password(password);
    auto session = require_session(ctx);
    if (!session) co_return std::unexpected(std::move(session.error()));
    auto hash = co_await hash_password_async(ctx, session->username, password);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    SecretWipe wipe_hash(*hash);

    auto client = make_client(ctx, session->server, session->token);
    auto reply = co_await client.regen_recovery_code(*hash);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));
    co_return RecoveryCodeReply{reply->recoveryCode};
}

CommandTask<void> delete_account(CommandContext& ctx, std::string password) {
    SecretWipe wipe_password(password);
    auto session = require_session(ctx);
    if (!session) co_return std::unexpected(std::move(session.error()));
    auto hash = co_await hash_password_async(ctx, session->username, password);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    SecretWipe wipe_hash(*hash);

    auto client = make_client(ctx, session->server, session->token);
    auto reply = co_await client.delete_account(*hash);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));
    send_core_command(ctx, CoreCommand{CoreCommand::SignOut{}});
    co_return std::expected<void, CmdError>{};
}

}  // namespace hw
