// Start-up: the setup step that makes the program's long-lived pieces once the
// loop is ready, in a fixed order, and the hand-over of a later launch.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/core.hpp"
#include "core/detector.hpp"
#include "host/desktop.hpp"
#include "store/credential_store.hpp"

namespace hw::shell {

class Application;

using StartCore = std::function<CoreHandle(std::shared_ptr<Host>, std::shared_ptr<Detector>,
                                           LocalSettings, std::optional<Session>,
                                           std::shared_ptr<CredentialStore>, CoreOptions)>;

// What setup builds the program from; the real ones in the program, fakes in tests.
struct SetupServices {
    std::function<std::shared_ptr<Detector>()> make_detector;
    std::shared_ptr<CredentialStore> vault;
    std::function<void(std::function<void()>)> set_session_end_hook;
    StartCore start_core;
    CoreOptions core_options;
};

std::expected<void, std::string> setup(const std::shared_ptr<Application>& app,
                                       SetupServices& services);

// Main thread: whatever the later launch asked, the dashboard opens at People.
void on_second_instance(const std::shared_ptr<Application>& app, const SecondInstance& launch);

}  // namespace hw::shell
