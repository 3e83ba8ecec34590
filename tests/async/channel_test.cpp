/*
 * Checks a channel that carries values from several senders to one receiver, and the wakeup that
 * lets a coroutine wait for it. Senders may sit on other threads; the receiver either polls or is
 * resumed through a notifier installed as its waker. The channel ends once the last sender is gone
 * and the queue is empty.
 */
#include "async/channel.hpp"
#include "async/wakeup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <thread>
#include <vector>

namespace hw {
namespace {

TEST(Channel, KeepsEachSendersOrderAcrossThreads) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread owns a copy of the sender.
        threads.emplace_back([t, tx = tx] {
            for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send({t, i}));
        });
    }
    for (auto& thread : threads) thread.join();
    // next[t] is the number expected next from thread t. Values of different threads may mix
    // freely, but each thread's own must count up from 0.
    std::vector<int> next(4, 0);
    int count = 0;
    while (auto value = rx.try_receive()) {
        EXPECT_EQ(value->second, next[value->first]++);
        ++count;
    }
    EXPECT_EQ(count, 4000);
}

TEST(Channel, SendAfterReceiverGoneIsDroppedAndQueuedValuesAreDestroyed) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(7);
    ASSERT_TRUE(tx.send(payload));
    // One reference is held here and one by the queued value. Closing the receiver destroys the
    // second.
    EXPECT_EQ(payload.use_count(), 2);
    rx.close();
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_FALSE(tx.send(payload));
    EXPECT_FALSE(tx.connected());
}

TEST(Channel, FinishedOnlyWhenLastSenderGoneAndQueueDrained) {
    auto [tx, rx] = make_channel<int>();
    auto second = tx;
    tx.send(1);
    // Assigning an empty sender lets go of this one, while the copy still keeps the channel open.
    tx = Sender<int>();
    EXPECT_FALSE(rx.finished());
    second = Sender<int>();
    EXPECT_FALSE(rx.finished());
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_TRUE(rx.finished());
}

TEST(Wakeup, ReceiveResumesOnSendFromAnotherThreadAndEndsWhenSendersGo) {
    boost::asio::io_context io;
    auto strand = boost::asio::make_strand(io);
    auto [tx, rx] = make_channel<int>();
    async::Wakeup wakeup(strand);
    // The waker is in place before the producer starts, so its sends can resume the coroutine.
    rx.set_waker(wakeup.notifier());
    std::vector<int> got;
    bool ended = false;
    boost::asio::co_spawn(
        strand,
        [&]() -> boost::asio::awaitable<void> {
            while (auto value = co_await async::receive(rx, wakeup)) got.push_back(*value);
            ended = true;
        },
        boost::asio::detached);
    // The sender is moved into the thread, so clearing it there ends the receive loop and lets
    // io.run() return.
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) tx.send(i);
        tx = Sender<int>();
    });
    io.run();
    producer.join();
    EXPECT_TRUE(ended);
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(Wakeup, TimeoutReturnsWithoutNews) {
    boost::asio::io_context io;
    async::Wakeup wakeup(io.get_executor());
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // Nothing ever notifies this wakeup, so only the timeout can resume the coroutine.
            co_await wakeup.wait(std::chrono::milliseconds(1));
            done = true;
        },
        boost::asio::detached);
    io.run();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace hw
