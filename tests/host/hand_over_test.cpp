#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "../environment_needed.hpp"
#include "host/gtk/gtk_desktop.hpp"
#include "host/gtk/single_instance.hpp"
#include "main_loop_support.hpp"

namespace hw::gtk::testing_accept {
// Faults of accept4 that cannot be made on demand, put into the real call
// (see accept4 below): the error to return, and whether the failed call takes
// its connection with it (one aborted in the backlog) or leaves it waiting.
std::atomic<int> error{0};
std::atomic<bool> takes_connection{false};
std::atomic<int> calls{0};
}  // namespace hw::gtk::testing_accept

// Every accept4 of this process comes here, before the C library's: it fails
// while a test injects a fault.
extern "C" int accept4(int fd, sockaddr* __restrict address, socklen_t* __restrict length, int flags) {
    using Real = int (*)(int, sockaddr*, socklen_t*, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "accept4"));
    namespace fault = hw::gtk::testing_accept;
    const int error = fault::error.load();
    if (error == 0) return real(fd, address, length, flags);
    ++fault::calls;
    if (fault::takes_connection.exchange(false)) {
        fault::error = 0;  // only this one is lost
        if (const int taken = real(fd, nullptr, nullptr, SOCK_CLOEXEC); taken >= 0) ::close(taken);
    }
    errno = error;
    return -1;
}

namespace hw::gtk {
namespace {

using namespace std::chrono_literals;

using testing_support::turn_until;

constexpr const char* kIdentifier = "app.hearthwick.test";

// A running instance in a private runtime folder, its loop turned by the test.
class Instance {
public:
    explicit Instance(GtkOptions options = {}) {
        std::random_device random;
        runtime_ = std::filesystem::temp_directory_path() / ("hw-si-" + std::to_string(random() % 10000000));
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        desktop_ = std::make_unique<GtkDesktop>(
            DesktopConfig{.identifier = kIdentifier, .product_name = "Hearthwick", .access_list = {}, .window_icon_png = {}},
            std::move(options));
        claimed_ = desktop_->claim_single_instance({}, [this](SecondInstance launch) { launches.push_back(std::move(launch)); });
    }
    ~Instance() {
        desktop_.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }
    bool claimed() const { return claimed_ && *claimed_; }
    GtkDesktop& desktop() { return *desktop_; }
    std::filesystem::path dir() const { return runtime_ / kIdentifier; }

    // A connection to the instance's socket; -1 when the backlog is full.
    int connect(bool blocking = true) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir() / "instance.sock").string();
        ::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::vector<SecondInstance> launches;

private:
    std::filesystem::path runtime_;
    std::unique_ptr<GtkDesktop> desktop_;
    std::expected<bool, std::string> claimed_ = false;
};

bool have_display() { return std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr); }

// Whether the peer has closed the connection (without blocking).
bool closed_by_peer(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(HandOver, a_peer_that_stops_writing_gets_an_answer_to_every_line) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    Instance instance;
    ASSERT_TRUE(instance.claimed());
    const int peer = instance.connect();
    ASSERT_GE(peer, 0);
    std::string lines;
    for (int i = 0; i < 279; ++i) lines += hand_over_line({.args = {"hearthwick", std::to_string(i)}, .cwd = "/"}) + "\n";
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < lines.size()) {
            const ssize_t n = ::send(peer, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(peer, SHUT_WR);
    });
    std::string answers;
    bool over = false;
    ASSERT_TRUE(turn_until([&] {
        char buffer[4096];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answers.append(buffer, static_cast<std::size_t>(n));
        over = n == 0;
        return over;
    }));
    writer.join();
    ::close(peer);
    std::string expected;
    for (int i = 0; i < 279; ++i) expected += "ok\n";
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(instance.launches.size(), 279u);
}

TEST(HandOver, silent_connections_are_capped_and_dropped_and_a_launch_still_hands_over) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    Instance instance(GtkOptions{.hand_over_deadline = 300ms, .max_hand_overs = 4});
    ASSERT_TRUE(instance.claimed());
    std::vector<int> idle;
    std::size_t most_open = 0;
    // Twenty connections that say nothing, as fast as the backlog takes them.
    ASSERT_TRUE(turn_until([&] {
        if (int fd = instance.connect(false); fd >= 0) idle.push_back(fd);
        most_open = std::max(most_open, instance.desktop().open_hand_overs());
        return idle.size() == 20;
    }));
    // A real launch, with its startup id, among them.
    std::optional<std::expected<std::variant<InstanceClaim, HandedOver>, std::string>> claim;
    std::atomic<bool> answered = false;  // the launch's thread writes `claim`, then this
    std::thread launch([&] {
        claim = claim_instance(instance.dir(), SecondInstance{.args = {"hearthwick"}, .cwd = "/home", .startup_id = "hw-test_TIME42"});
        answered = true;
    });
    ASSERT_TRUE(turn_until([&] {
        most_open = std::max(most_open, instance.desktop().open_hand_overs());
        return answered.load();
    }));
    launch.join();
    ASSERT_TRUE(*claim) << claim->error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(**claim));
    ASSERT_EQ(instance.launches.size(), 1u);
    EXPECT_EQ(instance.launches[0].startup_id, "hw-test_TIME42");
    EXPECT_EQ(instance.launches[0].cwd, "/home");
    EXPECT_LE(most_open, 4u);
    // Every silent one is let go: by its deadline, or to make room.
    EXPECT_TRUE(turn_until([&] {
        return std::all_of(idle.begin(), idle.end(), closed_by_peer) && instance.desktop().open_hand_overs() == 0;
    }));
    for (int fd : idle) ::close(fd);
}

// A limit that leaves no descriptor to spare: a new one takes the lowest free
// number, which must be below the limit.
rlim_t no_spare_descriptors() {
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    return static_cast<rlim_t>(lowest_free);
}

TEST(HandOver, out_of_descriptors_the_loop_rests_instead_of_spinning) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    Instance instance(GtkOptions{.hand_over_deadline = 30s, .listen_pause = 200ms});
    ASSERT_TRUE(instance.claimed());
    std::vector<int> waiting;
    for (int i = 0; i < 6; ++i) {
        if (int fd = instance.connect(false); fd >= 0) waiting.push_back(fd);
    }
    ASSERT_GE(waiting.size(), 3u);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Not one descriptor to spare, and no silent hand-over to give one up.
    rlimit tight = saved;
    tight.rlim_cur = no_spare_descriptors();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // What must not happen: the listening socket, readable, turning the loop at full speed.
    int dispatched = 0;
    const auto until = std::chrono::steady_clock::now() + 150ms;
    while (std::chrono::steady_clock::now() < until) {
        if (g_main_context_iteration(nullptr, FALSE)) ++dispatched;
        else std::this_thread::sleep_for(1ms);
    }
    const std::size_t accepted = instance.desktop().open_hand_overs();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(accepted, 0u);
    EXPECT_LT(dispatched, 20);
    // With descriptors again, listening resumes after its rest.
    EXPECT_TRUE(turn_until([&] { return instance.desktop().open_hand_overs() == waiting.size(); }));
    for (int fd : waiting) ::close(fd);
}

// While it lives, accept4 fails with `error`: every call, or only the next one
// when `takes_connection`.
class InjectedAcceptFault {
public:
    InjectedAcceptFault(int error, bool takes_connection) {
        testing_accept::calls = 0;
        testing_accept::takes_connection = takes_connection;
        testing_accept::error = error;
    }
    ~InjectedAcceptFault() { clear(); }
    void clear() { testing_accept::error = 0; }
    int calls() const { return testing_accept::calls.load(); }
};

// Turns the loop for a short window (what must not happen) and counts the
// sources it dispatched.
int dispatched_within(std::chrono::milliseconds window) {
    int dispatched = 0;
    const auto until = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < until) {
        if (g_main_context_iteration(nullptr, FALSE)) ++dispatched;
        else std::this_thread::sleep_for(1ms);
    }
    return dispatched;
}

struct AcceptFaultCase {
    const char* name;
    int error;
    bool takes_connection;
    // A shortage rests the listening socket; an aborted connection is only skipped.
    bool rests;
};

class AcceptFault : public ::testing::TestWithParam<AcceptFaultCase> {};

TEST_P(AcceptFault, a_failed_accept_never_turns_the_loop_at_full_speed) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    const AcceptFaultCase& c = GetParam();
    // A connection skipped must not wait for a rest: one here would outlast the test.
    Instance instance(GtkOptions{.hand_over_deadline = 30s, .listen_pause = c.rests ? 200ms : 1h});
    ASSERT_TRUE(instance.claimed());
    std::vector<int> waiting;
    for (int i = 0; i < 6; ++i) {
        if (int fd = instance.connect(false); fd >= 0) waiting.push_back(fd);
    }
    ASSERT_GE(waiting.size(), 3u);
    InjectedAcceptFault fault(c.error, c.takes_connection);
    dispatched_within(150ms);
    // One call per connection at most; a loop turning at full speed calls it without end.
    EXPECT_LE(fault.calls(), static_cast<int>(waiting.size()));
    if (c.rests) {
        EXPECT_EQ(instance.desktop().open_hand_overs(), 0u);
        fault.clear();
        // The shortage over, listening resumes after its rest.
        EXPECT_TRUE(turn_until([&] { return instance.desktop().open_hand_overs() == waiting.size(); }));
    } else {
        // The others are taken at once.
        EXPECT_TRUE(turn_until([&] { return instance.desktop().open_hand_overs() == waiting.size() - 1; }));
    }
    for (int fd : waiting) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptFault,
                         ::testing::Values(AcceptFaultCase{"no_buffers", ENOBUFS, false, true},
                                           AcceptFaultCase{"no_memory", ENOMEM, false, true},
                                           AcceptFaultCase{"not_permitted", EPERM, false, true},
                                           AcceptFaultCase{"connection_aborted", ECONNABORTED, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads what the peer answers until its line end or the connection's end.
std::string answer_of(int fd) {
    std::string answer;
    turn_until([&] {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        const bool over = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        return over || answer.find('\n') != std::string::npos;
    });
    return answer;
}

void send_launch(int fd, const std::string& arg) {
    const std::string line = hand_over_line({.args = {"hearthwick", arg}, .cwd = "/"}) + "\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
}

TEST(HandOver, at_the_cap_a_silent_connection_makes_room_never_a_launch_being_answered) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    Instance instance(GtkOptions{.hand_over_deadline = 30s, .max_hand_overs = 32});
    ASSERT_TRUE(instance.claimed());
    std::vector<int> peers;
    ASSERT_TRUE(turn_until([&] {
        if (peers.size() < 32) {
            if (int fd = instance.connect(false); fd >= 0) peers.push_back(fd);
        }
        return instance.desktop().open_hand_overs() == 32;
    }));
    // The oldest sends its launch, and a 33rd comes with its own before the loop
    // turns: the instance sees both at once.
    send_launch(peers[0], "first");
    const int late = instance.connect();
    ASSERT_GE(late, 0);
    send_launch(late, "late");
    EXPECT_EQ(answer_of(peers[0]), "ok\n");
    EXPECT_EQ(answer_of(late), "ok\n");
    EXPECT_EQ(instance.launches.size(), 2u);
    EXPECT_TRUE(turn_until([&] { return closed_by_peer(peers[1]); })) << "the oldest silent one makes room";
    EXPECT_LE(instance.desktop().open_hand_overs(), 32u);
    for (int fd : peers) ::close(fd);
    ::close(late);
}

TEST(HandOver, out_of_descriptors_a_silent_connection_gives_up_its_own_never_a_launch_being_answered) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    Instance instance(GtkOptions{.hand_over_deadline = 30s, .listen_pause = 30s});
    ASSERT_TRUE(instance.claimed());
    const int launch = instance.connect();
    ASSERT_GE(launch, 0);
    ASSERT_TRUE(turn_until([&] { return instance.desktop().open_hand_overs() == 1; }));
    const int silent = instance.connect();
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(turn_until([&] { return instance.desktop().open_hand_overs() == 2; }));
    // The oldest sends its launch while a third waits in the backlog, with not
    // one descriptor to spare: the instance sees both at once.
    const int waiting = instance.connect();
    ASSERT_GE(waiting, 0);
    send_launch(launch, "first");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = no_spare_descriptors();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::string answer = answer_of(launch);
    const bool silent_let_go = turn_until([&] { return closed_by_peer(silent); });
    const bool waiting_taken = turn_until([&] { return instance.desktop().open_hand_overs() == 2; });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(answer, "ok\n");
    EXPECT_TRUE(silent_let_go);
    EXPECT_TRUE(waiting_taken) << "the descriptor given up goes to the one waiting";
    EXPECT_EQ(instance.launches.size(), 1u);
    for (int fd : {launch, silent, waiting}) ::close(fd);
}

TEST(HandOver, at_the_cap_with_every_connection_answered_a_new_one_waits_for_room) {
    if (!have_display()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
    Instance instance(GtkOptions{.hand_over_deadline = 30s, .max_hand_overs = 4});
    ASSERT_TRUE(instance.claimed());
    // Four launches, answered, that have not yet closed their connections.
    std::vector<int> answered;
    for (int i = 0; i < 4; ++i) {
        const int fd = instance.connect();
        ASSERT_GE(fd, 0);
        send_launch(fd, std::to_string(i));
        ASSERT_EQ(answer_of(fd), "ok\n");
        answered.push_back(fd);
    }
    const int late = instance.connect();
    ASSERT_GE(late, 0);
    send_launch(late, "late");
    // What must not happen: an answered one dropped, or the waiting connection
    // turning the loop at full speed.
    EXPECT_LT(dispatched_within(150ms), 20);
    for (int fd : answered) EXPECT_FALSE(closed_by_peer(fd));
    EXPECT_EQ(instance.launches.size(), 4u);
    // One of them leaves: the waiting launch takes its place.
    ::close(answered[0]);
    EXPECT_EQ(answer_of(late), "ok\n");
    EXPECT_EQ(instance.launches.size(), 5u);
    for (std::size_t i = 1; i < answered.size(); ++i) ::close(answered[i]);
    ::close(late);
}

}  // namespace
}  // namespace hw::gtk
