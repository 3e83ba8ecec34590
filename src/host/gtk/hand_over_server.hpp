// The running instance's end of the hand-over (single_instance.hpp): it accepts
// later launches on the listening socket, answers each line with "ok" and passes
// the launch on, and keeps what connections may hold in bounds: a deadline each,
// a cap on how many are open, and a rest when accepting fails. All of its GLib
// sources go with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "host/desktop.hpp"
#include "host/gtk/glib_handles.hpp"

namespace hw::gtk {

class HandOverServer {
public:
    struct Options {
        // A later launch sends its line at once; a connection open this long is dropped.
        std::chrono::milliseconds deadline = std::chrono::seconds(2);
        std::size_t max_open = 32;
        // Accepting failed for want of descriptors or memory: how long the listening socket rests.
        std::chrono::milliseconds listen_pause = std::chrono::seconds(1);
    };

    // Takes `listen_fd` and serves it on the default main context.
    HandOverServer(int listen_fd, Options options, std::function<void(SecondInstance)> on_launch);
    ~HandOverServer();
    HandOverServer(const HandOverServer&) = delete;
    HandOverServer& operator=(const HandOverServer&) = delete;

    // Drops every connection and stops listening; the socket stays open (and
    // later launches wait in its backlog) until this object goes.
    void stop();
    // The connections open, for tests.
    std::size_t open() const { return hand_overs_.size(); }

private:
    struct HandOver;

    void listen();
    void accept_one();
    void rest();
    // The oldest connection that has sent nothing yet; end() without one.
    std::map<std::uint64_t, std::unique_ptr<HandOver>>::iterator oldest_idle();
    void drop(std::uint64_t serial);
    void drop_ended();

    int listen_fd_;
    Options options_;
    std::function<void(SecondInstance)> on_launch_;
    std::map<std::uint64_t, std::unique_ptr<HandOver>> hand_overs_;
    std::uint64_t next_serial_ = 1;
    // Every connection is a launch still being answered: accepting waits until one goes.
    bool waiting_for_room_ = false;
    bool stopped_ = false;
    SourceId listen_source_;
    SourceId listen_pause_;
    SourceId sweep_;
};

}  // namespace hw::gtk
