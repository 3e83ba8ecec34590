/*
 * Keeps one mutex over a job queue, a list of waiting callers and the recorded calls. Work from
 * other threads goes in through post_to_main or run_on_main_and_wait and stays queued until
 * run_pending takes it out; end_loop drops what is left and frees the waiting callers. Window
 * calls are only written down, except that create_window also keeps the handler that end_window
 * later takes out and calls. Jobs and window handlers run with the mutex released, so they may
 * call back into the object.
 */
#include "host/fake/fake_desktop.hpp"

#include <algorithm>

#include "host/fake/fake_tray.hpp"

namespace hw {

FakeDesktop::FakeDesktop(TrayFacility* tray)
    : main_(std::this_thread::get_id()),
      own_tray_(tray ? nullptr : std::make_unique<FakeTray>()),
      tray_(tray ? tray : own_tray_.get()) {}

bool FakeDesktop::on_main_thread() const { return std::this_thread::get_id() == main_; }

// Works until the queue is empty, so jobs posted by a running job are run and counted too: if the
// one queued job posts another, the result is 2.
std::size_t FakeDesktop::run_pending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return ran;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called outside the lock, because a job that posts or makes a window call takes the same
        // mutex.
        job();
        ++ran;
    }
}

// Runs nothing itself. It returns true at once if a job is already queued, and false if the limit
// passes with the queue still empty.
bool FakeDesktop::wait_for_job(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !jobs_.empty(); });
}

void FakeDesktop::end_loop() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    jobs_.clear();
    // A waiter marked done while ran is still false is how run_on_main_and_wait learns that its
    // job was dropped.
    for (auto& waiter : waiters_) waiter->done = true;
    waiters_.clear();
    changed_.notify_all();
}

std::expected<void, std::string> FakeDesktop::post_to_main(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return std::unexpected(std::string("the event loop is not running"));
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return {};
}

std::expected<void, std::string> FakeDesktop::run_on_main_and_wait(std::function<void()> job) {
    // On the main thread the job must run here: queued, it would wait for the very thread that is
    // blocked. This path does not look at ended_, so it still works after end_loop.
    if (on_main_thread()) {
        job();
        return {};
    }
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (ended_) return std::unexpected(std::string("the event loop is not running"));
        // Registered under the same lock as the check of ended_ and the push, so end_loop either
        // finds this waiter or makes the call fail before it queues anything.
        waiters_.push_back(waiter);
        jobs_.push_back([this, waiter, job = std::move(job)] {
            // The job runs before the lock is taken; the flags are then set under it, so the
            // waiting thread cannot miss the change.
            job();
            std::lock_guard lock(mutex_);
            waiter->done = waiter->ran = true;
            changed_.notify_all();
        });
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiter->done; });
    if (!waiter->ran) return std::unexpected(std::string("the event loop ended before the job ran"));
    return {};
}

std::expected<void, std::string> FakeDesktop::request_exit(int code) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::unexpected(std::string("the event loop is not running"));
    exits_.push_back(code);
    return {};
}

std::expected<std::filesystem::path, std::string> FakeDesktop::app_data_dir() const { return data_dir_; }

void FakeDesktop::record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::expected<void, std::string> FakeDesktop::emit(std::string_view name, std::string json_payload) {
    record({"emit", std::string(name), std::move(json_payload)});
    return {};
}

bool FakeDesktop::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
}

std::expected<void, std::string> FakeDesktop::create_window(const WindowSpec& spec,
                                                            std::function<void(WindowEvent)> on_event) {
    if (create_error_) return std::unexpected(*create_error_);
    // Comes before the lock below, since record locks the same mutex itself. A creation refused by
    // create_error_ leaves no record.
    record({"create", spec.label, spec.page});
    std::lock_guard lock(mutex_);
    windows_.emplace_back(spec.label, std::move(on_event));
    last_spec_ = spec;
    return {};
}

std::expected<void, std::string> FakeDesktop::show_window(std::string_view label) {
    record({"show", std::string(label), {}});
    return {};
}

std::expected<void, std::string> FakeDesktop::unminimize_window(std::string_view label) {
    record({"unminimize", std::string(label), {}});
    return {};
}

std::expected<void, std::string> FakeDesktop::focus_window(std::string_view label) {
    record({"focus", std::string(label), {}});
    return {};
}

std::expected<void, std::string> FakeDesktop::destroy_window(std::string_view label) {
    record({"destroy", std::string(label), {}});
    // Queued, as the real framework does.
    return post_to_main([this, label = std::string(label)] { end_window(label); });
}

void FakeDesktop::end_window(std::string_view label) {
    std::function<void(WindowEvent)> handler;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
        if (found == windows_.end()) return;
        handler = std::move(found->second);
        // Erased before the handler is called, so the handler already sees has_window answer
        // false, and a second call for a single window does nothing.
        windows_.erase(found);
    }
    if (handler) handler(WindowEvent::Destroyed);
}

std::vector<FakeDesktop::Call> FakeDesktop::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<int> FakeDesktop::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

std::optional<WindowSpec> FakeDesktop::last_spec() const {
    std::lock_guard lock(mutex_);
    return last_spec_;
}

}  // namespace hw
