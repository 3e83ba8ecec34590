// One end of a stream socket carrying lines of text both ways, served by a
// GLib main context: reads never block and writes are queued until the socket
// takes them, so neither side can stall the other's loop. Used by the tray
// program and the dashboard program alike.
#pragma once

#include <glib.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace hw::gtk {

class LineChannel {
public:
    // A line longer than this ends the channel: the peer is broken.
    static constexpr std::size_t kMaxLine = 64u << 20;

    // Takes ownership of `fd`. `on_line` gets each line without its "\n";
    // `on_end` runs once, when the peer is gone or the stream broke.
    LineChannel(int fd, std::function<void(std::string line)> on_line,
                std::function<void()> on_end);
    ~LineChannel();
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    // Queues `line` (which must hold no "\n") and its line end.
    void send(std::string_view line);
    bool open() const { return fd_ >= 0; }
    // Stops reading and drops what is queued; on_end is not called.
    void close();

private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    void flush();
    void end();

    int fd_;
    guint read_source_ = 0;
    guint write_source_ = 0;
    std::string input_;
    std::deque<std::string> output_;
    std::size_t output_offset_ = 0;
    std::function<void(std::string)> on_line_;
    std::function<void()> on_end_;
};

}  // namespace hw::gtk
