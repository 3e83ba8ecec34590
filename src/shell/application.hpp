// The application handle: the framework underneath, the managed state (the
// tray's record and the engine's handle) and the clocks of the shell. It is
// the Host that the engine and the commands see; what they ask of the window
// and the tray is carried out by the shell's own functions.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "core/core.hpp"
#include "host/desktop.hpp"
#include "host/host.hpp"
#include "shell/tray.hpp"

namespace hw::shell {

// Nanoseconds of a monotonic clock with an arbitrary origin.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
MonotonicClock steady_monotonic_clock();

// Blocks until the engine's reply is in or the limit has passed.
using ReplyWait = std::function<void(std::future<void>& reply, std::chrono::milliseconds limit)>;

struct ShellTimes {
    // How long the final exit waits for the engine's goodbye.
    std::chrono::milliseconds final_exit_wait{1000};
    // How long the end of the session waits for it.
    std::chrono::milliseconds session_end_wait{1500};
    // How both wait; a test watches the waits through it instead of sitting them out.
    ReplyWait wait_for_reply = [](std::future<void>& reply, std::chrono::milliseconds limit) {
        reply.wait_for(limit);
    };
};

class Application final : public Host, public std::enable_shared_from_this<Application> {
public:
    explicit Application(std::shared_ptr<Desktop> desktop,
                         MonotonicClock clock = steady_monotonic_clock(), ShellTimes times = {});

    Desktop& desktop() const { return *desktop_; }
    const MonotonicClock& monotonic_clock() const { return clock_; }
    const ShellTimes& times() const { return times_; }

    // Managed state: stored once, never replaced.
    void manage_tray(std::unique_ptr<TrayState> tray);
    TrayState* tray() const;
    void manage_core(CoreHandle core);
    std::optional<CoreHandle> core() const;

    // Host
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
    std::shared_ptr<Desktop> desktop_;
    MonotonicClock clock_;
    ShellTimes times_;
    mutable std::mutex mutex_;
    std::shared_ptr<TrayState> tray_;
    std::optional<CoreHandle> core_;
};

}  // namespace hw::shell
