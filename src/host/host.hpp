// The application as the core and the commands see it: events to the page, the
// dashboard window, the tray, exit, and jobs on the main thread. Standard library
// only. The shell's Application implements it over the framework (desktop.hpp);
// host/fake records its calls for tests.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/call_on_main.hpp"

namespace hw {

struct TrayModel;  // model/tray_model.hpp

class Host {
public:
    virtual ~Host() = default;

    // Sends the event `name` to the page with `json_payload`, the compact JSON
    // text of one value. Callable from any thread; the backend delivers it on
    // the main thread.
    virtual std::expected<void, std::string> emit(std::string_view name,
                                                  std::string json_payload) = 0;

    // Posts a job to the main thread that opens the dashboard at `route` (a hash
    // path such as "#/welcome"), or shows, focuses and navigates the open one.
    // Returns at once; a job that cannot be posted is reported on standard error
    // ("[window] could not schedule dashboard: ...") and dropped.
    virtual void schedule_open_dashboard(std::string route) = 0;

    // Destroys the dashboard window at once when it exists (no close request
    // that could be vetoed); failures are ignored. Main thread only.
    virtual void close_dashboard_window() = 0;

    // Whether the application keeps a tray (its managed tray state); without
    // one the tray step of a publish is skipped.
    virtual bool has_tray() const = 0;

    // Brings the tray's menu, icon, title and tooltip in line with `model`,
    // changing only what differs from what it shows. Callable from any thread;
    // the tray calls run on the main thread.
    virtual std::expected<void, std::string> render_tray(const TrayModel& model) = 0;

    // Asks the event loop to exit with `code`; an error when the request cannot
    // be delivered (the loop has ended or was never running).
    virtual std::expected<void, std::string> request_exit(int code) = 0;

    // Runs `job` on the main thread later; an error when the loop has ended.
    virtual std::expected<void, std::string> post_to_main(std::function<void()> job) = 0;

    // Runs `job` on the main thread and waits for it to finish (runs it
    // directly when called on the main thread). Fails instead of waiting when
    // the loop has ended or ends before the job ran, so no worker can hang at
    // exit.
    virtual std::expected<void, std::string> run_on_main_and_wait(std::function<void()> job) = 0;

    // The application-data folder (the user's data folder joined with the
    // application's identifier); an error text when it cannot be resolved.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
};

}  // namespace hw
