/*
 * Drives the handlers for exit requests, final exit and session end, and watches what they send to
 * the engine and ask of the desktop. An EngineProbe holds the receiving end of the command queue,
 * so a test can read the commands, answer them, stay silent or close the queue. Waiting for a
 * Shutdown reply is tried with the fixture's short times, with a recorder in place of the wait,
 * and with the real wait function on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/run_events.hpp"
#include "shell_fixture.hpp"

namespace hw::shell {
namespace {

using namespace std::chrono_literals;

// Joins the test framework's fixture with ShellTest, whose app carries shortened waits so that a
// silent engine does not hold up the run.
class RunEventsTest : public ::testing::Test, public testing::ShellTest {};

// Empties the queue and returns the variant index of each command in the order sent. Reading
// consumes them, so a second call sees only what was sent in between.
std::vector<std::size_t> kinds(Receiver<CoreCommand>& commands) {
    std::vector<std::size_t> seen;
    while (auto command = commands.try_receive()) seen.push_back(command->value.index());
    return seen;
}

// These are positions among the alternatives of the command's variant, so they must change with it
// when an alternative is added before them or moved.
constexpr std::size_t kQuit = 5;
constexpr std::size_t kShutdown = 6;

TEST_F(RunEventsTest, exit_requests_by_code_and_by_the_last_close) {
    struct Case {
        const char* name;
        std::optional<int> code;
        bool closed_just_before;
        bool prevented;
        std::vector<std::size_t> sent;
    };
    // A code always lets the exit go ahead. Without one the exit is held back in both rows, and
    // the recent close decides whether Quit is sent as well.
    const Case cases[] = {
        {"asked by the program with a code", 0, false, false, {}},
        {"with a code, right after a close", 3, true, false, {}},
        {"without a code, right after a close: stays in the tray", std::nullopt, true, true, {}},
        {"without a code, nothing closed: quits", std::nullopt, false, true, {kQuit}},
    };
    for (const auto& c : cases) {
        testing::EngineProbe engine;
        // Each row gets its own application and engine, so no close instant or unread command
        // carries over. The desktop and the clock are shared.
        auto probe_app = std::make_shared<Application>(desktop, monotonic.clock());
        probe_app->manage_core(engine.handle);
        if (c.closed_just_before) on_dashboard_window_event(*probe_app, WindowEvent::Destroyed);

        ExitRequest request(c.code);
        RunEvent event{&request};
        on_run_event(*probe_app, event);
        EXPECT_EQ(request.prevented(), c.prevented) << c.name;
        EXPECT_EQ(kinds(engine.commands), c.sent) << c.name;
        // Only a request without a code asks about the close (and takes its instant).
        EXPECT_EQ(dashboard_closed_recently(*probe_app), c.closed_just_before && c.code.has_value())
            << c.name;
    }
}

TEST_F(RunEventsTest, a_close_more_than_two_seconds_ago_does_not_keep_the_program) {
    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    on_dashboard_window_event(*app, WindowEvent::Destroyed);
    // One nanosecond beyond the limit, so the close no longer explains the exit request and Quit
    // is sent.
    monotonic.advance(2s + 1ns);
    ExitRequest request(std::nullopt);
    RunEvent event{&request};
    on_run_event(*app, event);
    EXPECT_EQ(kinds(engine.commands), std::vector<std::size_t>{kQuit});
}

TEST_F(RunEventsTest, final_exit_waits_for_the_engine_only_while_it_lives) {
    RunEvent exit{RunEvent::Exit{0}};
    on_run_event(*app, exit);  // nothing managed: nothing to wait for

    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    // The reply has to come from another thread, because on_run_event blocks this one while it
    // waits for it.
    std::thread answering([&] {
        for (;;) {
            if (auto command = engine.commands.try_receive()) {
                auto* shutdown = std::get_if<CoreCommand::Shutdown>(&command->value);
                // A failed assertion returns from this lambda only. The reply then stays unset,
                // and the waiting handler ends at its limit.
                ASSERT_NE(shutdown, nullptr);
                shutdown->reply.set_value();
                return;
            }
            std::this_thread::yield();
        }
    });
    on_run_event(*app, exit);
    // The thread must be done with the queue before it is closed below.
    answering.join();

    // An engine that has ended: the send fails and nothing waits.
    engine.commands.close();
    const auto before = std::chrono::steady_clock::now();
    on_run_event(*app, exit);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(RunEventsTest, final_exit_gives_up_on_a_silent_engine_after_its_wait) {
    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    RunEvent exit{RunEvent::Exit{0}};
    const auto before = std::chrono::steady_clock::now();
    on_run_event(*app, exit);  // returns after the (shortened) wait
    // Only a lower bound is checked, as a busy machine may return later.
    EXPECT_GE(std::chrono::steady_clock::now() - before, app->times().final_exit_wait);
    EXPECT_EQ(kinds(engine.commands), std::vector<std::size_t>{kShutdown});
}

// The program's own lengths, with the wait recorded instead of sat out.
struct RecordedWaits {
    // One wait as it was asked for: its limit, and how many exit requests the desktop had received
    // by then.
    struct Wait {
        std::chrono::milliseconds limit;
        std::size_t exit_requests_before;
    };
    // Shared, so that the function handed out by times(), which may be copied with it, adds to the
    // same list that limits() reads.
    std::shared_ptr<std::vector<Wait>> waits = std::make_shared<std::vector<Wait>>();

    ShellTimes times(std::shared_ptr<FakeDesktop> desktop) const {
        ShellTimes times;  // the real lengths
        times.wait_for_reply = [waits = waits, desktop](std::future<void>& reply,
                                                        std::chrono::milliseconds limit) {
            // The reply belongs to the Shutdown just sent, which nobody has answered.
            EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
            // Counting the exit requests at this moment is what lets the test prove the order of
            // goodbye and exit afterwards.
            waits->push_back({limit, desktop->exit_requests().size()});
        };
        return times;
    }
    std::vector<std::chrono::milliseconds> limits() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& wait : *waits) out.push_back(wait.limit);
        return out;
    }
};

TEST_F(RunEventsTest, the_stopping_handlers_wait_one_second_at_final_exit_and_one_and_a_half_at_session_end) {
    using Limits = std::vector<std::chrono::milliseconds>;
    struct Case {
        const char* name;
        bool session_end;
        bool managed;
        bool engine_ended;
        Limits waited;
    };
    // An empty list means that the wait function was not called at all, not that it was called
    // with zero.
    const Case cases[] = {
        {"final exit, engine running", false, true, false, {1000ms}},
        {"final exit, engine ended", false, true, true, {}},
        {"final exit, nothing managed", false, false, false, {}},
        {"session end, engine running", true, true, false, {1500ms}},
        {"session end, engine ended", true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedWaits recorded;
        // A desktop of its own keeps exit requests from an earlier row out of this row's counts.
        auto own_desktop = std::make_shared<FakeDesktop>();
        auto real_app = std::make_shared<Application>(own_desktop, monotonic.clock(),
                                                      recorded.times(own_desktop));
        testing::EngineProbe engine;
        if (c.managed) real_app->manage_core(engine.handle);
        if (c.engine_ended) engine.commands.close();
        if (c.session_end) {
            on_session_end(*real_app);
        } else {
            RunEvent exit{RunEvent::Exit{0}};
            on_run_event(*real_app, exit);
        }
        EXPECT_EQ(recorded.limits(), c.waited);
        if (!c.waited.empty()) {
            EXPECT_EQ(kinds(engine.commands), std::vector<std::size_t>{kShutdown});
            // The goodbye is waited for before the exit is asked for.
            EXPECT_EQ(recorded.waits->front().exit_requests_before, 0u);
        }
        // Session end asks for exit code 0 even when the engine had ended and nothing was waited
        // for. Final exit never asks, since the program is already leaving.
        EXPECT_EQ(own_desktop->exit_requests(),
                  c.session_end ? std::vector<int>{0} : std::vector<int>{});
    }
    // The program's application takes these lengths unless told otherwise.
    const Application plain(desktop);
    EXPECT_EQ(plain.times().final_exit_wait, 1s);
    EXPECT_EQ(plain.times().session_end_wait, 1500ms);
}

TEST_F(RunEventsTest, the_reply_wait_ends_with_the_reply_or_after_its_limit) {
    // This is the default wait that the recorder above replaces, called directly without an
    // application.
    const ReplyWait wait = ShellTimes{}.wait_for_reply;
    {
        SCOPED_TRACE("answered");
        std::promise<void> reply;
        auto done = reply.get_future();
        std::atomic<bool> answered{false};
        std::thread engine([&] {
            std::this_thread::sleep_for(100ms);
            // Set before the reply, so a wait that ended because of the reply is certain to see it
            // as true. The 60 s limit is far from the 100 ms delay, so running into it cannot be
            // mistaken for an answer.
            answered = true;
            reply.set_value();
        });
        wait(done, 60s);  // returns as soon as the reply is in
        EXPECT_TRUE(answered);
        // The thread uses the promise and the flag by reference, so it must end before this block
        // does.
        engine.join();
    }
    {
        SCOPED_TRACE("silent");
        // The promise stays alive without a value. If it were destroyed, the future would become
        // ready with an error and the wait would end early.
        std::promise<void> reply;
        auto done = reply.get_future();
        const auto before = std::chrono::steady_clock::now();
        wait(done, 30ms);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    }
}

TEST_F(RunEventsTest, ready_and_other_events_change_nothing) {
    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    RunEvent ready{RunEvent::Ready{}};
    on_run_event(*app, ready);
    // Ready sends no command, and the check below shows that it asks for no exit either.
    EXPECT_TRUE(kinds(engine.commands).empty());
    EXPECT_TRUE(desktop->exit_requests().empty());
}

TEST_F(RunEventsTest, session_end_says_goodbye_then_asks_for_exit_code_zero) {
    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    // Nobody answers here, so the call returns when the wait runs out, and the Shutdown is still
    // in the queue to be read.
    on_session_end(*app);
    EXPECT_EQ(kinds(engine.commands), std::vector<std::size_t>{kShutdown});
    EXPECT_EQ(desktop->exit_requests(), std::vector<int>{0});
}

TEST_F(RunEventsTest, session_end_after_the_loop_ends_the_process_with_zero) {
    // The block runs in a child process, so ending the loop and the process does not touch this
    // one. Exit code 7 is reached only if on_session_end returns, and it would fail the expected
    // 0.
    EXPECT_EXIT(
        {
            desktop->end_loop();
            on_session_end(*app);
            std::exit(7);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hw::shell
