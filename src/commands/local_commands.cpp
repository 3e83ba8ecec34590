#include "commands/local_commands.hpp"

#include "commands/shared_steps.hpp"

namespace hw {

namespace {

CmdError autostart_error(std::string text) { return CmdError{"autostart", std::move(text)}; }

// Saves the settings and hands a copy to the core; nothing is posted when the save fails.
std::expected<void, CmdError> save_and_post(CommandContext& ctx, const std::filesystem::path& dir,
                                            const LocalSettings& settings) {
    if (auto saved = save_settings(dir, settings); !saved) {
        return std::unexpected(storage_error(saved.error()));
    }
    send_core_command(ctx, CoreCommand{CoreCommand::Settings{settings}});
    return {};
}

}  // namespace

StateView get_state(const CoreHandle& core) { return core.snapshot(); }

std::expected<LocalSettings, CmdError> get_local_settings(CommandContext& ctx) {
    auto dir = settings_dir(ctx);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return load_settings(*dir);
}

std::expected<LocalSettings, CmdError> update_local_settings(CommandContext& ctx,
                                                             const LocalSettingsPatch& patch) {
    auto dir = settings_dir(ctx);
    if (!dir) return std::unexpected(std::move(dir.error()));
    LocalSettings settings = load_settings(*dir);
    // The argument reader refuses such text first; this catches a patch made in code.
    if (auto applied = apply_patch(settings, patch); !applied) {
        return std::unexpected(CmdError{"invalid_input", std::move(applied.error())});
    }
    if (auto posted = save_and_post(ctx, *dir, settings); !posted) {
        return std::unexpected(std::move(posted.error()));
    }
    return settings;
}

std::expected<void, CmdError> clear_recent_apps(CommandContext& ctx) {
    auto dir = settings_dir(ctx);
    if (!dir) return std::unexpected(std::move(dir.error()));
    LocalSettings settings = load_settings(*dir);
    settings.recentApps.clear();
    return save_and_post(ctx, *dir, settings);
}

std::expected<bool, CmdError> get_autostart(CommandContext& ctx) {
    auto enabled = ctx.autostart->is_enabled();
    if (!enabled) return std::unexpected(autostart_error(std::move(enabled.error())));
    return *enabled;
}

std::expected<void, CmdError> set_autostart(CommandContext& ctx, bool on) {
    auto done = on ? ctx.autostart->enable() : ctx.autostart->disable();
    if (!done) return std::unexpected(autostart_error(std::move(done.error())));
    return {};
}

void close_dashboard(CommandContext& ctx) { ctx.host->close_dashboard_window(); }

}  // namespace hw
