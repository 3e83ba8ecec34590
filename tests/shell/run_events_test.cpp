#include <gtest/gtest.h>

#include <thread>

#include "shell/run_events.hpp"
#include "shell_fixture.hpp"

namespace hw::shell {
namespace {

using namespace std::chrono_literals;

class RunEventsTest : public ::testing::Test, public testing::ShellTest {};

std::vector<std::size_t> kinds(Receiver<CoreCommand>& commands) {
    std::vector<std::size_t> seen;
    while (auto command = commands.try_receive()) seen.push_back(command->value.index());
    return seen;
}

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
    const Case cases[] = {
        {"asked by the program with a code", 0, false, false, {}},
        {"with a code, right after a close", 3, true, false, {}},
        {"without a code, right after a close: stays in the tray", std::nullopt, true, true, {}},
        {"without a code, nothing closed: quits", std::nullopt, false, true, {kQuit}},
    };
    for (const auto& c : cases) {
        testing::EngineProbe engine;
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
    std::thread answering([&] {
        for (;;) {
            if (auto command = engine.commands.try_receive()) {
                auto* shutdown = std::get_if<CoreCommand::Shutdown>(&command->value);
                ASSERT_NE(shutdown, nullptr);
                shutdown->reply.set_value();
                return;
            }
            std::this_thread::yield();
        }
    });
    on_run_event(*app, exit);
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
    on_run_event(*app, exit);  // returns after the (shortened) wait
    EXPECT_EQ(kinds(engine.commands), std::vector<std::size_t>{kShutdown});
}

TEST_F(RunEventsTest, ready_and_other_events_change_nothing) {
    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    RunEvent ready{RunEvent::Ready{}};
    on_run_event(*app, ready);
    EXPECT_TRUE(kinds(engine.commands).empty());
    EXPECT_TRUE(desktop->exit_requests().empty());
}

TEST_F(RunEventsTest, session_end_says_goodbye_then_asks_for_exit_code_zero) {
    testing::EngineProbe engine;
    app->manage_core(engine.handle);
    on_session_end(*app);
    EXPECT_EQ(kinds(engine.commands), std::vector<std::size_t>{kShutdown});
    EXPECT_EQ(desktop->exit_requests(), std::vector<int>{0});
}

TEST_F(RunEventsTest, session_end_after_the_loop_ends_the_process_with_zero) {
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
