// One end of a stream socket carrying lines of text both ways, served by a
// GLib main context: reads never block and writes are queued until the socket
// takes them, so neither side can stall the other's loop. Used by the tray
// program and the dashboard program alike.
//
// The end of the peer's input is not the end of the channel: what is queued
// for the peer is still sent (within a time bound), then the channel ends.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "host/gtk/glib_handles.hpp"

namespace hw::gtk {

class LineChannel {
public:
    // A line longer than this ends the channel: the peer is broken.
    static constexpr std::size_t kMaxLine = 64u << 20;

    struct Limits {
        // More output than this waiting for the peer: the peer is hung and the
        // channel ends.
        std::size_t max_queued = 16u << 20;
        // How long queued output may take to go once the peer's input has ended.
        std::chrono::milliseconds drain = std::chrono::seconds(5);
    };

    // Takes ownership of `fd`. `on_line` gets each line without its "\n";
    // `on_end` runs once, when the channel is over: the peer is gone, the
    // stream broke, the peer was found hung, or its input ended and what was
    // queued has been sent.
    LineChannel(int fd, std::function<void(std::string line)> on_line,
                std::function<void()> on_end, Limits limits);
    LineChannel(int fd, std::function<void(std::string line)> on_line,
                std::function<void()> on_end)
        : LineChannel(fd, std::move(on_line), std::move(on_end), Limits{}) {}
    ~LineChannel();
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    // Queues `line` (which must hold no "\n") and its line end.
    void send(std::string_view line);
    // As send, but a line queued earlier under the same `key` and not yet
    // begun is dropped: the peer only needs the newest.
    void send_latest(std::string_view key, std::string_view line);
    bool open() const { return fd_ >= 0; }
    // The peer has sent all it will; the channel only finishes sending.
    bool input_ended() const { return input_ended_; }
    std::size_t queued_bytes() const { return queued_bytes_; }
    // The channel ended because the peer took nothing while output piled up.
    bool peer_hung() const { return peer_hung_; }
    // Stops reading and drops what is queued; on_end is not called.
    void close();

private:
    struct Pending {
        std::string text;
        std::string key;
    };

    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    void queue(std::string_view key, std::string_view line);
    void flush();
    void input_over();
    void end();

    int fd_;
    Limits limits_;
    SourceId read_source_;
    SourceId write_source_;
    SourceId drain_timer_;
    bool input_ended_ = false;
    bool peer_hung_ = false;
    std::string input_;
    std::deque<Pending> output_;
    std::size_t output_offset_ = 0;
    std::size_t queued_bytes_ = 0;
    std::function<void(std::string)> on_line_;
    std::function<void()> on_end_;
};

}  // namespace hw::gtk
