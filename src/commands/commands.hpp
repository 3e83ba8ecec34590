#pragma once
// Module commands: the 25 named commands the dashboard page invokes, their dispatch by name
// with the host's plain-text refusals, and start at login. Depends on model, store, net,
// core and the host interface; the shell wires invoke_handler to the page's calls.

#include "commands/autostart.hpp"
#include "commands/autostart_xdg.hpp"
#include "commands/context.hpp"
#include "commands/dispatch.hpp"
#include "commands/invocation.hpp"
