// Waiting on the default main context, for tests that turn it themselves.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace hw::testing_support {

// Turns the default main context until `done` or the bound passes.
inline bool turn_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace hw::testing_support
