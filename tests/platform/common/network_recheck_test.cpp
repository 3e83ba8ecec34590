#include "platform/common/network_recheck.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>

namespace hw::detect {
namespace {

const NetworkState kUnknown{};
const NetworkState kOffline{false, 0};
NetworkState online(std::uint32_t index) { return {true, index}; }

TEST(NetworkChanged, only_connectivity_or_interface_changes_count) {
    struct Case {
        const char* what;
        NetworkState before;
        NetworkState after;
        bool changed;
    };
    const Case cases[] = {
        {"gained", kOffline, online(3), true},
        {"lost", online(3), kOffline, true},
        {"other interface", online(3), online(7), true},
        {"same interface", online(3), online(3), false},
        {"offline stays offline", kOffline, kOffline, false},
        {"first state unknown", kUnknown, online(3), false},
        {"unknown to offline", kUnknown, kOffline, false},
    };
    for (const auto& c : cases) EXPECT_EQ(network_changed(c.before, c.after), c.changed) << c.what;
}

// Threads are not started but queued, so a test decides when each re-check runs.
class Recheck : public ::testing::Test {
protected:
    std::deque<std::function<void()>> threads;
    std::deque<NetworkState> probes;
    int waits = 0;
    int changes = 0;
    bool refuse_threads = false;
    std::vector<std::string> log;

    NetworkRecheck recheck{{
        [this] {
            NetworkState s = probes.front();
            probes.pop_front();
            return s;
        },
        [this] { ++waits; },
        [this](std::function<void()> job) -> std::expected<void, std::string> {
            if (refuse_threads) return std::unexpected(std::string("Resource temporarily unavailable"));
            threads.push_back(std::move(job));
            return {};
        },
        [this] { ++changes; },
        [this](std::string_view line) { log.emplace_back(line); },
    }};

    void run_next_thread() {
        ASSERT_FALSE(threads.empty());
        auto job = std::move(threads.front());
        threads.pop_front();
        job();
    }
};

TEST_F(Recheck, a_burst_of_notifications_gives_one_recheck_and_one_event) {
    recheck.store_initial(online(3));
    probes = {kOffline};
    for (int i = 0; i < 5; ++i) recheck.on_notification(false);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(recheck.pending());
    run_next_thread();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(recheck.pending());
    EXPECT_EQ(recheck.state(), kOffline);
}

TEST_F(Recheck, a_notification_after_the_wait_starts_another_recheck) {
    recheck.store_initial(online(3));
    probes = {online(3), online(4)};
    recheck.on_notification(false);
    run_next_thread();
    EXPECT_EQ(changes, 0);  // same interface
    recheck.on_notification(false);
    ASSERT_EQ(threads.size(), 1u);
    run_next_thread();
    EXPECT_EQ(changes, 1);
}

TEST_F(Recheck, parameter_changes_are_ignored) {
    recheck.store_initial(online(3));
    recheck.on_notification(true);
    EXPECT_TRUE(threads.empty());
    EXPECT_FALSE(recheck.pending());
}

TEST_F(Recheck, the_first_probe_is_stored_without_an_event) {
    recheck.store_initial(kOffline);
    EXPECT_EQ(recheck.state(), kOffline);
    EXPECT_EQ(changes, 0);
}

TEST_F(Recheck, a_thread_that_cannot_start_clears_the_mark_so_later_changes_are_seen) {
    recheck.store_initial(online(3));
    refuse_threads = true;
    recheck.on_notification(false);
    EXPECT_FALSE(recheck.pending());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[detect] could not start the network re-check: Resource temporarily unavailable");

    refuse_threads = false;
    probes = {kOffline};
    recheck.on_notification(false);
    ASSERT_EQ(threads.size(), 1u);
    run_next_thread();
    EXPECT_EQ(changes, 1);
}

TEST(RecheckThread, runs_on_a_real_detached_thread) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> thread_done = finished->get_future();
    int changes = 0;
    NetworkRecheck recheck{{
        [] { return online(9); },
        [] {},
        // Signals once the thread is completely done with `recheck`.
        [finished](std::function<void()> job) {
            return start_detached_thread([finished, job = std::move(job)] {
                job();
                finished->set_value();
            });
        },
        [&] { ++changes; },
        [](std::string_view) {},
    }};
    recheck.store_initial(kOffline);
    recheck.on_notification(false);
    ASSERT_EQ(thread_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recheck.state(), online(9));
}

}  // namespace
}  // namespace hw::detect
