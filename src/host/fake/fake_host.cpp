/*
 * Answers each host call at once on the calling thread and notes it in one Recording guarded by a
 * mutex. Calls that add to the recording notify changed_, on which wait_until re-evaluates its
 * condition. Errors set beforehand by fail_render, fail_emit and end_loop decide what later calls
 * return.
 */
#include "host/fake/fake_host.hpp"

#include <utility>

namespace hw {

std::vector<std::string> FakeHost::Recording::payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& event : events) {
        if (event.name == name) out.push_back(event.payload);
    }
    return out;
}

// The folder starts as a success holding an empty path, not as an error.
FakeHost::FakeHost() : data_dir_(std::filesystem::path()) {}

void FakeHost::set_tray(bool present) {
    std::lock_guard lock(mutex_);
    tray_ = present;
}

// The error stays in force for each later render until it is set to nullopt; fail_emit works the
// same way.
void FakeHost::fail_render(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    render_error_ = std::move(error);
}

void FakeHost::fail_emit(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_error_ = std::move(error);
}

void FakeHost::set_app_data_dir(std::expected<std::filesystem::path, std::string> dir) {
    std::lock_guard lock(mutex_);
    data_dir_ = std::move(dir);
}

void FakeHost::end_loop() {
    std::lock_guard lock(mutex_);
    // Looked at by request_exit and run_job alone; events, dashboard calls and tray renders are
    // still recorded afterwards.
    loop_ended_ = true;
}

FakeHost::Recording FakeHost::recording() const {
    std::lock_guard lock(mutex_);
    return recording_;
}

bool FakeHost::wait_until(const std::function<bool(const Recording&)>& done,
                          std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested first before any waiting and runs with the mutex held, so `done`
    // must judge by the recording it is given and not call the host.
    return changed_.wait_for(lock, limit, [&] { return done(recording_); });
}

std::expected<void, std::string> FakeHost::emit(std::string_view name, std::string json_payload) {
    {
        std::lock_guard lock(mutex_);
        // A failed emit leaves no event in the recording, unlike a failed render.
        if (emit_error_) return std::unexpected(*emit_error_);
        recording_.events.push_back({std::string(name), std::move(json_payload)});
    }
    changed_.notify_all();
    return {};
}

void FakeHost::schedule_open_dashboard(std::string route) {
    {
        std::lock_guard lock(mutex_);
        recording_.dashboard_routes.push_back(std::move(route));
    }
    changed_.notify_all();
}

void FakeHost::close_dashboard_window() {
    {
        std::lock_guard lock(mutex_);
        ++recording_.dashboard_closes;
    }
    changed_.notify_all();
}

bool FakeHost::has_tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::expected<void, std::string> FakeHost::render_tray(const TrayModel& model) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before the error is considered, so a test can count failed attempts as well.
        recording_.tray_renders.push_back(model);
        if (render_error_) {
            changed_.notify_all();
            return std::unexpected(*render_error_);
        }
    }
    changed_.notify_all();
    return {};
}

std::expected<void, std::string> FakeHost::request_exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ended_) return std::unexpected(std::string("the event loop has ended"));
        recording_.exit_requests.push_back(code);
    }
    changed_.notify_all();
    return {};
}

std::expected<void, std::string> FakeHost::run_job(std::function<void()>& job) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ended_) return std::unexpected(std::string("the event loop has ended"));
        // Counted before the job runs, so a job that reads the recording finds itself included.
        ++recording_.main_jobs;
    }
    // Run without the lock, since jobs may call emit or other methods that take it.
    job();
    changed_.notify_all();
    return {};
}

std::expected<void, std::string> FakeHost::post_to_main(std::function<void()> job) {
    // Nothing is queued: the job has finished when this returns, just as with
    // run_on_main_and_wait.
    return run_job(job);
}

std::expected<void, std::string> FakeHost::run_on_main_and_wait(std::function<void()> job) {
    return run_job(job);
}

std::expected<std::filesystem::path, std::string> FakeHost::app_data_dir() const {
    std::lock_guard lock(mutex_);
    return data_dir_;
}

}  // namespace hw
