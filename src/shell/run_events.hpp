// How the program stops: run events from the framework and the end of the
// user's session, turned into the engine's Quit and Shutdown.
#pragma once

#include "host/desktop.hpp"

namespace hw::shell {

class Application;

// Main thread, for every run event.
void on_run_event(Application& app, RunEvent& event);
// The detector's thread, when the session ends: the engine's goodbye (at most
// the session-end wait), then exit code 0.
void on_session_end(Application& app);

}  // namespace hw::shell
