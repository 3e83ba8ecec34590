#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/gtk/line_channel.hpp"
#include "main_loop_support.hpp"

namespace hw::gtk {
namespace {

using namespace std::chrono_literals;

using testing_support::turn_until;

TEST(LineChannel, a_peer_that_stops_writing_still_gets_every_answer) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    std::unique_ptr<LineChannel> channel;
    // Answers larger than the socket holds: most wait in the queue when the peer's end comes.
    const std::string padding(16 << 10, 'p');
    channel = std::make_unique<LineChannel>(
        ends[0], [&](std::string line) { channel->send(line + " " + padding); }, [&] { ended = true; });

    std::string lines;
    for (int i = 0; i < 279; ++i) lines += std::to_string(i) + "\n";
    ASSERT_EQ(::write(ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    std::string answers;
    ASSERT_TRUE(turn_until([&] {
        char buffer[65536];
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answers.append(buffer, static_cast<std::size_t>(n));
        return ended && n == 0;
    }));
    int count = 0;
    for (std::size_t at = 0; (at = answers.find('\n', at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 279);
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
    ASSERT_GT(channel.queued_bytes(), 0u);
    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    std::string got;
    ASSERT_TRUE(turn_until([&] {
        char buffer[65536];
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return ended && n == 0;
    }));
    EXPECT_EQ(got.size(), 8 * (big.size() + 1));
    ::close(ends[1]);
}

TEST(LineChannel, only_the_newest_line_of_a_key_waits_and_others_keep_their_order) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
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

TEST(LineChannel, a_peer_that_takes_nothing_while_output_piles_up_is_hung) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    bool ended = false;
    LineChannel channel(ends[0], [](std::string) {}, [&] { ended = true; },
                        LineChannel::Limits{.max_queued = 1 << 20, .drain = 5s});
    const std::string line(1 << 16, 'x');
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
    for (int i = 0; i < 8; ++i) channel.send(std::string(1 << 20, 'x'));
    ASSERT_EQ(::shutdown(ends[1], SHUT_WR), 0);
    EXPECT_TRUE(turn_until([&] { return ended; }));
    EXPECT_FALSE(channel.peer_hung());
    ::close(ends[1]);
}

}  // namespace
}  // namespace hw::gtk
