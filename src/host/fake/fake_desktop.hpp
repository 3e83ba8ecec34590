// A framework for tests of the shell: the thread that makes it is the main
// thread, jobs posted from elsewhere wait until the test runs them, and every
// window, page and exit call is recorded.
#pragma once

#include <condition_variable>
#include <memory>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "host/desktop.hpp"
#include "host/tray_facility.hpp"

namespace hw {

class FakeDesktop : public Desktop {
public:
    struct Call {
        std::string what;   // "create", "show", "unminimize", "focus", "destroy", "emit"
        std::string label;  // window label, or event name for "emit"
        std::string detail; // page address for "create", payload for "emit"
        bool operator==(const Call&) const = default;
    };

    // Without a tray of the test's own, a FakeTray of its own.
    explicit FakeDesktop(TrayFacility* tray = nullptr);

    // Runs the jobs posted so far (on the calling thread, which should be the main one).
    std::size_t run_pending();
    // Waits until a job is queued or `limit` passes.
    bool wait_for_job(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // From now on posts fail as after the loop ended; queued waiters are released.
    void end_loop();
    // The window's program ended (a close, a crash or a kill).
    void end_window(std::string_view label);
    void fail_create(std::optional<std::string> error) { create_error_ = std::move(error); }

    std::vector<Call> calls() const;
    std::vector<int> exit_requests() const;
    std::function<void(CommandCall)> command_handler() const { return command_handler_; }

    bool on_main_thread() const override;
    std::expected<void, std::string> post_to_main(std::function<void()> job) override;
    std::expected<void, std::string> run_on_main_and_wait(std::function<void()> job) override;
    std::expected<void, std::string> request_exit(int code) override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    void set_app_data_dir(std::expected<std::filesystem::path, std::string> dir) { data_dir_ = std::move(dir); }

    void set_command_handler(std::function<void(CommandCall)> handler) override {
        command_handler_ = std::move(handler);
    }
    std::expected<void, std::string> emit(std::string_view name, std::string json_payload) override;

    bool has_window(std::string_view label) const override;
    std::expected<void, std::string> create_window(const WindowSpec& spec,
                                                   std::function<void(WindowEvent)> on_event) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> unminimize_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> destroy_window(std::string_view label) override;
    TrayFacility& tray() override { return *tray_; }

    // What the last window was made with.
    std::optional<WindowSpec> last_spec() const;

private:
    struct Waiter {
        bool done = false;
        bool ran = false;
    };
    void record(Call call);

    std::thread::id main_;
    std::unique_ptr<TrayFacility> own_tray_;
    TrayFacility* tray_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
    bool ended_ = false;
    std::vector<Call> calls_;
    std::vector<int> exits_;
    std::vector<std::pair<std::string, std::function<void(WindowEvent)>>> windows_;
    std::optional<WindowSpec> last_spec_;
    std::optional<std::string> create_error_;
    std::function<void(CommandCall)> command_handler_;
    std::expected<std::filesystem::path, std::string> data_dir_{std::filesystem::path()};
};

}  // namespace hw
