// The framework on GTK 3 for the tray program: the main loop with its jobs
// (main_loop.hpp), exit requests, the single instance (hand_over_server.hpp),
// and windows that live in the dashboard program, one process per window
// (helper_process.hpp). This process never links the web engine. Every GLib
// source it adds belongs to an object it owns, and all of them go when the
// loop ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/desktop.hpp"
#include "host/gtk/hand_over_server.hpp"
#include "host/gtk/helper_process.hpp"
#include "host/gtk/line_channel.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/page_bridge.hpp"
#include "host/tray_facility.hpp"

namespace hw::gtk {

// What the tests change; the program runs with the defaults.
struct GtkOptions {
    // The dashboard program; empty: "hearthwick-dashboard" beside this program.
    std::string helper_program = {};
    std::chrono::milliseconds close_grace = std::chrono::seconds(3);
    LineChannel::Limits helper_limits{};
    // A later launch sends its line at once; a connection silent this long is dropped.
    std::chrono::milliseconds hand_over_deadline = std::chrono::seconds(2);
    std::size_t max_hand_overs = 32;
    // Out of descriptors: how long the listening socket rests.
    std::chrono::milliseconds listen_pause = std::chrono::seconds(1);
    // The startup notification id this process was launched with (read before
    // GTK takes it from the environment).
    std::string startup_id = {};
    // Told of each dashboard program's end with its wait status.
    std::function<void(pid_t pid, int status)> on_helper_exit = {};
};

class GtkDesktop final : public DesktopApp {
public:
    explicit GtkDesktop(DesktopConfig config, GtkOptions options = {});
    ~GtkDesktop() override;

    bool on_main_thread() const override;
    std::expected<void, std::string> post_to_main(std::function<void()> job) override;
    std::expected<void, std::string> run_on_main_and_wait(std::function<void()> job) override;
    std::expected<void, std::string> request_exit(int code) override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;

    void set_command_handler(std::function<void(CommandCall)> handler) override;
    std::expected<void, std::string> emit(std::string_view name, std::string json_payload) override;

    bool has_window(std::string_view label) const override;
    std::expected<void, std::string> create_window(const WindowSpec& spec,
                                                   std::function<void(WindowEvent)> on_event) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> unminimize_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> destroy_window(std::string_view label) override;

    TrayFacility& tray() override { return *tray_; }

    std::expected<bool, std::string> claim_single_instance(
        SecondInstance launch, std::function<void(SecondInstance)> on_second) override;
    std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup,
                                        std::function<void(RunEvent&)> on_run_event) override;

    // For tests: the dashboard programs started and not yet reaped, and the
    // hand-over connections open.
    std::size_t live_helpers() const;
    std::size_t open_hand_overs() const { return hand_over_server_ ? hand_over_server_->open() : 0; }
    // The jobs queued for the main thread and not yet run; any thread.
    std::size_t queued_jobs() const;
    // What waits to be sent to the window's program; 0 without one.
    std::size_t queued_to_window(std::string_view label) const;
    // The window's program; 0 without one.
    pid_t window_pid(std::string_view label) const;

private:
    struct Window;

    std::expected<void, std::string> send_to_window(std::string_view label, std::string line);
    void on_window_line(const std::string& label, std::uint64_t serial, const std::string& line);
    void on_window_end(std::string label, std::uint64_t serial);
    void on_helper_exit(std::uint64_t serial, pid_t pid, int status);
    void raise_exit_request(std::optional<int> code);
    void end_loop();

    DesktopConfig config_;
    GtkOptions options_;
    // Shared with the answers of commands, which may come from any thread and
    // after this object is gone.
    std::shared_ptr<MainLoop> loop_;
    std::unique_ptr<TrayFacility> tray_;

    // Main thread only.
    PageBridge bridge_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    // Helpers whose window is gone but whose process has not yet been reaped.
    std::map<std::uint64_t, std::unique_ptr<HelperProcess>> departing_;
    std::uint64_t next_serial_ = 1;
    std::function<void(RunEvent&)> on_run_event_;
    std::function<void(SecondInstance)> on_second_;
    // The startup id of the hand-over being handled, for the window it brings forward.
    std::string handed_startup_id_;
    int exit_code_ = 0;
    int lock_fd_ = -1;
    std::unique_ptr<HandOverServer> hand_over_server_;
};

// The tray facility of the GTK host; its calls run on `desktop`'s main thread.
std::unique_ptr<TrayFacility> make_gtk_tray(const DesktopConfig& config, Desktop& desktop);

}  // namespace hw::gtk
