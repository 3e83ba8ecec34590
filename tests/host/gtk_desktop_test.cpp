#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "host/desktop.hpp"
#include "host/gtk/glib_handles.hpp"
#include "host/gtk/gtk_desktop.hpp"
#include "host/gtk/single_instance.hpp"
#include "../environment_needed.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;
using gtk::GtkDesktop;
using gtk::GtkOptions;
using gtk::SourceId;

DesktopConfig test_config() {
    AccessGrant anywhere{.windows = {"*"}, .webviews = {"*"}, .origin = PageOrigin::Local};
    return DesktopConfig{.identifier = "app.hearthwick.test",
                         .product_name = "Hearthwick",
                         .access_list = {AccessEntry{.key = "event:listen", .grants = {anywhere}}},
                         .window_icon_png = {}};
}

WindowSpec dashboard_spec() {
    WindowSpec spec;
    spec.label = "dashboard";
    spec.page = "dashboard.html";
    return spec;
}

bool have_display() { return std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr); }

std::shared_ptr<DesktopApp> make_or_skip() {
    if (!std::getenv("DISPLAY")) return nullptr;
    auto desktop = make_desktop(test_config());
    return desktop ? *desktop : nullptr;
}

// A private folder for the helper scripts and the runtime folder.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("hw-gtk-" + std::to_string(random() % 10000000));
        std::filesystem::create_directories(path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    // A stand-in for the dashboard program: a shell script reading descriptor 3.
    std::string script(const std::string& name, const std::string& body) const {
        const auto file = path_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Ends when a line asks it to, or when its channel ends.
constexpr const char* kPolite = R"(while IFS= read -r line <&3; do
  case "$line" in *'"kind":"close"'*) exit 0;; esac
done
exit 0)";
// Subscribes its page to "state-changed" and "navigate", then reads nothing more.
constexpr const char* kListensThenStops =
    R"(printf '%s\n' '{"kind":"request","id":1,"uri":"hearthwick://app/dashboard.html","request":"{\"op\":\"listen\",\"event\":\"state-changed\"}"}' >&3
printf '%s\n' '{"kind":"request","id":2,"uri":"hearthwick://app/dashboard.html","request":"{\"op\":\"listen\",\"event\":\"navigate\"}"}' >&3
exec sleep 600)";

// Runs `desktop`'s loop until `done` holds (checked every few milliseconds), with a
// generous bound; `setup` runs first, inside the loop.
bool run_until(GtkDesktop& desktop, const std::function<void()>& setup, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 30s) {
    bool reached = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    struct Poll {
        GtkDesktop* desktop;
        const std::function<bool()>* done;
        bool* reached;
        std::chrono::steady_clock::time_point until;
    } poll{&desktop, &done, &reached, until};
    SourceId poller;
    auto ran = desktop.run(
        [&]() -> std::expected<void, std::string> {
            setup();
            poller = SourceId(g_timeout_add(
                5,
                [](gpointer data) -> gboolean {
                    auto* p = static_cast<Poll*>(data);
                    if ((*p->done)()) {
                        *p->reached = true;
                        (void)p->desktop->request_exit(0);
                    } else if (std::chrono::steady_clock::now() > p->until) {
                        (void)p->desktop->request_exit(1);
                    }
                    return G_SOURCE_CONTINUE;
                },
                &poll));
            return {};
        },
        [](RunEvent& event) {
            // The last window's end asks for an exit; the test decides when to stop.
            if (auto* request = std::get_if<ExitRequest*>(&event.value); request && !(*request)->code())
                (*request)->prevent();
        });
    return ran && reached;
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
                // The result of a function, kept.
                auto kept = call_on_main(*desktop, [&] { return desktop->on_main_thread() ? 5 : 0; });
                EXPECT_EQ(kept, 5);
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
        EXPECT_FALSE(call_on_main(*desktop, [] { return 1; }));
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

TEST(GtkDesktop, jobs_queued_when_the_loop_ends_are_dropped_and_never_run_in_a_later_loop) {
    auto first = make_or_skip();
    if (!first) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    auto witness = std::make_shared<int>(0);
    bool ran = false;
    auto done = first->run(
        [&]() -> std::expected<void, std::string> {
            (void)first->request_exit(0);
            // Behind the exit in the queue: the loop is over before its turn.
            (void)first->post_to_main([&ran, witness] { ran = true; });
            return {};
        },
        [](RunEvent&) {});
    ASSERT_TRUE(done);
    EXPECT_EQ(witness.use_count(), 1) << "the job is still held after the end of the loop";

    // Another framework's loop on the same main context runs nothing of the first.
    auto second = make_or_skip();
    int turns = 0;
    std::function<void()> again = [&] {
        if (++turns < 50) (void)second->post_to_main(again);
        else (void)second->request_exit(0);
    };
    ASSERT_TRUE(second->run([&]() -> std::expected<void, std::string> { again(); return {}; }, [](RunEvent&) {}));
    EXPECT_EQ(turns, 50);
    EXPECT_FALSE(ran);
}

TEST(GtkDesktop, a_framework_destroyed_with_work_pending_leaves_nothing_behind) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    GtkOptions options;
    options.helper_program = dir.script("stubborn", "exec sleep 600");
    options.close_grace = 10s;
    auto desktop = std::make_shared<GtkDesktop>(test_config(), options);
    ASSERT_EQ(desktop->claim_single_instance({}, [](SecondInstance) {}), true);

    // A window (a process, its channel and its watch) with its close timer and
    // close job pending, jobs from other threads, a waiter, a hand-over that says nothing.
    ASSERT_TRUE(desktop->create_window(dashboard_spec(), [](WindowEvent) {
        ADD_FAILURE() << "a window event after the framework went";
    }));
    const pid_t helper = desktop->window_pid("dashboard");
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(desktop->destroy_window("dashboard"));
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir.path() / "app.hearthwick.test" / "instance.sock").string();
    ::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Let the hand-over be accepted; the context does not turn after this.
    const auto accept_until = std::chrono::steady_clock::now() + 30s;
    while (desktop->open_hand_overs() == 0 && std::chrono::steady_clock::now() < accept_until) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(desktop->open_hand_overs(), 1u);

    // Jobs from another thread, and a waiter whose job is queued before the end.
    std::atomic<int> ran{0};
    const std::size_t before = desktop->queued_jobs();
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) (void)desktop->post_to_main([&ran] { ++ran; });
    });
    poster.join();
    std::optional<std::expected<void, std::string>> waited;
    GtkDesktop* const raw = desktop.get();
    std::thread waiter([&waited, raw, &ran] { waited = raw->run_on_main_and_wait([&ran] { ++ran; }); });
    const auto queue_until = std::chrono::steady_clock::now() + 30s;
    while (desktop->queued_jobs() < before + 101 && std::chrono::steady_clock::now() < queue_until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(desktop->queued_jobs(), before + 101) << "the waiter's job was never queued";

    desktop.reset();
    waiter.join();
    ASSERT_TRUE(waited);
    EXPECT_FALSE(*waited);
    // The helper was ended and reaped by its owner; nothing of the framework runs later.
    EXPECT_EQ(::kill(helper, 0), -1);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran, 0);
    char byte;
    EXPECT_EQ(::read(peer, &byte, 1), 0) << "the hand-over's connection was closed";
    ::close(peer);
    unsetenv("XDG_RUNTIME_DIR");
}

struct HelperCase {
    const char* name;
    const char* script;
    bool ask_to_close;
    bool killed;  // by the framework, after its grace
};

class HelperEnd : public ::testing::TestWithParam<HelperCase> {};

TEST_P(HelperEnd, a_dashboard_program_gets_its_grace_and_is_ended_only_after_it) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    const HelperCase& c = GetParam();
    TempDir dir;
    GtkOptions options;
    options.helper_program = dir.script("helper", c.script);
    options.close_grace = c.killed ? 200ms : 20s;
    std::optional<int> status;
    options.on_helper_exit = [&](pid_t, int s) { status = s; };
    GtkDesktop desktop(test_config(), options);
    int destroyed = 0;
    const bool ended = run_until(
        desktop,
        [&] {
            ASSERT_TRUE(desktop.create_window(dashboard_spec(),
                                              [&](WindowEvent e) { destroyed += e == WindowEvent::Destroyed; }));
            if (c.ask_to_close) {
                ASSERT_TRUE(desktop.destroy_window("dashboard"));
            }
        },
        [&] { return status.has_value() && destroyed == 1 && desktop.live_helpers() == 0; });
    ASSERT_TRUE(ended) << "the program did not end";
    if (c.killed) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "ended by " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperEnd,
    ::testing::Values(
        HelperCase{"asked_to_close", kPolite, true, false},
        // Its window gone, it closes its channel first and takes a moment to finish.
        HelperCase{"closes_its_channel_then_exits", "exec 3>&-\nsleep 0.5\nexit 0", false, false},
        HelperCase{"ignores_the_close", "exec sleep 600", true, true},
        HelperCase{"closes_its_channel_and_stays", "exec 3>&-\nexec sleep 600", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GtkDesktop, a_stopped_page_gets_only_the_newest_state_and_a_hung_one_is_ended) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    TempDir dir;
    GtkOptions options;
    options.helper_program = dir.script("helper", kListensThenStops);
    options.helper_limits.max_queued = 4u << 20;
    options.close_grace = 20s;
    std::optional<int> status;
    options.on_helper_exit = [&](pid_t, int s) { status = s; };
    GtkDesktop desktop(test_config(), options);
    const std::string payload = "\"" + std::string(100000, 's') + "\"";
    std::size_t most_queued = 0;
    enum class Step { filling, behind, flooded } step = Step::filling;
    auto behind_since = std::chrono::steady_clock::now();
    bool ended_while_behind = false;
    int destroyed = 0;
    ASSERT_TRUE(run_until(
        desktop,
        [&] {
            ASSERT_TRUE(desktop.create_window(dashboard_spec(),
                                              [&](WindowEvent e) { destroyed += e == WindowEvent::Destroyed; }));
        },
        [&] {
            switch (step) {
            case Step::filling:
                // Until the page has subscribed and its socket is full, nothing waits.
                EXPECT_TRUE(desktop.emit("state-changed", payload));
                if (desktop.queued_to_window("dashboard") == 0) return false;
                // A thousand states of 100 kB: only the newest waits.
                for (int i = 0; i < 1000; ++i) {
                    EXPECT_TRUE(desktop.emit("state-changed", payload));
                    most_queued = std::max(most_queued, desktop.queued_to_window("dashboard"));
                }
                EXPECT_LT(most_queued, 2 * payload.size() + 1000) << "more than the newest state waits";
                step = Step::behind;
                behind_since = std::chrono::steady_clock::now();
                return false;
            case Step::behind:
                // What must not happen, while the loop turns a little: the page
                // that only fell behind is ended, or its program killed.
                if (destroyed != 0 || status.has_value() || !desktop.has_window("dashboard")) {
                    ended_while_behind = true;
                    return true;
                }
                if (std::chrono::steady_clock::now() - behind_since < 300ms) return false;
                // Events that all count pile up past the bound: the program is hung and is ended.
                for (int i = 0; i < 100; ++i) EXPECT_TRUE(desktop.emit("navigate", payload));
                step = Step::flooded;
                return false;
            case Step::flooded:
                break;
            }
            return destroyed == 1 && status.has_value();
        }));
    ASSERT_FALSE(ended_while_behind) << "the page only fell behind; it is not hung";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    EXPECT_EQ(desktop.live_helpers(), 0u);
}

}  // namespace
}  // namespace hw
