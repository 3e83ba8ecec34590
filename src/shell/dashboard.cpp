#include "shell/dashboard.hpp"

#include <cstdio>

#include "app/config.hpp"
#include "model/json_write.hpp"
#include "shell/application.hpp"

namespace hw::shell {

void ClosedAt::store(std::chrono::nanoseconds instant) {
    std::lock_guard lock(mutex_);
    instant_ = instant;
}

std::optional<std::chrono::nanoseconds> ClosedAt::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(instant_, std::nullopt);
}

namespace {

void open_dashboard_job(const std::shared_ptr<Application>& app, const std::string& route) {
    open_dashboard(*app, route);
}

}  // namespace

void schedule_open_dashboard(std::shared_ptr<Application> app, std::string route) {
    Desktop& desktop = app->desktop();
    if (desktop.on_main_thread()) {
        open_dashboard_job(app, route);
        return;
    }
    auto posted = desktop.post_to_main(
        [app = std::move(app), route = std::move(route)] { open_dashboard_job(app, route); });
    if (!posted)
        std::fprintf(stderr, "[window] could not schedule dashboard: %s\n", posted.error().c_str());
}

void open_dashboard(Application& app, const std::string& route) {
    Desktop& desktop = app.desktop();
    if (desktop.has_window(kDashboardLabel)) {
        (void)desktop.show_window(kDashboardLabel);
        (void)desktop.unminimize_window(kDashboardLabel);
        (void)desktop.focus_window(kDashboardLabel);
        std::string payload;
        json::append_string(payload, route);
        (void)desktop.emit("navigate", std::move(payload));
        return;
    }
    const WindowSpec spec{
        .label = std::string(kDashboardLabel),
        .page = std::string(kDashboardPage) + route,
        .title = std::string(app::kProductName),
        .width = 420,
        .height = 640,
        .min_width = 380,
        .min_height = 520,
    };
    std::weak_ptr<const Application> handle = app.weak_from_this();
    auto created = desktop.create_window(spec, [handle](WindowEvent event) {
        if (auto app = handle.lock()) on_dashboard_window_event(*app, event);
    });
    if (!created) {
        std::fprintf(stderr, "[window] could not create dashboard: %s\n", created.error().c_str());
        return;
    }
    (void)desktop.focus_window(kDashboardLabel);
}

void close_dashboard_window(Application& app) {
    Desktop& desktop = app.desktop();
    if (!desktop.has_window(kDashboardLabel)) return;
    (void)desktop.destroy_window(kDashboardLabel);
}

void on_dashboard_window_event(const Application& app, WindowEvent event) {
    if (event != WindowEvent::Destroyed) return;
    DASHBOARD_CLOSED_AT.store(app.monotonic_clock()());
}

bool dashboard_closed_recently(const Application& app) {
    auto stored = DASHBOARD_CLOSED_AT.take();
    const auto now = app.monotonic_clock()();
    if (!stored) return false;
    const auto elapsed = *stored > now ? std::chrono::nanoseconds::zero() : now - *stored;
    return elapsed <= kRecentlyClosed;
}

}  // namespace hw::shell
