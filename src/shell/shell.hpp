// Module shell: start-up and setup, the single instance's hand-over, the
// dashboard window, run events and the end of the session, the tray menu, icon
// and actions, over the desktop framework (host/desktop.hpp). Depends on core,
// commands, app and host.
#pragma once

#include "shell/application.hpp"
#include "shell/context.hpp"
#include "shell/dashboard.hpp"
#include "shell/run_events.hpp"
#include "shell/startup.hpp"
#include "shell/tray.hpp"
#include "shell/tray_actions.hpp"
#include "shell/tray_menu.hpp"
