#pragma once
// The host's handler of every command the page invokes: dispatch by exact name, argument
// reading with the host's plain-text refusals, and the thread each command runs on.

#include <memory>

#include "commands/context.hpp"
#include "commands/invocation.hpp"

namespace hw {

// Matches the name against the 25 commands (exact, case-sensitive). On a match the command
// is started and true returned: the seven local commands run to their end on the calling
// (main) thread; the eighteen others move the invocation into a task on the runtime's
// workers and answer from there, exactly once (an escaped exception answers "internal").
// An unknown name returns false and leaves the invocation untouched.
bool invoke_handler(Invocation& invocation, const std::shared_ptr<CommandContext>& ctx) noexcept;

// invoke_handler, with the host's refusal "Command <name> not found" for an unknown name.
void invoke_or_refuse(Invocation invocation, const std::shared_ptr<CommandContext>& ctx) noexcept;

}  // namespace hw
