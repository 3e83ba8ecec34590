#include "shell/startup.hpp"

#include "shell/application.hpp"
#include "shell/dashboard.hpp"
#include "shell/run_events.hpp"
#include "shell/tray.hpp"
#include "store/session.hpp"
#include "store/settings.hpp"

namespace hw::shell {

std::expected<void, std::string> setup(const std::shared_ptr<Application>& app,
                                       SetupServices& services) {
    auto folder = app->app_data_dir();
    if (!folder) return std::unexpected(folder.error());
    LocalSettings settings = load_settings(*folder);
    std::optional<Session> session = load_session(*services.vault, *folder);

    // Before the engine starts, so that its first publication finds the tray.
    // On Linux a missing tray host is no failure: the indicator shows once one appears.
    auto tray = create_tray(app);
    if (!tray) return std::unexpected(std::move(tray.error()));
    app->manage_tray(std::move(*tray));

    CoreHandle core = services.start_core(app, services.make_detector(), std::move(settings),
                                          std::move(session), services.vault,
                                          std::move(services.core_options));
    app->manage_core(std::move(core));

    // The hook may outlive every other reference to the application.
    services.set_session_end_hook([app] { on_session_end(*app); });
    return {};
}

void on_second_instance(const std::shared_ptr<Application>& app, const SecondInstance&) {
    schedule_open_dashboard(app, "#/people");
}

}  // namespace hw::shell
