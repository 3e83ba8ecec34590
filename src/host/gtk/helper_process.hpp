// One dashboard program started by the tray program: its spawn, the channel to
// it, the watch on its end, the timer that ends it when it does not end by
// itself, and its reaping. All of them go with this object.
//
// The program gets `close_grace` to exit by itself once it was asked to close
// or its channel has ended; one still there after that is killed. It is also
// killed by the kernel when the tray program dies (PR_SET_PDEATHSIG), whatever
// it is busy with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/glib_handles.hpp"
#include "host/gtk/line_channel.hpp"

namespace hw::gtk {

class HelperProcess {
public:
    struct Options {
        std::string program;
        std::vector<std::string> args;
        std::chrono::milliseconds close_grace = std::chrono::seconds(3);
        LineChannel::Limits limits{};
    };
    struct Callbacks {
        std::function<void(std::string line)> on_line;
        // The channel is over (the program closed it, or died, or hung).
        std::function<void()> on_end;
        // The program has ended and was reaped; its wait status.
        std::function<void(pid_t pid, int status)> on_exit;
    };

    // Starts the program with its end of a socket pair as descriptor 3 and
    // "--channel=3" after `args`. Main thread only: the kernel's parent-death
    // signal follows the thread that started the child.
    static std::expected<std::unique_ptr<HelperProcess>, std::string> start(Options options,
                                                                            Callbacks callbacks);
    // Kills the program if it still runs and reaps it.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }
    LineChannel& channel() { return *channel_; }
    // Sends `close_line` and gives the program its grace to end.
    void ask_to_close(std::string_view close_line);
    // The program's channel has ended: it gets its grace to end.
    void let_end();
    // Ends it at once (it is hung).
    void kill_now();

private:
    HelperProcess(Options options, Callbacks callbacks) : options_(std::move(options)), callbacks_(std::move(callbacks)) {}
    void start_grace();

    Options options_;
    Callbacks callbacks_;
    pid_t pid_ = 0;
    bool exited_ = false;
    std::unique_ptr<LineChannel> channel_;
    SourceId child_watch_;
    SourceId grace_timer_;
};

}  // namespace hw::gtk
