// The application context: the compiled configuration, the page's access
// list and the default window icon, built once on a start-up thread with an
// 8 MiB stack while the main thread waits.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "host/access_list.hpp"
#include "host/desktop.hpp"

namespace hw::shell {

inline constexpr std::size_t kStartupStackSize = 8u * 1024 * 1024;

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view package_description;
    std::string_view content_security_policy;
    AccessList access_list;
    std::string window_icon_png;  // empty: none

    DesktopConfig desktop_config() const;
};

AppContext build_context();

// Why the context could not be made on its thread.
struct ContextFailure {
    enum class Kind { ThreadNotStarted, BuildFailed } kind;
    std::string text;  // the line to print
};

// Runs build_context on a thread with a stack of `stack_size` bytes and waits.
std::expected<AppContext, ContextFailure> build_context_on_startup_thread(
    std::size_t stack_size = kStartupStackSize);

}  // namespace hw::shell
