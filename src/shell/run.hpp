// The program's start: the context on its thread, the framework, start at
// login, the single instance, the runtime, the command handler, then the loop.
#pragma once

namespace hw::shell {

// Never returns: the process ends with the loop's exit code, 0 after a
// hand-over to the running instance, or 101 on a fatal start-up failure.
[[noreturn]] void run();

}  // namespace hw::shell
