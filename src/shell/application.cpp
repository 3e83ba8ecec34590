#include "shell/application.hpp"

#include "shell/dashboard.hpp"

namespace hw::shell {

MonotonicClock steady_monotonic_clock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

Application::Application(std::shared_ptr<Desktop> desktop, MonotonicClock clock, ShellTimes times)
    : desktop_(std::move(desktop)), clock_(std::move(clock)), times_(times) {}

void Application::manage_tray(std::unique_ptr<TrayState> tray) {
    std::lock_guard lock(mutex_);
    if (!tray_) tray_ = std::move(tray);
}

TrayState* Application::tray() const {
    std::lock_guard lock(mutex_);
    return tray_.get();
}

void Application::manage_core(CoreHandle core) {
    std::lock_guard lock(mutex_);
    if (!core_) core_ = std::move(core);
}

std::optional<CoreHandle> Application::core() const {
    std::lock_guard lock(mutex_);
    return core_;
}

std::expected<void, std::string> Application::emit(std::string_view name, std::string json_payload) {
    return desktop_->emit(name, std::move(json_payload));
}

void Application::schedule_open_dashboard(std::string route) {
    shell::schedule_open_dashboard(shared_from_this(), std::move(route));
}

void Application::close_dashboard_window() { shell::close_dashboard_window(*this); }

bool Application::has_tray() const { return tray() != nullptr; }

std::expected<void, std::string> Application::render_tray(const TrayModel& model) {
    // Never replaced once stored, so the record outlives this call.
    TrayState* state = tray();
    if (!state) return std::unexpected(std::string("no tray"));
    return shell::render_tray(*state, model);
}

std::expected<void, std::string> Application::request_exit(int code) {
    return desktop_->request_exit(code);
}

std::expected<void, std::string> Application::post_to_main(std::function<void()> job) {
    return desktop_->post_to_main(std::move(job));
}

std::expected<void, std::string> Application::run_on_main_and_wait(std::function<void()> job) {
    return desktop_->run_on_main_and_wait(std::move(job));
}

std::expected<std::filesystem::path, std::string> Application::app_data_dir() const {
    return desktop_->app_data_dir();
}

}  // namespace hw::shell
