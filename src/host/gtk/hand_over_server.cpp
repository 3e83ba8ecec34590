#include "host/gtk/hand_over_server.hpp"

#include <glib-unix.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "host/gtk/line_channel.hpp"
#include "host/gtk/single_instance.hpp"

namespace hw::gtk {

struct HandOverServer::HandOver {
    HandOverServer* server = nullptr;
    std::uint64_t serial = 0;
    std::unique_ptr<LineChannel> channel;
    // Its descriptor, the channel's while the channel is open.
    int fd = -1;
    // Its line has come: the launch is being answered.
    bool answered = false;
    // Its channel is over; it goes in the next turn, not from inside the channel's callback.
    bool ended = false;
    SourceId deadline;
};

HandOverServer::HandOverServer(int listen_fd, Options options, std::function<void(SecondInstance)> on_launch)
    : listen_fd_(listen_fd), options_(options), on_launch_(std::move(on_launch)) {
    listen();
}

HandOverServer::~HandOverServer() {
    stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HandOverServer::stop() {
    stopped_ = true;
    hand_overs_.clear();
    listen_source_.reset();
    listen_pause_.reset();
    sweep_.reset();
}

void HandOverServer::listen() {
    if (stopped_ || listen_source_ || listen_pause_) return;
    listen_source_ = SourceId(g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<HandOverServer*>(data)->accept_one();
            return G_SOURCE_CONTINUE;
        },
        this));
}

void HandOverServer::rest() {
    listen_source_.reset();
    listen_pause_ = fire_once_after<&HandOverServer::listen_pause_, &HandOverServer::listen>(options_.listen_pause, this);
}

std::map<std::uint64_t, std::unique_ptr<HandOverServer::HandOver>>::iterator HandOverServer::oldest_idle() {
    return std::find_if(hand_overs_.begin(), hand_overs_.end(), [](const auto& entry) {
        const HandOver& hand_over = *entry.second;
        if (hand_over.answered || !hand_over.channel->open()) return false;
        // Its line may have come and not yet been read.
        int waiting = 0;
        return ::ioctl(hand_over.fd, FIONREAD, &waiting) == 0 && waiting == 0;
    });
}

void HandOverServer::drop(std::uint64_t serial) {
    hand_overs_.erase(serial);
    if (std::exchange(waiting_for_room_, false)) listen();
}

void HandOverServer::drop_ended() {
    if (std::erase_if(hand_overs_, [](const auto& entry) { return entry.second->ended; }) > 0 &&
        std::exchange(waiting_for_room_, false))
        listen();
}

void HandOverServer::accept_one() {
    drop_ended();
    while (!hand_overs_.empty() && hand_overs_.size() >= options_.max_open) {
        // A later launch sends its line at once: the oldest silent one makes room.
        auto idle = oldest_idle();
        if (idle == hand_overs_.end()) {
            // Every one is a launch being answered, which goes when its launch has
            // read "ok", at the latest at its deadline; dropping it would fail a
            // launch that was acted on. The new one waits in the backlog meanwhile,
            // and its launch waits for an answer longer than a deadline.
            waiting_for_room_ = true;
            listen_source_.reset();
            return;
        }
        hand_overs_.erase(idle);
    }

    const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        const int error = errno;
        // Nothing to take, or one connection lost on its way in: the socket stays
        // readable only while another waits.
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO)
            return;
        if (error == EMFILE || error == ENFILE) {
            // A silent connection gives up its descriptor for the one waiting.
            if (auto idle = oldest_idle(); idle != hand_overs_.end()) {
                hand_overs_.erase(idle);
                return;
            }
        }
        // Out of descriptors or memory (or worse): the connection waits in the
        // backlog, so the socket stays readable. Rest instead of turning the loop
        // at full speed until the shortage is over.
        rest();
        return;
    }
    if (!peer_is_same_user(peer)) {
        ::close(peer);
        return;
    }

    const std::uint64_t serial = next_serial_++;
    auto hand_over = std::make_unique<HandOver>();
    HandOver* raw = hand_over.get();
    raw->server = this;
    raw->serial = serial;
    raw->fd = peer;
    raw->channel = std::make_unique<LineChannel>(
        peer,
        [this, raw](std::string line) {
            raw->answered = true;
            auto launch = parse_hand_over(line);
            raw->channel->send("ok");
            if (launch && on_launch_) on_launch_(std::move(*launch));
        },
        [this, raw] {
            raw->ended = true;
            if (!sweep_) sweep_ = fire_once_after<&HandOverServer::sweep_, &HandOverServer::drop_ended>(
                              std::chrono::milliseconds(0), this);
        });
    // However it goes, a hand-over is short: a later launch sends its line at
    // once and leaves when answered.
    raw->deadline = SourceId(g_timeout_add(
        static_cast<guint>(options_.deadline.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<HandOver*>(data);
            self->deadline.forget();
            self->server->drop(self->serial);
            return G_SOURCE_REMOVE;
        },
        raw));
    hand_overs_.emplace(serial, std::move(hand_over));
}

}  // namespace hw::gtk
