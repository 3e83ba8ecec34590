#include "host/gtk/line_channel.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "model/secret_wipe.hpp"

namespace hw::gtk {

// Marks itself when the channel is destroyed under it; nested ones form a stack.
class LineChannel::Alive {
public:
    explicit Alive(LineChannel* channel) : channel_(channel), outer_(channel->alive_) {
        channel->alive_ = this;
    }
    ~Alive() {
        if (channel_) channel_->alive_ = outer_;
    }
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
    bool gone() const { return channel_ == nullptr; }

private:
    friend class LineChannel;
    LineChannel* channel_;
    Alive* outer_;
};

LineChannel::LineChannel(int fd, std::function<void(std::string)> on_line,
                         std::function<void()> on_end, Limits limits)
    : fd_(fd), limits_(limits), on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    read_source_ = SourceId(g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &LineChannel::on_readable, this));
}

LineChannel::~LineChannel() {
    for (Alive* alive = alive_; alive; alive = alive->outer_) alive->channel_ = nullptr;
    close();
}

void LineChannel::close() {
    read_source_.reset();
    write_source_.reset();
    drain_timer_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (Pending& queued : output_) wipe_secret(queued.text);
    output_.clear();
    output_offset_ = 0;
    queued_bytes_ = 0;
    unkeyed_bytes_ = 0;
    // What lies beyond the input's end is wiped as it is consumed.
    wipe_bytes(input_.data(), input_.size());
    input_.clear();
    input_.shrink_to_fit();
    input_scanned_ = 0;
}

void LineChannel::end() {
    if (fd_ < 0) return;
    close();
    if (auto notify = std::exchange(on_end_, nullptr)) notify();
}

void LineChannel::send(std::string_view line) { queue({}, line); }

void LineChannel::send_latest(std::string_view key, std::string_view line) { queue(key, line); }

void LineChannel::queue(std::string_view key, std::string_view line) {
    if (fd_ < 0) return;
    if (!key.empty()) {
        // The front may be half written already; it has to go out whole.
        auto first = output_.begin() + (output_offset_ > 0 ? 1 : 0);
        auto older = std::find_if(first, output_.end(), [&](const Pending& p) { return p.key == key; });
        if (older != output_.end()) {
            queued_bytes_ -= older->text.size();
            wipe_secret(older->text);
            output_.erase(older);
        }
    }
    Pending pending{.text = {}, .key = std::string(key)};
    pending.text.reserve(line.size() + 1);
    pending.text.append(line);
    pending.text.push_back('\n');
    queued_bytes_ += pending.text.size();
    if (key.empty()) unkeyed_bytes_ += pending.text.size();
    output_.push_back(std::move(pending));
    Alive alive(this);
    flush();
    if (alive.gone() || fd_ < 0) return;
    // The line being written may be long and still go to a peer that reads; only what
    // piles up behind it tells of a peer that takes nothing.
    if (waiting_behind_front() > limits_.max_queued) {
        peer_hung_ = true;
        end();
    }
}

std::size_t LineChannel::waiting_behind_front() const {
    if (output_.empty() || !output_.front().key.empty()) return unkeyed_bytes_;
    return unkeyed_bytes_ - (output_.front().text.size() - output_offset_);
}

void LineChannel::flush() {
    while (fd_ >= 0 && !output_.empty()) {
        const std::string& front = output_.front().text;
        const ssize_t written = ::send(fd_, front.data() + output_offset_,
                                       front.size() - output_offset_, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return end();
        }
        output_offset_ += static_cast<std::size_t>(written);
        queued_bytes_ -= static_cast<std::size_t>(written);
        if (output_.front().key.empty()) unkeyed_bytes_ -= static_cast<std::size_t>(written);
        if (output_offset_ == front.size()) {
            // Lines carry passwords on their way to the tray program.
            wipe_secret(output_.front().text);
            output_.pop_front();
            output_offset_ = 0;
        }
    }
    if (fd_ < 0) return;
    if (output_.empty()) {
        write_source_.reset();
        if (input_ended_) end();
    } else if (!write_source_) {
        write_source_ = SourceId(g_unix_fd_add(fd_, G_IO_OUT, &LineChannel::on_writable, this));
    }
}

void LineChannel::input_over() {
    input_ended_ = true;
    if (output_.empty()) return end();
    drain_timer_ = fire_once_after<&LineChannel::drain_timer_, &LineChannel::end>(limits_.drain, this);
}

gboolean LineChannel::on_writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<LineChannel*>(data);
    self->write_source_.forget();
    self->flush();
    return G_SOURCE_REMOVE;
}

void LineChannel::consume_input(std::size_t count) {
    if (count == 0) return;
    const std::size_t before = input_.size();
    input_.erase(0, count);
    // The bytes moved down leave a copy, and the consumed lines their text, past the end.
    wipe_bytes(input_.data() + input_.size(), before - input_.size());
    input_scanned_ = input_.size();
}

gboolean LineChannel::on_readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<LineChannel*>(data);
    Alive alive(self);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(self->fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (got < 0) {
            self->read_source_.forget();
            self->end();
            return G_SOURCE_REMOVE;
        }
        if (got == 0) {
            // The peer's writing side is closed; ours may still have answers to give.
            self->read_source_.forget();
            self->input_over();
            return G_SOURCE_REMOVE;
        }
        self->input_.append(buffer, static_cast<std::size_t>(got));
        // Only the bytes just read can hold a line end not yet seen.
        std::size_t start = 0;
        for (std::size_t nl; (nl = self->input_.find('\n', self->input_scanned_)) != InputText::npos;) {
            std::string line(self->input_.data() + start, nl - start);
            start = self->input_scanned_ = nl + 1;
            self->on_line_(std::move(line));
            // The handler may close the channel (and so this object's buffers), or destroy it.
            if (alive.gone() || self->fd_ < 0) return G_SOURCE_REMOVE;
        }
        self->input_scanned_ = self->input_.size();
        self->consume_input(start);
        if (self->input_.size() > kMaxLine) {
            self->read_source_.forget();
            self->end();
            return G_SOURCE_REMOVE;
        }
    }
}

}  // namespace hw::gtk
