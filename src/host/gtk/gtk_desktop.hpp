// The framework on GTK 3 for the tray program: the GLib main loop on the main
// thread, jobs posted to it, exit requests, the single instance, and windows
// that live in the dashboard program (one process per window, spoken to over a
// socket pair in JSON lines). This process never links the web engine.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "host/desktop.hpp"
#include "host/gtk/line_channel.hpp"
#include "host/page_bridge.hpp"
#include "host/tray_facility.hpp"

typedef struct _GMainLoop GMainLoop;

namespace hw::gtk {

// The page origin the dashboard program serves the page from.
inline constexpr std::string_view kPageOrigin = "hearthwick://app/";

class GtkDesktop final : public DesktopApp, public std::enable_shared_from_this<GtkDesktop> {
public:
    explicit GtkDesktop(DesktopConfig config);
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

private:
    struct Window;
    struct Waiter;

    std::expected<void, std::string> send_to_window(std::string_view label, std::string line);
    void on_window_line(Window& window, const std::string& line);
    void on_window_end(std::string label, std::uint64_t serial);
    void raise_exit_request(std::optional<int> code);
    void end_child(int pid, int signal_number);
    void end_loop();

    DesktopConfig config_;
    std::thread::id main_thread_;
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<TrayFacility> tray_;

    // Shared with other threads.
    mutable std::mutex mutex_;
    bool loop_ended_ = false;
    std::set<std::shared_ptr<Waiter>> waiters_;

    // Main thread only.
    PageBridge bridge_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::function<void(RunEvent&)> on_run_event_;
    std::function<void(SecondInstance)> on_second_;
    std::set<int> live_children_;
    int exit_code_ = 0;
    int listen_fd_ = -1;
    int lock_fd_ = -1;
    unsigned listen_source_ = 0;
};

// The tray facility of the GTK host; its calls run on `desktop`'s main thread.
std::unique_ptr<TrayFacility> make_gtk_tray(const DesktopConfig& config, Desktop& desktop);

}  // namespace hw::gtk
