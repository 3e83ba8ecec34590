#include "shell/tray_actions.hpp"

#include <cstdio>

#include "shell/application.hpp"
#include "store/settings.hpp"

namespace hw::shell {

namespace {

constexpr std::string_view kPersonPrefix = "person:";

// Works from the stored settings, not from the check mark or the state view.
void toggle_share(Application& app, const CoreHandle& core) {
    auto folder = app.app_data_dir();
    if (!folder) {
        // Nothing to flip without the settings file; the engine keeps its own.
        std::fprintf(stderr, "[settings] could not save: %s\n", folder.error().c_str());
        return;
    }
    LocalSettings settings = load_settings(*folder);
    settings.paused = !settings.paused;
    if (auto saved = save_settings(*folder, settings); !saved)
        std::fprintf(stderr, "[settings] could not save: %s\n", saved.error().message.c_str());
    core.send(CoreCommand{CoreCommand::Settings{std::move(settings)}});
}

void toggle_invisible(const CoreHandle& core) {
    const auto view = core.shared_view ? core.shared_view->load() : nullptr;
    const bool wanted = view ? !view->own.invisible : true;
    core.send(CoreCommand{CoreCommand::SetInvisible{wanted}});
}

}  // namespace

std::optional<TrayAction> TrayAction::parse(std::string_view id) {
    if (id == "open") return TrayAction{Open{}};
    if (id == "quit") return TrayAction{Quit{}};
    if (id == "toggle:share") return TrayAction{ToggleShare{}};
    if (id == "toggle:invisible") return TrayAction{ToggleInvisible{}};
    if (id.starts_with(kPersonPrefix)) return TrayAction{Person{std::string(id.substr(kPersonPrefix.size()))}};
    return std::nullopt;
}

void on_tray_menu_event(const std::shared_ptr<Application>& app, std::string_view id) {
    if (auto action = TrayAction::parse(id)) handle_tray_action(app, *action);
}

void handle_tray_action(const std::shared_ptr<Application>& app, const TrayAction& action) {
    // Setup stores the handle before any click can be handled.
    const std::optional<CoreHandle> core = app->core();
    if (!core) return;
    std::visit(
        [&](const auto& chosen) {
            using Chosen = std::decay_t<decltype(chosen)>;
            if constexpr (std::is_same_v<Chosen, TrayAction::ToggleShare>) {
                toggle_share(*app, *core);
            } else if constexpr (std::is_same_v<Chosen, TrayAction::ToggleInvisible>) {
                toggle_invisible(*core);
            } else if constexpr (std::is_same_v<Chosen, TrayAction::Open>) {
                app->schedule_open_dashboard("#/people");
            } else if constexpr (std::is_same_v<Chosen, TrayAction::Quit>) {
                core->send(CoreCommand{CoreCommand::Quit{}});
            } else {
                app->schedule_open_dashboard("#/people/" + chosen.user_id);
            }
        },
        action.value);
}

}  // namespace hw::shell
