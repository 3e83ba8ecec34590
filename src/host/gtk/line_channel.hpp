// One end of a stream socket carrying lines of text both ways, served by a
// GLib main context: reads never block and writes are queued until the socket
// takes them, so neither side can stall the other's loop. Used by the tray
// program and the dashboard program alike.
//
// The end of the peer's input is not the end of the channel: what is queued
// for the peer is still sent (within a time bound), then the channel ends.
//
// Handlers may close or destroy the channel, on_line and on_end alike. on_end
// may run inside send() or send_latest(), when the stream breaks or the peer
// is found hung there: the channel is then closed when the call returns (or
// gone, if on_end destroyed it), so a caller that sends from a loop over its
// own state must expect that state to have changed.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "host/gtk/glib_handles.hpp"
#include "model/secret_wipe.hpp"

namespace hw::gtk {

class LineChannel {
public:
    // A line longer than this ends the channel: the peer is broken.
    static constexpr std::size_t kMaxLine = 64u << 20;

    struct Limits {
        // More output than this waiting behind the line being written: the peer
        // is hung and the channel ends. The line being written may be of any
        // length up to kMaxLine; a peer that reads it is not hung for its size.
        // Keyed lines do not count: only the newest of each key waits, so they
        // cannot pile up however slowly the peer reads.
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
    // A request may carry a password: a partial line must not be left in a block the
    // buffer outgrew.
    using InputText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    // Lets code that ran a handler tell whether the handler destroyed the channel.
    class Alive;

    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    void queue(std::string_view key, std::string_view line);
    void flush();
    void input_over();
    void end();
    void consume_input(std::size_t count);
    std::size_t waiting_behind_front() const;

    int fd_;
    Limits limits_;
    SourceId read_source_;
    SourceId write_source_;
    SourceId drain_timer_;
    bool input_ended_ = false;
    bool peer_hung_ = false;
    InputText input_;
    // How much of input_ has been searched for a line end.
    std::size_t input_scanned_ = 0;
    std::deque<Pending> output_;
    std::size_t output_offset_ = 0;
    std::size_t queued_bytes_ = 0;
    // The part of queued_bytes_ in lines without a key.
    std::size_t unkeyed_bytes_ = 0;
    std::function<void(std::string)> on_line_;
    std::function<void()> on_end_;
    Alive* alive_ = nullptr;
};

}  // namespace hw::gtk
