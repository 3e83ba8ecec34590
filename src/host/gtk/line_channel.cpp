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

namespace {

// Overwrites what lies between the text's end and its capacity: bytes moved or consumed
// that a later growth would free as they are.
void wipe_spare(std::string& text) {
    const std::size_t kept = text.size();
    text.resize(text.capacity());
    wipe_bytes(text.data() + kept, text.size() - kept);
    text.resize(kept);
}

}  // namespace

LineChannel::LineChannel(int fd, std::function<void(std::string)> on_line,
                         std::function<void()> on_end, Limits limits)
    : fd_(fd), limits_(limits), on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    read_source_ = SourceId(g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &LineChannel::on_readable, this));
}

LineChannel::~LineChannel() { close(); }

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
    wipe_secret(input_);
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
            output_.erase(older);
        }
    }
    Pending pending{.text = {}, .key = std::string(key)};
    pending.text.reserve(line.size() + 1);
    pending.text.append(line);
    pending.text.push_back('\n');
    queued_bytes_ += pending.text.size();
    output_.push_back(std::move(pending));
    flush();
    if (fd_ >= 0 && queued_bytes_ > limits_.max_queued) {
        peer_hung_ = true;
        end();
    }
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

gboolean LineChannel::on_readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<LineChannel*>(data);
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
        std::size_t start = 0;
        for (std::size_t nl; (nl = self->input_.find('\n', start)) != std::string::npos;
             start = nl + 1) {
            // The handler may close the channel (and so this object's buffers).
            self->on_line_(self->input_.substr(start, nl - start));
            if (self->fd_ < 0) return G_SOURCE_REMOVE;
        }
        self->input_.erase(0, start);
        wipe_spare(self->input_);  // the lines handed on may have carried a password
        if (self->input_.size() > kMaxLine) {
            self->read_source_.forget();
            self->end();
            return G_SOURCE_REMOVE;
        }
    }
}

}  // namespace hw::gtk
