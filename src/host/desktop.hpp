// The desktop framework the shell is built on: the main loop and its run events,
// jobs on the main thread, the single instance, windows with the page and its
// bridge, events to the page, and the tray. Standard library and model only;
// host/gtk implements it on GTK 3, host/fake records calls for tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/access_list.hpp"
#include "host/call_on_main.hpp"
#include "model/json_value.hpp"

namespace hw {

class TrayFacility;  // host/tray_facility.hpp

// What a window reports to its handler. Only the end of a window matters to
// the program; everything else is folded into Other.
enum class WindowEvent { Destroyed, CloseRequested, Other };

struct WindowSpec {
    std::string label;
    // The page's address relative to the application origin, route included:
    // "dashboard.html#/people".
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// An exit request: the program itself asked for one with a code, or the
// framework raises one without a code when its last window is gone. The run
// event handler may prevent it.
class ExitRequest {
public:
    explicit ExitRequest(std::optional<int> code) : code_(code) {}
    std::optional<int> code() const { return code_; }
    void prevent() { prevented_ = true; }
    bool prevented() const { return prevented_; }

private:
    std::optional<int> code_;
    bool prevented_ = false;
};

struct RunEvent {
    struct Ready {};
    // The loop is over; the process ends with the code that ended it.
    struct Exit {
        int code = 0;
    };
    std::variant<Ready, ExitRequest*, Exit> value;
};

// A call of one of the program's commands by a page: the name, the argument
// object and the answer (ok with the result, or a rejection value), which may
// be given from any thread, once.
struct CommandCall {
    std::string command;
    json::Value args;
    std::function<void(bool ok, json::Value value)> answer;
};

// The hand-over of a later launch: its arguments and working directory, and
// the startup notification id it was launched with (empty for none), with
// which the running instance may bring its window forward.
struct SecondInstance {
    std::vector<std::string> args;
    std::string cwd;
    std::string startup_id = {};
};

// What the framework is built from (the application context).
struct DesktopConfig {
    std::string identifier;
    std::string product_name;
    AccessList access_list;
    // PNG bytes of the default window icon; empty for none.
    std::string window_icon_png;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // ---- main loop ----
    virtual bool on_main_thread() const = 0;
    // Runs `job` on the main thread later; an error when the loop has ended.
    virtual std::expected<void, std::string> post_to_main(std::function<void()> job) = 0;
    // Runs `job` at once on the main thread, else posts it and waits; fails
    // instead of waiting once the loop has ended or ends before the job ran.
    // It returns only when the job has run or can no longer run, so the job
    // may refer to the caller's stack. Jobs still queued when the loop ends
    // are dropped, never run.
    virtual std::expected<void, std::string> run_on_main_and_wait(std::function<void()> job) = 0;
    // Raises an exit request with `code` on the main thread (from any thread);
    // an error when the loop has ended.
    virtual std::expected<void, std::string> request_exit(int code) = 0;
    // The user's configuration folder joined with the identifier.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;

    // ---- page ----
    // The program's command handler; page calls of "invoke" reach it on the
    // main thread, in the order the page sent them.
    virtual void set_command_handler(std::function<void(CommandCall)> handler) = 0;
    // Sends the event to every listener of every page, from any thread;
    // `json_payload` is the compact JSON text of one value.
    virtual std::expected<void, std::string> emit(std::string_view name,
                                                  std::string json_payload) = 0;

    // ---- windows (main thread) ----
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::expected<void, std::string> create_window(
        const WindowSpec& spec, std::function<void(WindowEvent)> on_event) = 0;
    virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> unminimize_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
    // Queued to the loop even on the main thread; no close request is raised.
    virtual std::expected<void, std::string> destroy_window(std::string_view label) = 0;

    // ---- tray ----
    virtual TrayFacility& tray() = 0;
};

// The platform's framework, for the running program.
class DesktopApp : public Desktop {
public:
    // Claims the one instance per user session. False: another instance runs
    // and has taken this launch's hand-over; the caller ends with code 0.
    // The callback runs on the main thread for each later launch.
    virtual std::expected<bool, std::string> claim_single_instance(
        SecondInstance launch, std::function<void(SecondInstance)> on_second) = 0;
    // Runs the loop: `setup` first once it is ready (an error ends the loop at
    // once with the text returned), then the ready event, then every run
    // event. Returns the exit code.
    virtual std::expected<int, std::string> run(
        std::function<std::expected<void, std::string>()> setup,
        std::function<void(RunEvent&)> on_run_event) = 0;
};

// Builds the platform's framework (an error when it cannot start, such as no display).
std::expected<std::shared_ptr<DesktopApp>, std::string> make_desktop(DesktopConfig config);

}  // namespace hw
