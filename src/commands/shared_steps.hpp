#pragma once
// The steps the command bodies share: the data folder, the "storage" error, the stored
// session and posting to the core.

#include <expected>
#include <filesystem>

#include "commands/context.hpp"
#include "model/state_view.hpp"
#include "store/io_error.hpp"
#include "store/session.hpp"

namespace hw {

// The application-data folder (not created), or "storage" with the host's text.
std::expected<std::filesystem::path, CmdError> settings_dir(CommandContext& ctx);

// "storage", "Couldn't save to disk: " and the error's text.
CmdError storage_error(const IoError& error);
CmdError storage_error(std::string_view text);

// The stored session, read afresh (file and vault), or "not_signed_in".
std::expected<Session, CmdError> require_session(CommandContext& ctx);

// Posts to the core without waiting; dropped silently once the core has ended. A missing
// CoreHandle is a broken invariant (the shell manages it before the page exists) and
// throws.
void send_core_command(CommandContext& ctx, CoreCommand command);

}  // namespace hw
