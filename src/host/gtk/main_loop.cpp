/*
 * Runs queued functions on the main thread through a custom GSource whose ready time serves as the
 * wake-up flag: 0 while jobs wait, -1 when the queue is empty. post() and run_and_wait() fill
 * jobs_ under mutex_, and dispatch() leaves each turn to run_one(), which takes one job out and
 * calls it unlocked. A thread in run_and_wait() sleeps on a Waiter of its own until the job or
 * end() finishes it. Once end() has set ended_, under the same mutex, nothing more is queued.
 */
#include "host/gtk/main_loop.hpp"

#include <utility>

namespace hw::gtk {

namespace {

std::string loop_gone() { return "the event loop is not running"; }

// The GSource must stay the first member: g_source_new() allocates sizeof(JobSource) and returns
// the base, which dispatch() casts back to reach loop.
struct JobSource {
    GSource base;
    MainLoop* loop;
};

}  // namespace

// Shared by the waiting thread, waiters_ and the queued job, so it lives until the last of them
// lets go.
struct MainLoop::Waiter {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    bool ran = false;

    void finish(bool job_ran) {
        std::lock_guard lock(mutex);
        done = true;
        ran = job_ran;
        done_changed.notify_all();
    }
};

gboolean MainLoop::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<JobSource*>(source)->loop->run_one();
    return G_SOURCE_CONTINUE;
}

MainLoop::MainLoop() : main_thread_(std::this_thread::get_id()) {
    // With no prepare or check callback, the ready time alone decides when dispatch() is called.
    static GSourceFuncs funcs{nullptr, nullptr, &MainLoop::dispatch, nullptr, nullptr, nullptr};
    loop_ = g_main_loop_new(nullptr, FALSE);
    source_ = g_source_new(&funcs, sizeof(JobSource));
    reinterpret_cast<JobSource*>(source_)->loop = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "hearthwick jobs");
    g_source_set_ready_time(source_, -1);
    g_source_attach(source_, nullptr);
}

MainLoop::~MainLoop() {
    end();
    g_main_loop_unref(loop_);
}

bool MainLoop::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::size_t MainLoop::queued() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::expected<void, std::string> MainLoop::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::unexpected(loop_gone());
    jobs_.push_back(std::move(job));
    // Thread-safe: wakes the main context when it sleeps.
    g_source_set_ready_time(source_, 0);
    return {};
}

void MainLoop::run_one() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty() || ended_) {
            g_source_set_ready_time(source_, -1);
            return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // One job per turn of the loop, as idle callbacks would: a quit asked by
        // one job is seen before the next.
        if (jobs_.empty()) g_source_set_ready_time(source_, -1);
    }
    // Called without mutex_, so the job may itself call post() or queued().
    job();
}

std::expected<void, std::string> MainLoop::run_and_wait(std::function<void()> job) {
    // Waiting here would hang, since only this thread can dispatch the job.
    if (on_main_thread()) {
        job();
        return {};
    }
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (ended_) return std::unexpected(loop_gone());
        waiters_.insert(waiter);
        jobs_.push_back([this, waiter, job = std::move(job)] {
            job();
            {
                std::lock_guard lock(mutex_);
                waiters_.erase(waiter);
            }
            waiter->finish(true);
        });
        g_source_set_ready_time(source_, 0);
    }
    std::unique_lock lock(waiter->mutex);
    waiter->done_changed.wait(lock, [&] { return waiter->done; });
    if (!waiter->ran) return std::unexpected(std::string("the event loop ended before the job ran"));
    return {};
}

void MainLoop::run() { g_main_loop_run(loop_); }

void MainLoop::quit() { g_main_loop_quit(loop_); }

void MainLoop::end() {
    // Swapped out so that what the jobs captured is destroyed after mutex_ is released.
    std::deque<std::function<void()>> dropped;
    std::set<std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(jobs_);
        waiting.swap(waiters_);
        if (source_) {
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
    }
    // Dropped before the waiters are told: a waiter's job may hold what the
    // waiter frees once it returns.
    dropped.clear();
    for (const auto& waiter : waiting) waiter->finish(false);
}

}  // namespace hw::gtk
