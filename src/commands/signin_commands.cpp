// check_server, sign_up, log_in, recover, and the sign-in completion and password hashing
// they share with the account commands.
#include "commands/display_name.hpp"
#include "commands/rest.hpp"
#include "commands/server_commands.hpp"
#include "commands/shared_steps.hpp"
#include "store/secret_memory.hpp"
#include "net/password_hash.hpp"
#include "store/settings.hpp"
#include "store/text.hpp"

namespace hw {

namespace {

CmdError missing_recovery_code() {
    return CmdError{"bad_response", "The server did not return a recovery code"};
}

// The server text a session keeps: trimmed, then every trailing "/" removed.
std::string session_server(std::string_view server) {
    std::string_view text = text::trim(server);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

CommandTask<std::string> hash_password_async(CommandContext& ctx, std::string username,
                                             std::string password) {
    SecretWipe wipe_password(password);
    // The job gets its own copies; this task waits without holding its worker.
    auto hash = co_await hash_password_async(ctx.runtime.blocking, std::move(username),
                                             std::move(password));
    if (!hash) co_return std::unexpected(CmdError{"internal", "Hashing failed: " + hash.error()});
    co_return std::move(*hash);
}

std::expected<Session, CmdError> complete_sign_in(CommandContext& ctx, std::string_view server,
                                                  const AuthResp& reply) {
    auto dir = settings_dir(ctx);
    if (!dir) return std::unexpected(std::move(dir.error()));

    Session session{session_server(server), reply.user.username, reply.user.id, reply.token};
    if (auto saved = save_session(*ctx.vault, *dir, session); !saved) {
        return std::unexpected(storage_error(saved.error()));
    }

    LocalSettings settings = load_settings(*dir);
    LocalSettingsPatch patch;
    patch.serverUrl = session.server;
    if (auto applied = apply_patch(settings, patch); !applied) {
        return std::unexpected(storage_error(applied.error()));
    }
    if (auto saved = save_settings(*dir, settings); !saved) {
        // The stored session stays and signs in at the next start.
        return std::unexpected(storage_error(saved.error()));
    }

    // The core takes the settings first, then signs in with the session.
    send_core_command(ctx, CoreCommand{CoreCommand::Settings{std::move(settings)}});
    send_core_command(ctx, CoreCommand{CoreCommand::SignIn{session}});
    return session;
}

CommandTask<void> check_server(CommandContext& ctx, std::string url) {
    auto client = make_client(ctx, std::string(text::trim(url)), std::nullopt);
    auto reply = co_await client.health();
    if (!reply) co_return std::unexpected(CmdError{"network", "Can't reach that server"});
    co_return std::expected<void, CmdError>{};
}

CommandTask<RecoveryCodeReply> sign_up(CommandContext& ctx, std::string server,
                                       std::string username, std::string password) {
    SecretWipe wipe_password(password);
    if (auto checked = check_new_password(password); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto hash = co_await hash_password_async(ctx, username, password);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    SecretWipe wipe_hash(*hash);

    auto client = make_client(ctx, server, std::nullopt);
    auto reply = co_await client.signup(username, *hash);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));
    // The account exists now, but without its code the user could never recover it.
    if (!reply->recoveryCode) co_return std::unexpected(missing_recovery_code());

    auto session = complete_sign_in(ctx, server, *reply);
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return RecoveryCodeReply{*reply->recoveryCode};
}

CommandTask<void> log_in(CommandContext& ctx, std::string server, std::string username,
                         std::string password) {
    SecretWipe wipe_password(password);
    // No length check: an existing account may have any password.
    auto hash = co_await hash_password_async(ctx, username, password);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    SecretWipe wipe_hash(*hash);

    auto client = make_client(ctx, server, std::nullopt);
    auto reply = co_await client.login(username, *hash);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));

    auto session = complete_sign_in(ctx, server, *reply);
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return std::expected<void, CmdError>{};
}

CommandTask<RecoveryCodeReply> recover(CommandContext& ctx, std::string server,
                                       std::string username, std::string recovery_code,
                                       std::string new_password) {
    SecretWipe wipe_password(new_password);
    if (auto checked = check_new_password(new_password); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    auto hash = co_await hash_password_async(ctx, username, new_password);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    SecretWipe wipe_hash(*hash);

    auto client = make_client(ctx, server, std::nullopt);
    auto reply = co_await client.recover(username, recovery_code, *hash);
    if (!reply) co_return std::unexpected(from_api_error(reply.error()));
    if (!reply->recoveryCode) co_return std::unexpected(missing_recovery_code());

    auto session = complete_sign_in(ctx, server, *reply);
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return RecoveryCodeReply{*reply->recoveryCode};
}

}  // namespace hw
