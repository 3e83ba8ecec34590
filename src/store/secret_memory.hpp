#pragma once
// Keeping secrets out of freed memory and out of core files: tokens and
// passwords are overwritten before their buffers go back to the heap, and the
// process writes no core file that could hold them.

#include <expected>
#include <string>

// wipe_secret, SecretWipe and WipingAllocator live with the JSON tree, which wipes its own
// strings; they are the same here.
#include "model/secret_wipe.hpp"

namespace hw {

// Switches core files off for this process (soft and hard RLIMIT_CORE 0), so a
// crash cannot write the token or a password to disk. Called once at start-up;
// the error is the system's text.
std::expected<void, std::string> disable_core_dumps();

}  // namespace hw
