// The dashboard window: opened at a route from any thread, brought to the
// front and navigated when it is open, destroyed on request, and the moment of
// its last destruction, which tells an exit request caused by closing it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/desktop.hpp"

namespace hw::shell {

class Application;

inline constexpr std::string_view kDashboardLabel = "dashboard";
inline constexpr std::string_view kDashboardPage = "dashboard.html";
inline constexpr std::chrono::nanoseconds kRecentlyClosed = std::chrono::seconds(2);

// When the dashboard was last destroyed, until asked.
class ClosedAt {
public:
    void store(std::chrono::nanoseconds instant);
    std::optional<std::chrono::nanoseconds> take();

private:
    std::mutex mutex_;
    std::optional<std::chrono::nanoseconds> instant_;
};

inline ClosedAt DASHBOARD_CLOSED_AT;

// From any thread: on the main thread the window opens before this returns.
void schedule_open_dashboard(std::shared_ptr<Application> app, std::string route);
// Main thread only.
void open_dashboard(Application& app, const std::string& route);
void close_dashboard_window(Application& app);
void on_dashboard_window_event(const Application& app, WindowEvent event);
// True when the dashboard was destroyed at most 2 s ago; the instant is taken either way.
bool dashboard_closed_recently(const Application& app);

}  // namespace hw::shell
