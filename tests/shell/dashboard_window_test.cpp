/*
 * Follows the dashboard window from opening to closing against a fake desktop that logs each call
 * it gets. Opening runs at once on the test's thread but is queued from a worker, and run_pending
 * then plays the main loop. Closing is queued too, and a destroyed window leaves an instant that
 * dashboard_closed_recently reads against the fixture's hand-moved clock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/dashboard.hpp"
#include "shell/run_events.hpp"
#include "shell/startup.hpp"
#include "shell_fixture.hpp"

namespace hw::shell {
namespace {

using namespace std::chrono_literals;
using Call = FakeDesktop::Call;

// ShellTest brings the app, the fake desktop and the monotonic clock that the tests below share
// within one case.
class DashboardWindowTest : public ::testing::Test, public testing::ShellTest {};

TEST_F(DashboardWindowTest, opens_a_new_window_at_the_route_without_navigate) {
    schedule_open_dashboard(app, "#/people/u-42");

    // The route is already part of the page address, so a new window gets no navigate event.
    EXPECT_EQ(desktop->calls(), (std::vector<Call>{{"create", "dashboard", "dashboard.html#/people/u-42"},
                                                   {"focus", "dashboard", ""}}));
    auto spec = desktop->last_spec();
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->title, "Hearthwick");
    EXPECT_EQ(std::make_pair(spec->width, spec->height), std::make_pair(420, 640));
    EXPECT_EQ(std::make_pair(spec->min_width, spec->min_height), std::make_pair(380, 520));
}

TEST_F(DashboardWindowTest, an_open_window_is_shown_restored_focused_and_navigated) {
    schedule_open_dashboard(app, "#/welcome");
    schedule_open_dashboard(app, "#/people");

    auto calls = desktop->calls();
    ASSERT_EQ(calls.size(), 6u);
    // The first two calls are the create and focus of the first opening, so they are skipped. The
    // payload is JSON text, which is why the quotes belong to it.
    EXPECT_EQ(std::vector<Call>(calls.begin() + 2, calls.end()),
              (std::vector<Call>{{"show", "dashboard", ""},
                                 {"unminimize", "dashboard", ""},
                                 {"focus", "dashboard", ""},
                                 {"emit", "navigate", "\"#/people\""}}));
}

TEST_F(DashboardWindowTest, from_a_worker_the_open_waits_for_the_main_loop) {
    std::thread worker([&] { schedule_open_dashboard(app, "#/welcome"); });
    // Joining first makes the empty call list below meaningful: the worker has finished, and its
    // job is still only queued.
    worker.join();
    EXPECT_TRUE(desktop->calls().empty());

    EXPECT_EQ(desktop->run_pending(), 1u);
    ASSERT_FALSE(desktop->calls().empty());
    EXPECT_EQ(desktop->calls().front(), (Call{"create", "dashboard", "dashboard.html#/welcome"}));
}

TEST_F(DashboardWindowTest, a_job_that_cannot_be_posted_is_reported) {
    desktop->end_loop();
    ::testing::internal::CaptureStderr();
    // The open must come from a worker here, because on the test's own thread it would run
    // directly and never need posting.
    std::thread worker([&] { schedule_open_dashboard(app, "#/welcome"); });
    worker.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[window] could not schedule dashboard: the event loop is not running\n");
}

TEST_F(DashboardWindowTest, a_window_that_cannot_be_made_is_reported_and_tried_again_next_time) {
    desktop->fail_create("no display");
    ::testing::internal::CaptureStderr();
    schedule_open_dashboard(app, "#/people");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[window] could not create dashboard: no display\n");

    // Clearing the failure and opening again shows that the failed attempt left no half-made
    // window behind that would stop a new one.
    desktop->fail_create(std::nullopt);
    schedule_open_dashboard(app, "#/people");
    EXPECT_TRUE(desktop->has_window("dashboard"));
}

TEST_F(DashboardWindowTest, closing_is_queued_and_recorded_as_a_recent_close) {
    close_dashboard_window(*app);  // no window: nothing at all
    EXPECT_TRUE(desktop->calls().empty());

    schedule_open_dashboard(app, "#/people");
    close_dashboard_window(*app);
    EXPECT_TRUE(desktop->has_window("dashboard")) << "the destruction waits for the loop";
    desktop->run_pending();
    EXPECT_FALSE(desktop->has_window("dashboard"));
    // The test sends no Destroyed event itself, so this instant was recorded by the closing alone.
    EXPECT_TRUE(dashboard_closed_recently(*app));
}

TEST_F(DashboardWindowTest, closed_recently_holds_for_exactly_two_seconds_and_is_taken_once) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds after;
        bool recent;
    };
    // The limit is inclusive: exactly two seconds still counts as recent, and one nanosecond more
    // does not.
    const Case cases[] = {
        {"at once", 0ns, true},
        {"at 2.000000000 s", 2s, true},
        {"at 2.000000001 s", 2s + 1ns, false},
        {"much later", 90s, false},
    };
    for (const auto& c : cases) {
        on_dashboard_window_event(*app, WindowEvent::Destroyed);
        monotonic.advance(c.after);
        EXPECT_EQ(dashboard_closed_recently(*app), c.recent) << c.name;
        // Asking takes the recorded instant away, so the second answer is false even though the
        // clock has not moved.
        EXPECT_FALSE(dashboard_closed_recently(*app)) << c.name << ": asked a second time";
    }
}

TEST_F(DashboardWindowTest, only_destruction_counts_and_the_later_one_wins) {
    // Neither event records an instant, so a close that is merely requested does not count as a
    // close.
    on_dashboard_window_event(*app, WindowEvent::CloseRequested);
    on_dashboard_window_event(*app, WindowEvent::Other);
    EXPECT_FALSE(dashboard_closed_recently(*app));

    on_dashboard_window_event(*app, WindowEvent::Destroyed);
    monotonic.advance(5s);
    on_dashboard_window_event(*app, WindowEvent::Destroyed);
    monotonic.advance(1s);
    // The first destruction is 6 s old by now and the second 1 s, so the answer is true only if
    // the later instant replaced the earlier one.
    EXPECT_TRUE(dashboard_closed_recently(*app));
}

TEST_F(DashboardWindowTest, a_clock_reading_earlier_than_the_close_counts_as_now) {
    on_dashboard_window_event(*app, WindowEvent::Destroyed);
    // The clock now reads one second before the close. That negative age is treated as zero, not
    // as out of range.
    monotonic.advance(-1s);
    EXPECT_TRUE(dashboard_closed_recently(*app));
}

TEST_F(DashboardWindowTest, a_second_launch_opens_people) {
    schedule_open_dashboard(app, "#/welcome");
    // The window is already open at the welcome route, so the launch ends with a navigate to
    // people. The unknown argument does not change the route.
    on_second_instance(app, SecondInstance{{"hearthwick", "--whatever"}, "/tmp"});
    EXPECT_EQ(desktop->calls().back(), (Call{"emit", "navigate", "\"#/people\""}));
}

}  // namespace
}  // namespace hw::shell
