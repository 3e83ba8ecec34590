#include "host/gtk/line_channel.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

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
                         std::function<void()> on_end)
    : fd_(fd), on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    read_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 &LineChannel::on_readable, this);
}

LineChannel::~LineChannel() { close(); }

void LineChannel::close() {
    if (read_source_) g_source_remove(read_source_);
    if (write_source_) g_source_remove(write_source_);
    read_source_ = write_source_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (std::string& queued : output_) wipe_secret(queued);
    output_.clear();
    output_offset_ = 0;
    wipe_secret(input_);
}

void LineChannel::end() {
    if (fd_ < 0) return;
    close();
    if (auto notify = std::exchange(on_end_, nullptr)) notify();
}

void LineChannel::send(std::string_view line) {
    if (fd_ < 0) return;
    std::string framed;
    framed.reserve(line.size() + 1);
    framed.append(line);
    framed.push_back('\n');
    output_.push_back(std::move(framed));
    flush();
}

void LineChannel::flush() {
    while (fd_ >= 0 && !output_.empty()) {
        const std::string& front = output_.front();
        const ssize_t written = ::send(fd_, front.data() + output_offset_,
                                       front.size() - output_offset_, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return end();
        }
        output_offset_ += static_cast<std::size_t>(written);
        if (output_offset_ == front.size()) {
            // Lines carry passwords on their way to the tray program.
            wipe_secret(output_.front());
            output_.pop_front();
            output_offset_ = 0;
        }
    }
    if (fd_ < 0) return;
    if (!output_.empty() && !write_source_) {
        write_source_ = g_unix_fd_add(fd_, G_IO_OUT, &LineChannel::on_writable, this);
    } else if (output_.empty() && write_source_) {
        g_source_remove(write_source_);
        write_source_ = 0;
    }
}

gboolean LineChannel::on_writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<LineChannel*>(data);
    self->write_source_ = 0;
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
        if (got <= 0) {
            self->read_source_ = 0;  // removed by returning REMOVE below
            self->end();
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
            self->read_source_ = 0;
            self->end();
            return G_SOURCE_REMOVE;
        }
    }
}

}  // namespace hw::gtk
