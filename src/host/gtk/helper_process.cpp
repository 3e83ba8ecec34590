/*
 * Spawns a child program joined to this process by a socket pair and follows it until it is
 * reaped. Once start() returns, the main loop drives the rest: the LineChannel delivers lines and
 * the end of the stream, a child watch reports the exit, and a one-shot timer turns a request to
 * close into SIGKILL. These paths share exited_, which stops any signal or wait on a pid that has
 * already been reaped.
 */
#include "host/gtk/helper_process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw::gtk {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void child_setup(gpointer parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above: then nobody would signal us.
    if (::getppid() != static_cast<pid_t>(reinterpret_cast<gintptr>(parent))) ::_exit(1);
}

}  // namespace

std::expected<std::unique_ptr<HelperProcess>, std::string> HelperProcess::start(Options options,
                                                                                Callbacks callbacks) {
    // pid_ stays 0 until the spawn succeeds, so on an early error return the destructor neither
    // signals nor waits.
    std::unique_ptr<HelperProcess> helper(new HelperProcess(std::move(options), std::move(callbacks)));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(std::string("socketpair: ") + std::strerror(errno));

    // argv will point into these strings, so the list must be complete before the pointers are
    // taken.
    std::vector<std::string> words{helper->options_.program};
    words.insert(words.end(), helper->options_.args.begin(), helper->options_.args.end());
    words.emplace_back("--channel=3");
    std::vector<gchar*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const gint source_fds[] = {ends[1]};
    const gint target_fds[] = {3};
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_async_with_pipes_and_fds(
        nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, &child_setup,
        reinterpret_cast<gpointer>(static_cast<gintptr>(::getpid())), -1, -1, -1, source_fds, target_fds, 1,
        &pid, nullptr, nullptr, nullptr, &error);
    ::close(ends[1]);
    if (!spawned) {
        std::string text = error ? error->message : "cannot start the dashboard program";
        g_clear_error(&error);
        ::close(ends[0]);
        return std::unexpected(std::move(text));
    }
    helper->pid_ = pid;
    // The callbacks keep this raw pointer; it stays valid when the unique_ptr is handed to the
    // caller, as the object itself does not move.
    HelperProcess* self = helper.get();
    helper->child_watch_ = SourceId(g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto* self = static_cast<HelperProcess*>(data);
            // GLib has reaped it: its number may name another process from now on.
            self->child_watch_.forget();
            self->grace_timer_.reset();
            // Set before on_exit runs, so a kill_now() from that callback does nothing.
            self->exited_ = true;
            g_spawn_close_pid(child);
            if (self->callbacks_.on_exit) self->callbacks_.on_exit(child, status);
        },
        self));
    helper->channel_ = std::make_unique<LineChannel>(
        ends[0], [self](std::string line) { self->callbacks_.on_line(std::move(line)); },
        [self] {
            // A program that takes nothing while its output piles up is hung.
            if (self->channel_->peer_hung()) self->kill_now();
            if (self->callbacks_.on_end) self->callbacks_.on_end();
        },
        helper->options_.limits);
    return helper;
}

HelperProcess::~HelperProcess() {
    channel_.reset();
    grace_timer_.reset();
    // The watch goes before the waitpid below, so that GLib does not reap the same child.
    child_watch_.reset();
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        g_spawn_close_pid(pid_);
    }
}

void HelperProcess::ask_to_close(std::string_view close_line) {
    channel_->send(close_line);
    start_grace();
}

void HelperProcess::let_end() { start_grace(); }

// Only sends the signal: exited_ stays false until the child watch has reaped the program.
void HelperProcess::kill_now() {
    if (!exited_) ::kill(pid_, SIGKILL);
}

void HelperProcess::start_grace() {
    // A running timer is not restarted: with a grace of 3 s, ask_to_close() at 0 s and let_end()
    // at 2 s still kill at 3 s.
    if (grace_timer_ || exited_) return;
    grace_timer_ = fire_once_after<&HelperProcess::grace_timer_, &HelperProcess::kill_now>(options_.close_grace, this);
}

}  // namespace hw::gtk
