/*
 * Checks a LineChannel over a Unix socket pair: the channel gets ends[0], and the test plays the
 * peer on ends[1] and closes only that end itself. Incoming bytes come out as lines through one
 * callback, lines given to send() or send_latest() go out with a newline added, and a second
 * callback tells that the stream has ended. Queued output moves while the default GLib main
 * context is turned, so the tests read with MSG_DONTWAIT inside turn_until() or make their
 * blocking calls on another thread. The global operator new and delete replaced here serve the
 * whole test program, but search freed blocks only while a test arms them.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/gtk/line_channel.hpp"
#include "main_loop_support.hpp"
#include "model/secret_wipe.hpp"

// While a test arms it, every block this program's C++ code frees is searched for a secret
// first: a block a buffer outgrew must not go back to the heap holding one.
namespace {
std::atomic<bool> g_scan_armed{false};
// A fixed array, so that keeping the secret puts no copy of it on the heap being searched. It and
// its size are filled in before the flag is set.
char g_scan_secret[64];
// Must be above zero when the scan is armed: memmem finds an empty needle at once, and every freed
// block would count as a hit.
std::size_t g_scan_secret_size = 0;
std::atomic<int> g_scan_hits{0};

void scan_freed(void* block) {
    if (!block || !g_scan_armed.load(std::memory_order_relaxed)) return;
    // The usable size takes in the slack past what was asked for, so bytes left beyond a string's
    // current end are searched as well. This has to run before free(), while the block may still
    // be read.
    if (::memmem(block, ::malloc_usable_size(block), g_scan_secret, g_scan_secret_size)) ++g_scan_hits;
}
}  // namespace

// Blocks come from malloc so that malloc_usable_size and free fit them in the deletes below. The
// default array forms forward here too; memory GLib takes for itself does not pass through. A size
// of 0 asks for 1 byte, since malloc(0) may return null and that would be thrown as bad_alloc.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    scan_freed(block);
    std::free(block);
}
// The sized form has to be replaced along with the plain one, or blocks freed through it would
// miss the scan. The size is ignored because the allocator is asked for the usable one.
void operator delete(void* block, std::size_t) noexcept {
    scan_freed(block);
    std::free(block);
}

namespace hw::gtk {
namespace {

using namespace std::chrono_literals;

using testing_support::turn_until;

// The peer's 279 short lines take 1006 bytes and fit in one write; the answers come to 4,572,421
// bytes, so the channel sees the peer's end long before it can have written them.
TEST(LineChannel, a_peer_that_stops_writing_still_gets_every_answer) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    std::unique_ptr<LineChannel> channel;
    // Answers larger than the socket holds: most wait in the queue when the peer's end comes.
    const std::string padding(16 << 10, 'p');
    // The line callback answers through the `channel` pointer, which is therefore declared first
    // and is filled before the loop turns and delivers a line.
    channel = std::make_unique<LineChannel>(
        ends[0], [&](std::string line) { channel->send(line + " " + padding); }, [&] { ended = true; });

    std::string lines;
    for (int i = 0; i < 279; ++i) lines += std::to_string(i) + "\n";
    ASSERT_EQ(::write(ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // A half close: the channel reads an end of input, while ends[1] can still receive the
    // answers.
    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    std::string answers;
    // The condition does the reading, so each turn of the loop gives the channel room to write
    // more. A blocking recv here would stop the very loop that writes. A result of 0 comes only
    // after all buffered bytes are read and the channel's side has closed; -1 just means nothing
    // has come yet.
    ASSERT_TRUE(turn_until([&] {
        char buffer[65536];
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answers.append(buffer, static_cast<std::size_t>(n));
        return ended && n == 0;
    }));
    int count = 0;
    // Stepping past each newline found keeps find() from returning the same one again. The padding
    // holds none, so newlines count answers.
    for (std::size_t at = 0; (at = answers.find('\n', at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 279);
    // The last answer must be whole, with its own number: a cut at the tail would leave the number
    // or the padding short.
    EXPECT_TRUE(answers.ends_with("278 " + padding + "\n"));
    ::close(ends[1]);
}

TEST(LineChannel, queued_answers_go_out_after_the_peer_stops_writing_as_it_reads_them) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; });
    // More than the socket takes at once: most of it waits in the queue.
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) channel.send(big);
    // Without a queue at this point the peer's end would find nothing left to send, and the test
    // would show nothing.
    ASSERT_GT(channel.queued_bytes(), 0u);
    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    std::string got;
    ASSERT_TRUE(turn_until([&] {
        char buffer[65536];
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return ended && n == 0;
    }));
    // Each line gains one newline: 8 * 1,048,577 = 8,388,616 bytes.
    EXPECT_EQ(got.size(), 8 * (big.size() + 1));
    ::close(ends[1]);
}

// A newer line of a key drops the waiting one and goes to the back, it does not take over the old
// place: "state 3" comes after "other 1" although "state 1" was queued before "event a".
TEST(LineChannel, only_the_newest_line_of_a_key_waits_and_others_keep_their_order) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // A small send buffer makes the 64 KiB filler overflow it, whatever the system's default is.
    int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    LineChannel channel(ends[0], [](std::string) {}, [] {});
    // Fill the socket so that what follows queues.
    const std::string filler(1 << 16, 'f');
    channel.send(filler);
    channel.send_latest("state", "state 1");
    channel.send("event a");
    channel.send_latest("state", "state 2");
    channel.send("event b");
    channel.send_latest("other", "other 1");
    channel.send_latest("state", "state 3");

    std::string got;
    ::shutdown(ends[1], SHUT_WR);
    // Only the end of the stream is waited for, as this channel's end callback records nothing.
    ASSERT_TRUE(turn_until([&] {
        char buffer[65536];
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return n == 0;
    }));
    ASSERT_TRUE(got.starts_with(filler + "\n"));
    EXPECT_EQ(got.substr(filler.size() + 1), "event a\nevent b\nother 1\nstate 3\n");
    ::close(ends[1]);
}

// The loop is never turned here, so the end has to be reported from inside send(), and the drain
// time plays no part.
TEST(LineChannel, a_peer_that_takes_nothing_while_output_piles_up_is_hung) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; },
                        LineChannel::Limits{.max_queued = 1 << 20, .drain = 5s});
    const std::string line(1 << 16, 'x');
    // Up to 64 lines of 65,537 bytes with their newline make 4,194,368 bytes, four times the
    // bound, which leaves ample room for what the socket itself takes.
    for (int i = 0; i < 64 && !ended; ++i) channel.send(line);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(channel.peer_hung());
    EXPECT_FALSE(channel.open());
    ::close(ends[1]);
}

TEST(LineChannel, a_peer_that_stops_writing_and_never_reads_is_let_go_after_the_drain_bound) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; },
                        LineChannel::Limits{.max_queued = 64u << 20, .drain = 100ms});
    // These 8,388,616 bytes stay far below the 64 MiB bound, so it can only be the 100 ms drain
    // limit that ends the channel.
    for (int i = 0; i < 8; ++i) channel.send(std::string(1 << 20, 'x'));
    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    EXPECT_TRUE(turn_until([&] { return ended; }));
    // Running out of drain time is told apart from piling up past the bound: only the latter
    // counts as hung.
    EXPECT_FALSE(channel.peer_hung());
    ::close(ends[1]);
}

// A line whose every position tells where it is, so a lost or repeated piece shows.
std::string numbered_line(std::size_t size) {
    std::string line(size, '\0');
    // Seven shares no factor with 26, so the 26 letters of a row all differ, and i / 26 shifts the
    // next row by one: position 0 is 'a', 1 is 'h', 26 is 'b'. The pattern repeats after 676
    // bytes, so callers compare the length too. No newline can occur in it.
    for (std::size_t i = 0; i < size; ++i) line[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return line;
}

TEST(LineChannel, one_long_line_goes_whole_to_a_peer_that_reads_and_the_channel_stays_open) {
    for (const std::size_t size : {std::size_t{17} << 20, std::size_t{40} << 20}) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        bool ended = false;
        LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; });
        const std::string line = numbered_line(size);
        std::string got;
        std::atomic<bool> done = false;
        // The peer reads on its own thread with blocking calls while this one turns the loop.
        // `got` belongs to that thread until join(); only `done` is shared before that.
        std::thread peer([&] {
            std::vector<char> buffer(1 << 20);
            while (got.size() < line.size() + 1) {
                const ssize_t n = ::read(ends[1], buffer.data(), buffer.size());
                if (n <= 0) break;
                got.append(buffer.data(), static_cast<std::size_t>(n));
            }
            done = true;
        });
        channel.send(line);
        // Stopping on `ended` as well makes a channel that gives up fail at once instead of after
        // the full wait.
        EXPECT_TRUE(turn_until([&] { return done.load() || ended; })) << size;
        ::shutdown(ends[1], SHUT_RDWR);
        // The shutdown above wakes a read that is still blocked, so the join returns even when the
        // line never came whole.
        peer.join();
        // The loop has not turned since the shutdown, so the channel has not noticed it and these
        // checks still describe the state right after the transfer.
        EXPECT_FALSE(ended) << size;
        EXPECT_FALSE(channel.peer_hung()) << size;
        EXPECT_TRUE(channel.open()) << size;
        EXPECT_EQ(channel.queued_bytes(), 0u) << size;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not tens of megabytes
        // of text.
        EXPECT_TRUE(got == line + "\n") << size << ": got " << got.size() << " bytes";
        ::close(ends[1]);
    }
}

TEST(LineChannel, a_peer_that_reads_nothing_is_let_be_with_one_long_line_and_hung_once_more_piles_up) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; },
                        LineChannel::Limits{.max_queued = 4u << 20, .drain = 5s});
    // Five times the bound in a single line, with nothing behind it: the length of the line being
    // written does not count against max_queued.
    channel.send(std::string(20u << 20, 'x'));
    EXPECT_FALSE(ended);
    EXPECT_TRUE(channel.open());
    // Behind the line being written, up to the bound may wait.
    const std::string line(1u << 20, 'y');
    // Three lines with newlines are 3,145,731 bytes, under the bound of 4,194,304. The fourth
    // below makes 4,194,308, over it by the four newlines alone.
    for (int i = 0; i < 3; ++i) channel.send(line);
    EXPECT_FALSE(ended);
    channel.send(line);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(channel.peer_hung());
    EXPECT_FALSE(channel.open());
    ::close(ends[1]);
}

// A state near the reply caps travels as a line past the bound; the newest one waiting
// behind the one being written is a peer falling behind, not one that is hung.
TEST(LineChannel, long_keyed_lines_waiting_behind_a_long_front_do_not_make_the_peer_hung) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; },
                        LineChannel::Limits{.max_queued = 4u << 20, .drain = 5s});
    const std::string state(20u << 20, 's');
    // The first state is partly written and stays at the front; the second waits and is replaced
    // by the third. So at most one whole state waits, though it is itself five times the bound.
    for (int i = 0; i < 3; ++i) channel.send_latest("state", state);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(channel.open());
    EXPECT_GT(channel.queued_bytes(), state.size() + 1) << "the newest waits behind the front";
    // Lines without a key still pile up, and past the bound the peer is hung.
    for (int i = 0; i < 5 && !ended; ++i) channel.send(std::string(1u << 20, 'e'));
    // Five event lines come to 5,242,885 bytes, past the 4 MiB bound without counting the states.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(channel.peer_hung());
    ::close(ends[1]);
}

TEST(LineChannel, a_half_written_keyed_line_goes_out_whole_before_the_newest_of_its_key) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; });
    // More than the socket holds, and the peer has not read yet: it is half sent.
    const std::string first = numbered_line(1 << 20);
    channel.send_latest("state", first);
    // The two checks together prove the line is split: some of it is left and some has already
    // gone, so it can no longer be dropped for a newer one.
    ASSERT_GT(channel.queued_bytes(), 0u);
    ASSERT_LT(channel.queued_bytes(), first.size() + 1);
    // Measured, not computed, because how much the kernel took at once is not fixed.
    const std::size_t unsent = channel.queued_bytes();
    channel.send_latest("state", "state 2");
    channel.send_latest("state", "state 3");
    // "state 3" and its newline are 8 bytes; had "state 2" stayed as well, 16 would be added.
    EXPECT_EQ(channel.queued_bytes(), unsent + 8) << "only the newest waits behind it";

    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    std::string got;
    ASSERT_TRUE(turn_until([&] {
        char buffer[65536];
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return ended && n == 0;
    }));
    EXPECT_FALSE(channel.peer_hung());
    EXPECT_TRUE(got == first + "\nstate 3\n") << "got " << got.size() << " bytes, ending \""
                                                << got.substr(got.size() - std::min<std::size_t>(got.size(), 20))
                                                << "\"";
    ::close(ends[1]);
}

TEST(LineChannel, a_partial_line_leaves_no_copy_in_a_block_the_input_outgrew) {
    const std::string_view secret = "hunter2-correct-horse-battery";
    // The 29 bytes are copied without a terminator, and the size is kept beside them, so the
    // search matches them in the middle of a larger text too.
    std::memcpy(g_scan_secret, secret.data(), secret.size());
    g_scan_secret_size = secret.size();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int lines = 0;
    // The callback owns its copy of the line and wipes it before it is freed; otherwise the test's
    // own string would be the hit.
    LineChannel channel(ends[0], [&](std::string line) {
        ++lines;
        wipe_secret(line);
    }, [] {});
    // A request whose password comes in the first read, and whose rest makes the buffer grow.
    const std::string start = "{\"kind\":\"request\",\"request\":{\"password\":\"" + std::string(secret) + "\",\"x\":\"";
    const std::string rest = std::string(1 << 20, 'r') + "\"}}\n";
    g_scan_hits = 0;
    // Armed only once `start` and `rest` are built, because the temporaries used to join them held
    // the secret and were freed unwiped.
    g_scan_armed = true;
    ASSERT_EQ(::write(ends[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    int waiting = 0;
    // Nothing waiting on the channel's own end means it has taken the first piece. Without this
    // wait both pieces could come in one read, and the secret might never sit in a buffer that has
    // to grow.
    EXPECT_TRUE(turn_until([&] { return ::ioctl(ends[0], FIONREAD, &waiting) == 0 && waiting == 0; }));
    // The rest may be more than the socket holds, so a blocking write on this thread would keep
    // the loop from reading and never finish.
    std::thread peer([&] { ASSERT_EQ(::write(ends[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size())); });
    EXPECT_TRUE(turn_until([&] { return lines == 1; }));
    peer.join();
    // Disarmed before the end of the test, where `start` is freed with the secret still in it.
    g_scan_armed = false;
    EXPECT_EQ(g_scan_hits.load(), 0) << "blocks freed holding the password";
    ::close(ends[1]);
}

// Writes `text` in pieces of `piece` bytes, letting the channel read each before the next.
void write_in_pieces(int fd, int read_end, std::string_view text, std::size_t piece) {
    while (!text.empty()) {
        const std::size_t n = std::min(piece, text.size());
        ASSERT_EQ(::write(fd, text.data(), n), static_cast<ssize_t>(n));
        text.remove_prefix(n);
        const auto until = std::chrono::steady_clock::now() + 30s;
        // The next piece waits until the channel has emptied its end, so that two pieces do not
        // merge into one read. A failing ioctl ends the wait too.
        for (int waiting; ::ioctl(read_end, FIONREAD, &waiting) == 0 && waiting > 0;) {
            // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
            // recorded.
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            g_main_context_iteration(nullptr, FALSE);
        }
    }
}

TEST(LineChannel, lines_split_across_many_reads_arrive_whole_and_in_order) {
    // Line ends fall at the start, inside and at the end of the pieces.
    const std::vector<std::string> lines = {"", "a", numbered_line(5000), "", numbered_line(70000), "xyz"};
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    // The text is 75,010 bytes. Pieces of 1 split everything, 4095 cut both long lines, and 70,001
    // leave a second piece of 5,009 that holds the end of the longest line and all of the last.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{4095}, std::size_t{65536},
                                    std::size_t{70001}}) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::vector<std::string> got;
        LineChannel channel(ends[0], [&](std::string line) { got.push_back(std::move(line)); }, [] {});
        write_in_pieces(ends[1], ends[0], text, piece);
        EXPECT_TRUE(got == lines) << "pieces of " << piece << ": " << got.size() << " lines";
        EXPECT_TRUE(channel.open());
        ::close(ends[1]);
    }
}

TEST(LineChannel, on_line_may_destroy_the_channel_with_more_lines_in_the_same_read) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::unique_ptr<LineChannel> channel;
    int lines = 0;
    channel = std::make_unique<LineChannel>(
        ends[0],
        [&](std::string) {
            // Counted before reset(), since destroying the channel may destroy this callback and
            // its captures with it.
            ++lines;
            channel.reset();
        },
        [] {});
    // Both lines go in one write, so "two" is already at hand when the callback for "one" destroys
    // the channel.
    ASSERT_EQ(::write(ends[1], "one\ntwo\n", 8), 8);
    EXPECT_TRUE(turn_until([&] { return channel == nullptr; }));
    // Further turns give a leftover event source the chance to fire; none may deliver "two".
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(lines, 1);
    ::close(ends[1]);
}

TEST(LineChannel, on_end_may_destroy_the_channel_when_send_finds_the_stream_broken) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::unique_ptr<LineChannel> channel;
    int ended = 0;
    channel = std::make_unique<LineChannel>(ends[0], [](std::string) {}, [&] {
        ++ended;
        channel.reset();
    });
    ::close(ends[1]);
    // The loop has not turned since the peer closed, so it is this write that finds the stream
    // broken. on_end runs inside send() and destroys the object, which send() must not touch
    // afterwards.
    channel->send("to no one");
    EXPECT_EQ(channel, nullptr);
    // Exactly one report: destroying the channel from within on_end does not bring a second.
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace hw::gtk
