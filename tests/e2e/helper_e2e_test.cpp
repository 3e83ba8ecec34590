// The dashboard program's life beside the real tray program: how it ends when
// its window closes or the tray program dies, how a later launch brings its
// window forward, and the tray program's hand-over socket under load.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "host/gtk/messages.hpp"
#include "host/gtk/single_instance.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "net/ws_task.hpp"
#include "program_fixture.hpp"

// Last: its X11 macros would clash with the headers above.
#include "platform/linux/x11_test_support.hpp"

namespace hw::e2e {
namespace {

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty()) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// CPU time (user and system) the process has used.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

class Display {
public:
    Display() : display_(testing_support::open_test_display()) {}
    ~Display() {
        if (display_) XCloseDisplay(display_);
    }
    explicit operator bool() const { return display_ != nullptr; }

    // The top-level window of process `pid` that carries a title.
    Window window_of(pid_t pid) {
        return find(DefaultRootWindow(display_), pid);
    }
    std::optional<unsigned long> cardinal(Window window, const char* name) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }
    // What a window manager sends when the user clicks the close button.
    void ask_to_close(Window window) { testing_support::ask_to_close(display_, window); }

private:
    Window find(Window at, pid_t pid) {
        if (auto owner = cardinal(at, "_NET_WM_PID"); owner && static_cast<pid_t>(*owner) == pid) {
            XWindowAttributes attributes{};
            char* name = nullptr;
            const bool shown = XGetWindowAttributes(display_, at, &attributes) && attributes.map_state == IsViewable;
            const bool titled = XFetchName(display_, at, &name) && name && std::string_view(name) == "Hearthwick";
            if (name) XFree(name);
            if (shown && titled) return at;
        }
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display_, at, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) found = find(children[i], pid);
            if (children) XFree(children);
        }
        return found;
    }

    ::Display* display_;
};

class HelperTest : public ::testing::Test, public ProgramFixture {
protected:
    // A signal that reached a dashboard program (the probe notes them), or the tray
    // program's word that one ended other than by exiting with 0 of its own accord.
    bool helper_ended_badly() const {
        std::ifstream signals(root() / "signals.log");
        const std::string noted((std::istreambuf_iterator<char>(signals)), {});
        if (!noted.empty()) std::fprintf(stderr, "the dashboard program got: %s", noted.c_str());
        return !noted.empty() || program_log().find("[window] the dashboard program") != std::string::npos;
    }
};

TEST_F(HelperTest, closing_the_window_lets_the_dashboard_program_exit_by_itself) {
    Display display;
    ASSERT_TRUE(display) << "no X display";
    struct Case {
        const char* name;
        std::function<void(PageProbe&)> close;
    };
    const Case cases[] = {
        {"by the command", [](PageProbe& page) {
             (void)page.eval(R"(window.webkit.messageHandlers.hw.postMessage({op: "invoke", cmd: "close_dashboard", args: {}});
                                 return true;)");
         }},
        {"by the window's close button", [&](PageProbe& page) {
             Window window = 0;
             ASSERT_TRUE(eventually([&] { return (window = display.window_of(page.pid())) != 0; }));
             display.ask_to_close(window);
         }},
    };
    const pid_t program = launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = next_page();
        ASSERT_TRUE(page) << "no dashboard";
        ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
        const pid_t helper = page->pid();
        c.close(*page);
        page.reset();
        // Reaped by the tray program once it has exited.
        EXPECT_TRUE(eventually([&] { return process_gone(helper); }));
        EXPECT_FALSE(helper_ended_badly()) << program_log();
        // The next launch opens a new one.
        EXPECT_EQ(wait_exit(launch(), 30s), 0);
    }
    EXPECT_TRUE(running(program));
}

TEST_F(HelperTest, the_dashboard_program_does_not_outlive_a_killed_tray_program) {
    struct Case {
        const char* name;
        bool stopped;  // busy, or stopped: it cannot notice its channel's end
    };
    for (const Case c : {Case{"idle", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(c.name);
        const pid_t program = launch();
        auto page = next_page();
        ASSERT_TRUE(page) << "no dashboard";
        ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
        const pid_t helper = page->pid();
        if (c.stopped) ::kill(helper, SIGSTOP);
        const auto killed = std::chrono::steady_clock::now();
        ::kill(program, SIGKILL);
        EXPECT_TRUE(wait_exit(program, 30s));
        EXPECT_TRUE(eventually([&] { return process_gone(helper); }, 60s, 5ms))
            << "the dashboard program outlived the tray program";
        std::printf("%s dashboard program gone %lld ms after the tray program was killed\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - killed)
                                               .count()));
        if (!process_gone(helper)) ::kill(helper, SIGKILL);
    }
}

TEST_F(HelperTest, a_later_launch_brings_the_window_forward_with_its_startup_id) {
    Display display;
    ASSERT_TRUE(display) << "no X display";
    launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("location.hash === '#/welcome'"));
    Window window = 0;
    ASSERT_TRUE(eventually([&] { return (window = display.window_of(page->pid())) != 0; }));

    // As a launcher starts it: the time of the user's click is in the id.
    ::setenv("DESKTOP_STARTUP_ID", "hw-e2e-launch_TIME4242", 1);
    const pid_t second = launch();
    ::unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(wait_exit(second, 30s), 0);
    EXPECT_TRUE(page->wait_for("location.hash === '#/people'"));
    // The window was presented with the launch's time (on the window itself, or on
    // the window it names for its user time when a window manager asks for that).
    EXPECT_TRUE(eventually([&] {
        auto time = display.cardinal(window, "_NET_WM_USER_TIME");
        if (auto time_window = display.cardinal(window, "_NET_WM_USER_TIME_WINDOW"); !time && time_window)
            time = display.cardinal(static_cast<Window>(*time_window), "_NET_WM_USER_TIME");
        return time && *time == 4242;
    })) << "the window was not presented with the launch's time";
}

int connect_to(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HelperTest, silent_hand_over_connections_leave_the_loop_idle_and_a_launch_still_hands_over) {
    const pid_t program = launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("location.hash === '#/welcome'"));
    const auto socket_path = root() / "run" / "app.hearthwick.desktop" / "instance.sock";

    // Few spare descriptors, as when a peer has taken them.
    std::size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/fd")) {
        (void)entry;
        ++open;
    }
    rlimit tight{.rlim_cur = open + 10, .rlim_max = open + 10};
    rlimit saved{};
    ASSERT_EQ(::prlimit(program, RLIMIT_NOFILE, &tight, &saved), 0);

    // A thousand connections that say nothing (as many as the backlog takes at a time).
    rlimit ours{};
    ::getrlimit(RLIMIT_NOFILE, &ours);
    ASSERT_GE(ours.rlim_cur, 1100u);
    std::vector<int> silent;
    ASSERT_TRUE(eventually([&] {
        if (int fd = connect_to(socket_path); fd >= 0) silent.push_back(fd);
        return silent.size() == 1000;
    }, 60s, 5ms));
    // What must not happen: the tray program's loop turning at full speed.
    const auto before = cpu_time(program);
    std::this_thread::sleep_for(1s);
    const auto used = cpu_time(program) - before;
    std::printf("the tray program used %lld ms of CPU in one second with 1000 silent connections\n",
                static_cast<long long>(used.count()));
    EXPECT_LT(used, 250ms);

    // A real launch still hands over, while the silent ones are still open.
    EXPECT_EQ(wait_exit(launch(), 60s), 0);
    EXPECT_TRUE(page->wait_for("location.hash === '#/people'"));
    for (int fd : silent) ::close(fd);
    EXPECT_TRUE(running(program));
}

TEST_F(HelperTest, a_peer_that_stops_writing_gets_every_answer) {
    launch();
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("location.hash === '#/welcome'"));
    const auto socket_path = root() / "run" / "app.hearthwick.desktop" / "instance.sock";
    const int fd = connect_to(socket_path);
    ASSERT_GE(fd, 0);
    const int blocking = 0;
    ::ioctl(fd, FIONBIO, &blocking);
    std::string lines;
    for (int i = 0; i < 279; ++i) lines += gtk::hand_over_line({.args = {"hearthwick"}, .cwd = "/"}) + "\n";
    ASSERT_EQ(::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = answers.find("ok\n", at)) != std::string::npos; at += 3) ++count;
    EXPECT_EQ(count, 279u);
}

std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
}

// The most the process holds over `samples` looks `every` apart, and at least `floor`.
std::size_t peak_resident_kib(pid_t pid, std::size_t floor, int samples, std::chrono::milliseconds every) {
    std::size_t most = floor;
    for (int i = 0; i < samples; ++i) {
        most = std::max(most, resident_kib(pid));
        std::this_thread::sleep_for(every);
    }
    return most;
}

// The web engine's process for the page of dashboard program `helper`.
pid_t web_process_of(pid_t helper) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == helper && text.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// The private memory the process has written to (its heap among it), in KiB.
std::size_t private_dirty_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Private_Dirty:")) return std::stoul(line.substr(14));
    }
    return 0;
}

// The tray program's end of a dashboard program's channel, played by the test:
// it starts the dashboard program itself, as the tray program does.
class TrayEnd {
public:
    explicit TrayEnd(const std::filesystem::path& root) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        const std::string program = std::filesystem::path(HW_E2E_PROGRAM).parent_path() / "hearthwick-dashboard";
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text = *entry;
            if (text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("HW_DASHBOARD_PROBE=")) continue;
            variables.emplace_back(text);
        }
        variables.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        variables.push_back("HW_DASHBOARD_PROBE=" + (root / "probe.sock").string());
        std::vector<char*> envp;
        for (auto& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        std::string channel_arg = "--channel=3";
        std::string program_arg = program;
        char* argv[] = {program_arg.data(), channel_arg.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        fd_ = ends[0];
    }
    ~TrayEnd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    TrayEnd(const TrayEnd&) = delete;
    TrayEnd& operator=(const TrayEnd&) = delete;

    // The dashboard program's process; -1 when it did not start.
    pid_t pid() const { return pid_; }

    bool send(const std::string& line) {
        const std::string framed = line + "\n";
        return ::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
    }

    // The next line the dashboard program sends; none once `limit` has passed or the channel ended.
    std::optional<std::string> next_line(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = input_.find('\n'); end != std::string::npos) {
                std::string line = input_.substr(0, end);
                input_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            input_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Asks the window to close; the program's wait status once it has exited.
    std::optional<int> close_window() {
        if (!send(R"({"kind":"close"})")) return std::nullopt;
        int status = 0;
        if (::waitpid(std::exchange(pid_, -1), &status, 0) <= 0) return std::nullopt;
        return status;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string input_;
};

constexpr const char* kOpenLine =
    R"({"kind":"open","label":"dashboard","page":"dashboard.html#/welcome","title":"Hearthwick","width":420,"height":640,"minWidth":380,"minHeight":520})";

// A state for event id 7 as the tray program sends it: `n`, padded with `filler`.
std::string state_line(int n, const std::string& filler) {
    json::Object message;
    message.emplace_back("kind", "emit");
    message.emplace_back("name", "state-changed");
    message.emplace_back("eventId", 7);
    message.emplace_back("payload", "{\"n\":" + std::to_string(n) + ",\"f\":\"" + filler + "\"}");
    return gtk::message_line(std::move(message));
}

// The test floods the dashboard program with states while its page cannot take them.
TEST_F(HelperTest, a_page_that_is_behind_gets_the_newest_state_without_the_window_growing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine: growth is measured in the default build";
#endif
    TrayEnd dashboard(root());
    ASSERT_GT(dashboard.pid(), 0);
    const pid_t helper = dashboard.pid();
    ASSERT_TRUE(dashboard.send(kOpenLine));
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    ASSERT_TRUE(page->eval(R"(
      const sink = window.__hw, deliver = sink.emit;
      window.__states = 0;
      sink.emit = (name, id, payload) => {
        if (name === 'state-changed' && id === 7) { window.__states++; window.__last = payload.n; }
        return deliver.call(sink, name, id, payload);
      };
      return true;)"));

    // Its page stalls (as under memory pressure), and states keep coming.
    const pid_t web = web_process_of(helper);
    ASSERT_GT(web, 0);
    ::kill(web, SIGSTOP);
    const std::size_t before = resident_kib(helper);
    const std::string filler(2000, 'f');
    constexpr int kStates = 50000;
    for (int i = 1; i <= kStates; ++i) ASSERT_TRUE(dashboard.send(state_line(i, filler)));
    const std::size_t most = peak_resident_kib(helper, before, 10, 50ms);
    ::kill(web, SIGCONT);
    std::printf("the dashboard program grew by %zu KiB over %d states its page could not take\n", most - before,
                kStates);
    // What was 100 MB of states must not pile up inside it.
    EXPECT_LT(most - before, 64u * 1024);
    // The page ends with the newest, having been spared most of the rest.
    EXPECT_TRUE(page->wait_for("window.__last === " + std::to_string(kStates)));
    auto taken = page->eval("return window.__states;");
    ASSERT_TRUE(taken);
    EXPECT_LT(taken->as_int64(), kStates / 10);

    const auto status = dashboard.close_window();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Every state reaches a page that keeps up, one call into the page each, and the
// page's word for each is answered: none of it may stay behind in the program.
TEST_F(HelperTest, states_a_live_page_takes_leave_the_dashboard_program_as_small_as_before) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine: growth is measured in the default build";
#endif
    TrayEnd dashboard(root());
    ASSERT_GT(dashboard.pid(), 0);
    ASSERT_TRUE(dashboard.send(kOpenLine));
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("window.__hw !== undefined"));
    ASSERT_TRUE(page->eval(R"(
      const sink = window.__hw, deliver = sink.emit;
      window.__answered = 0;
      sink.emit = (name, id, payload) => {
        if (name === 'state-changed' && id === 7)
          window.webkit.messageHandlers.hw.postMessage({op: 'took', n: payload.n, size: payload.f.length})
            .then(reply => { if (reply === 'noted ' + payload.n) window.__answered++; });
        return deliver.call(sink, name, id, payload);
      };
      return true;)"));

    // About the size of a state with a hundred friends.
    const std::string filler(28000, 'f');
    // Sends states `from` to `to`, each once the page has said it took the one before,
    // so that none is passed over for a newer one; answers each of the page's words.
    auto deliver = [&](int from, int to) -> testing::AssertionResult {
        for (int n = from; n <= to; ++n) {
            if (!dashboard.send(state_line(n, filler))) return testing::AssertionFailure() << "state " << n << " not sent";
            for (;;) {
                const auto line = dashboard.next_line(60s);
                if (!line) return testing::AssertionFailure() << "the page did not take state " << n;
                auto message = json::parse(*line);
                const std::string* kind = message ? gtk::string_member(*message, "kind") : nullptr;
                const std::string* request = message ? gtk::string_member(*message, "request") : nullptr;
                const auto id = message ? gtk::count_member(*message, "id") : std::nullopt;
                if (!kind || *kind != "request" || !request || !id) continue;
                auto word = json::parse(*request);
                const std::string* op = word ? gtk::string_member(*word, "op") : nullptr;
                if (!op || *op != "took") continue;  // the page's own requests, left unanswered
                if (gtk::count_member(*word, "n") != static_cast<std::uint64_t>(n) ||
                    gtk::count_member(*word, "size") != filler.size())
                    return testing::AssertionFailure() << "the page took " << *request << " for state " << n;
                json::Object reply;
                reply.emplace_back("kind", "reply");
                reply.emplace_back("id", *id);
                reply.emplace_back("reply", "noted " + std::to_string(n));
                if (!dashboard.send(gtk::message_line(std::move(reply))))
                    return testing::AssertionFailure() << "answer " << n << " not sent";
                break;
            }
        }
        return testing::AssertionSuccess();
    };

    // Past its first states, whatever the program keeps for good is in place.
    constexpr int kWarmUp = 500, kStates = 5000;
    ASSERT_TRUE(deliver(1, kWarmUp));
    ASSERT_TRUE(page->wait_for("window.__answered === " + std::to_string(kWarmUp)));
    const std::size_t start = private_dirty_kib(dashboard.pid());
    ASSERT_TRUE(deliver(kWarmUp + 1, kWarmUp + kStates));
    ASSERT_TRUE(page->wait_for("window.__answered === " + std::to_string(kWarmUp + kStates)));
    const std::size_t end = private_dirty_kib(dashboard.pid());
    std::printf("the dashboard program's Private_Dirty went from %zu KiB to %zu KiB over %d states its page took\n",
                start, end, kStates);
    ASSERT_GT(start, 0u);
    // A state kept is 27 KiB, 5000 of them over 130 MB; the allocator settles a few MB
    // higher once, however many states follow.
    EXPECT_LT(static_cast<long long>(end) - static_cast<long long>(start), 16 * 1024);

    const auto status = dashboard.close_window();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(HelperTest, a_stopped_dashboard_does_not_make_the_tray_program_grow) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine: growth is measured in the default build";
#endif
    // alice signed in, with bob and many more as friends: each state is some kilobytes.
    const auto alice = *server().create_account("alice");
    const auto bob = *server().create_account("bob");
    server().make_friends(alice.id, bob.id);
    for (int i = 0; i < 150; ++i)
        server().make_friends(alice.id, server().create_account("friend_" + std::to_string(i))->id);
    sign_in_by_file(alice);
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
    std::thread io_thread([&] { io.run(); });
    std::optional<WsChannels> bob_ws;
    struct Stop {
        std::function<void()> run;
        ~Stop() { run(); }
    } stop{[&] {
        bob_ws.reset();
        work.reset();
        io.stop();
        io_thread.join();
    }};

    const pid_t program = launch();
    ASSERT_TRUE(server().ws_wait_connections(1, alice.id, 30s));
    EXPECT_EQ(wait_exit(launch(), 30s), 0);  // opens the dashboard
    auto page = next_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->wait_for("location.hash === '#/people'"));
    ASSERT_TRUE(page->eval(R"(
      const sink = window.__hw, deliver = sink.emit;
      window.__states = 0;
      sink.emit = (name, id, payload) => { if (name === 'state-changed') window.__states++; return deliver.call(sink, name, id, payload); };
      return true;)"));
    bob_ws.emplace(start_ws(io.get_executor(), server().ws_url(), bob.token, WsConfig{}));
    ASSERT_TRUE(server().ws_wait_connections(1, bob.id, 30s));
    ClientMsg::Hello hello;
    hello.deviceId = "bob-device";
    hello.app = "Krita";
    hello.appSeconds = 1;
    bob_ws->commands.send({WsCommand::Send{{hello}}});
    ASSERT_TRUE(page->wait_for("window.__states > 0", 30s)) << "the page gets no states";

    ::kill(page->pid(), SIGSTOP);
    const std::size_t before = resident_kib(program);
    std::size_t from = 0;
    for (int i = 0; i < 1000; ++i) {
        ClientMsg::Update update;
        update.app = "App " + std::to_string(i);
        bob_ws->commands.send({WsCommand::Send{{update}}});
        // One at a time, so that each is a change of alice's state of its own.
        auto at = server().ws_wait_for_prefix("text bob {\"t\":\"update\"", from, 30s);
        ASSERT_TRUE(at) << "update " << i << " did not reach the server";
        from = *at + 1;
    }
    // What must not happen: the tray program growing with every state it cannot deliver.
    const std::size_t most = peak_resident_kib(program, before, 20, 100ms);
    std::printf("the tray program grew by %zu KiB over 1000 state changes with its dashboard stopped\n",
                most - before);
    EXPECT_LE(most - before, 5u * 1024);
    ::kill(page->pid(), SIGCONT);
}

}  // namespace
}  // namespace hw::e2e
