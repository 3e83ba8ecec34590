#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "host/desktop.hpp"
#include "../environment_needed.hpp"

namespace hw {
namespace {

std::shared_ptr<DesktopApp> make_or_skip() {
    if (!std::getenv("DISPLAY")) return nullptr;
    auto desktop = make_desktop(DesktopConfig{.identifier = "app.hearthwick.test",
                                              .product_name = "Hearthwick",
                                              .access_list = {},
                                              .window_icon_png = {}});
    return desktop ? *desktop : nullptr;
}

TEST(GtkDesktop, main_thread_jobs_exit_requests_and_the_end_of_the_loop) {
    auto desktop = make_or_skip();
    if (!desktop) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";

    std::vector<std::string> events;
    std::thread worker;
    bool ran_on_main = false;
    bool worker_job_ran = false;
    auto done = desktop->run(
        [&]() -> std::expected<void, std::string> {
            events.push_back("setup");
            // At once on the main thread, before the call returns.
            EXPECT_TRUE(desktop->run_on_main_and_wait([&] { ran_on_main = desktop->on_main_thread(); }));
            worker = std::thread([&] {
                EXPECT_FALSE(desktop->on_main_thread());
                // A worker waits for the main thread, then asks for an exit twice: the
                // first request is prevented below, the second ends the loop.
                EXPECT_TRUE(desktop->run_on_main_and_wait([&] { worker_job_ran = desktop->on_main_thread(); }));
                EXPECT_TRUE(desktop->request_exit(3));
                EXPECT_TRUE(desktop->request_exit(7));
            });
            return {};
        },
        [&](RunEvent& event) {
            if (std::holds_alternative<RunEvent::Ready>(event.value)) events.push_back("ready");
            if (auto* exit = std::get_if<RunEvent::Exit>(&event.value)) events.push_back("exit " + std::to_string(exit->code));
            if (auto* request = std::get_if<ExitRequest*>(&event.value)) {
                events.push_back("request " + std::to_string((*request)->code().value_or(-1)));
                if ((*request)->code() == 3) (*request)->prevent();
            }
        });
    worker.join();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, 7);
    EXPECT_TRUE(ran_on_main);
    EXPECT_TRUE(worker_job_ran);
    EXPECT_EQ(events, (std::vector<std::string>{"setup", "ready", "request 3", "request 7", "exit 7"}));

    // Once the loop has ended nothing waits: every request fails at once.
    std::thread late([&] {
        EXPECT_FALSE(desktop->run_on_main_and_wait([] { ADD_FAILURE() << "ran after the loop ended"; }));
        EXPECT_FALSE(desktop->post_to_main([] {}));
        EXPECT_FALSE(desktop->request_exit(0));
    });
    late.join();
}

TEST(GtkDesktop, a_failed_setup_ends_the_loop_with_its_text) {
    auto desktop = make_or_skip();
    if (!desktop) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    bool ready = false;
    auto done = desktop->run([]() -> std::expected<void, std::string> { return std::unexpected(std::string("no folder")); },
                             [&](RunEvent& event) { ready |= std::holds_alternative<RunEvent::Ready>(event.value); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no folder");
    EXPECT_FALSE(ready);
}

TEST(GtkDesktop, a_worker_waiting_when_the_loop_ends_is_released) {
    auto desktop = make_or_skip();
    if (!desktop) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    std::thread worker;
    std::optional<std::expected<void, std::string>> waited;
    bool job_ran = false;
    auto done = desktop->run([&]() -> std::expected<void, std::string> { return desktop->request_exit(0); },
                             [&](RunEvent& event) {
                                 if (!std::holds_alternative<ExitRequest*>(event.value)) return;
                                 // The worker's job is queued while the loop is busy with the
                                 // exit, which then ends the loop before the job's turn.
                                 worker = std::thread([&] { waited = desktop->run_on_main_and_wait([&] { job_ran = true; }); });
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                             });
    worker.join();
    ASSERT_TRUE(done);
    ASSERT_TRUE(waited);
    EXPECT_FALSE(*waited) << "the wait must fail, not hang or pretend";
    EXPECT_FALSE(job_ran);
}

}  // namespace
}  // namespace hw
