// The GLib main loop of the tray program with its queue of jobs from any
// thread. The queue is the loop's own: a job runs on the main thread in its
// turn, or never — once the loop has ended (or this object is gone) queued
// jobs are dropped and waiting threads are released, so a job may refer to
// what its poster keeps alive until then.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace hw::gtk {

class MainLoop {
public:
    // The calling thread is the main thread.
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Runs `job` on the main thread in its turn; an error once the loop has ended.
    std::expected<void, std::string> post(std::function<void()> job);
    // Runs `job` at once on the main thread, else posts it and waits. Returns
    // only when the job has run or can no longer run.
    std::expected<void, std::string> run_and_wait(std::function<void()> job);

    // Runs the loop until quit() (main thread).
    void run();
    void quit();
    // The loop is over: no job runs any more and every waiter is released.
    // Main thread; idempotent.
    void end();
    bool ended() const;
    // For tests: the jobs queued and not yet run.
    std::size_t queued() const;

private:
    struct Waiter;

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    void run_one();

    std::thread::id main_thread_;
    GMainLoop* loop_ = nullptr;
    GSource* source_ = nullptr;

    mutable std::mutex mutex_;
    bool ended_ = false;
    std::deque<std::function<void()>> jobs_;
    std::set<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace hw::gtk
