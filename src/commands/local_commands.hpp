#pragma once
// The seven commands that make no server call; they run on the main thread.

#include <expected>

#include "commands/context.hpp"
#include "core/core.hpp"
#include "model/state_view.hpp"
#include "store/settings.hpp"

namespace hw {

StateView get_state(const CoreHandle& core);
std::expected<LocalSettings, CmdError> get_local_settings(CommandContext& ctx);
std::expected<LocalSettings, CmdError> update_local_settings(CommandContext& ctx,
                                                             const LocalSettingsPatch& patch);
std::expected<void, CmdError> clear_recent_apps(CommandContext& ctx);
std::expected<bool, CmdError> get_autostart(CommandContext& ctx);
std::expected<void, CmdError> set_autostart(CommandContext& ctx, bool on);
void close_dashboard(CommandContext& ctx);

}  // namespace hw
