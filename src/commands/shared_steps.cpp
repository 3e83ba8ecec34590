#include "commands/shared_steps.hpp"

#include <stdexcept>

namespace hw {

std::expected<std::filesystem::path, CmdError> settings_dir(CommandContext& ctx) {
    auto dir = ctx.host->app_data_dir();
    if (!dir) return std::unexpected(storage_error(dir.error()));
    return std::move(*dir);
}

CmdError storage_error(const IoError& error) { return storage_error(error.message); }

CmdError storage_error(std::string_view text) {
    return CmdError{"storage", "Couldn't save to disk: " + std::string(text)};
}

std::expected<Session, CmdError> require_session(CommandContext& ctx) {
    auto dir = settings_dir(ctx);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto session = load_session(*ctx.vault, *dir);
    if (!session) return std::unexpected(CmdError{"not_signed_in", "You're not signed in"});
    return std::move(*session);
}

void send_core_command(CommandContext& ctx, CoreCommand command) {
    auto core = ctx.core ? ctx.core() : std::nullopt;
    if (!core) throw std::logic_error("the core handle is managed before the page can exist");
    core->send(std::move(command));
}

}  // namespace hw
