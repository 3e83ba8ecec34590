// A host for tests: records every call, runs main-thread jobs on the calling
// thread, and lets a test wait (with a real-time bound) for a call to happen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/tray_model.hpp"
#include "host/host.hpp"

namespace hw {

class FakeHost : public Host {
public:
    struct Event {
        std::string name;
        std::string payload;
    };
    // Everything the host was asked to do, in order per kind.
    struct Recording {
        std::vector<Event> events;
        std::vector<std::string> dashboard_routes;
        std::size_t dashboard_closes = 0;
        std::vector<TrayModel> tray_renders;
        std::vector<int> exit_requests;
        std::size_t main_jobs = 0;

        // Events of this name, oldest first.
        std::vector<std::string> payloads(std::string_view name) const;
    };

    FakeHost();

    // Configuration (any thread).
    void set_tray(bool present);
    void fail_render(std::optional<std::string> error);
    void fail_emit(std::optional<std::string> error);
    void set_app_data_dir(std::expected<std::filesystem::path, std::string> dir);
    // From now on exit requests and main-thread jobs fail as after the loop ended.
    void end_loop();

    Recording recording() const;
    // Waits until `done` holds for the recording or `limit` passes; true when it held.
    bool wait_until(const std::function<bool(const Recording&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    std::expected<void, std::string> emit(std::string_view name, std::string json_payload) override;
    void schedule_open_dashboard(std::string route) override;
    void close_dashboard_window() override;
    bool has_tray() const override;
    std::expected<void, std::string> render_tray(const TrayModel& model) override;
    std::expected<void, std::string> request_exit(int code) override;
    std::expected<void, std::string> post_to_main(std::function<void()> job) override;
    std::expected<void, std::string> run_on_main_and_wait(std::function<void()> job) override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;

private:
    std::expected<void, std::string> run_job(std::function<void()>& job);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Recording recording_;
    bool tray_ = true;
    bool loop_ended_ = false;
    std::optional<std::string> render_error_;
    std::optional<std::string> emit_error_;
    std::expected<std::filesystem::path, std::string> data_dir_;
};

}  // namespace hw
