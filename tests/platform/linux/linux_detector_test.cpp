#include "platform/linux/linux_detector.hpp"

// gtest first: the X11 headers define macros that clash with it.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/linux/x11_session.hpp"
#include "x11_test_support.hpp"
#include "../../environment_needed.hpp"

namespace hw {
namespace {

using namespace std::chrono_literals;

using testing_support::ChildProcess;
using testing_support::FakeWindowManager;

std::optional<ActivityEvent> next_event(Receiver<ActivityEvent>& events,
                                        std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto event = events.try_receive()) return event;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// The next event of logind's kinds: the display is shared with other tests, whose
// windows in front and network changes are not this test's business.
std::optional<ActivityEvent> next_logind_event(Receiver<ActivityEvent>& events,
                                               std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = next_event(events, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()));
        if (!event) break;
        if (!std::holds_alternative<ActivityEvent::NetworkChanged>(event->value) &&
            !std::holds_alternative<ActivityEvent::Foreground>(event->value))
            return event;
    }
    return std::nullopt;
}

// Receives events until a Foreground one, skipping others (such as a network change).
std::optional<ActivityEvent::Foreground> next_foreground(Receiver<ActivityEvent>& events,
                                                         std::chrono::milliseconds limit = 30s) {
    while (auto event = next_event(events, limit)) {
        if (auto* foreground = std::get_if<ActivityEvent::Foreground>(&event->value)) return *foreground;
    }
    return std::nullopt;
}

class LinuxDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || !wm_.ok()) HW_SKIP_UNLESS_CI << "no X display (run under xvfb-run)";
        data_ = std::filesystem::temp_directory_path() / ("hw-detect-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data_ / "home/applications");
        std::filesystem::create_directories(data_ / "dirs");
        std::ofstream(data_ / "home/applications/sleepy.desktop")
            << "[Desktop Entry]\nType=Application\nName=Sleepy Time\nExec=sleep 5\n";
        ::setenv("XDG_DATA_HOME", (data_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (data_ / "dirs").c_str(), 1);
    }
    void TearDown() override {
        if (!data_.empty()) std::filesystem::remove_all(data_);
    }

    FakeWindowManager wm_;
    std::filesystem::path data_;
};

TEST_F(LinuxDetectorTest, ReportsEachApplicationThatTakesTheFocusOnce) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    const Window sleeper_window = wm_.window_of(sleeper.pid());
    const Window sleeper_second_window = wm_.window_of(sleeper.pid());
    const Window tail_window = wm_.window_of(tail.pid());
    const Window own_window = wm_.window_of(::getpid());
    wm_.activate(sleeper_window);

    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);

    // The application already in front is reported at start, named by its desktop entry.
    auto first = next_foreground(events);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (ActivityEvent::Foreground{"sleep", "Sleepy Time", static_cast<std::uint32_t>(sleeper.pid())}));

    // Another window of the same process, and our own window, report nothing.
    wm_.activate(sleeper_second_window);
    wm_.activate(own_window);
    // Without a desktop entry the name is the file name without extension.
    wm_.activate(tail_window);
    auto second = next_foreground(events);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (ActivityEvent::Foreground{"tail", "tail", static_cast<std::uint32_t>(tail.pid())}));

    wm_.activate(sleeper_window);
    auto third = next_foreground(events);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->pid, static_cast<std::uint32_t>(sleeper.pid()));
    EXPECT_FALSE(next_foreground(events, 300ms));
}

// Switches made while the detector looks a window up must not wait for a later event:
// the last of a burst is what friends see.
TEST_F(LinuxDetectorTest, TheLastSwitchOfABurstIsReported) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    const Window sleeper_window = wm_.window_of(sleeper.pid());
    const Window tail_window = wm_.window_of(tail.pid());
    wm_.activate(sleeper_window);

    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);
    ASSERT_TRUE(next_foreground(events));

    for (int i = 0; i < 200; ++i) {
        wm_.activate(tail_window);
        wm_.activate(sleeper_window);
    }
    wm_.activate(tail_window);
    // Reports follow until the detector is quiet; the last one names tail.
    std::optional<ActivityEvent::Foreground> last;
    while (auto report = next_foreground(events, last ? 2s : 30s)) last = report;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pid, static_cast<std::uint32_t>(tail.pid()));
}

// The dashboard's window belongs to the helper process, but it is the program's own: in
// front it says nothing and is not "reported last" either.
TEST_F(LinuxDetectorTest, TheDashboardProgramsWindowsAreOurOwn) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    ChildProcess dashboard({HW_DASHBOARD_STANDIN});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    ASSERT_GT(dashboard.pid(), 0);
    const Window sleeper_window = wm_.window_of(sleeper.pid());
    const Window tail_window = wm_.window_of(tail.pid());
    const Window dashboard_window = wm_.window_of(dashboard.pid());
    wm_.activate(sleeper_window);

    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);
    auto first = next_foreground(events);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pid, static_cast<std::uint32_t>(sleeper.pid()));

    wm_.activate(dashboard_window);
    EXPECT_FALSE(next_foreground(events, 300ms));
    // Back to the application before it: still the one reported last, so nothing.
    wm_.activate(sleeper_window);
    EXPECT_FALSE(next_foreground(events, 300ms));
    wm_.activate(tail_window);
    auto second = next_foreground(events);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (ActivityEvent::Foreground{"tail", "tail", static_cast<std::uint32_t>(tail.pid())}));
    wm_.activate(dashboard_window);
    EXPECT_FALSE(next_foreground(events, 300ms));
}

TEST(OwnPrograms, AreThisProgramAndTheDashboardBesideIt) {
    const auto own = linux_desktop::OwnPrograms::of_this_process();
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(own.paths, (std::vector<std::string>{self.string(), (self.parent_path() / "hearthwick-dashboard").string()}));
    EXPECT_TRUE(own.runs(static_cast<std::uint32_t>(::getpid())));
    ChildProcess sleeper({"/bin/sleep", "60"});
    EXPECT_FALSE(own.runs(static_cast<std::uint32_t>(sleeper.pid())));
    EXPECT_FALSE(own.runs(0));
}

// An update replaces the installed files under a running helper; it is still ours.
TEST(OwnPrograms, AHelperWhoseFileWasReplacedIsStillOurs) {
    const auto dir = std::filesystem::temp_directory_path() / ("hw-own-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto helper = dir / "hearthwick-dashboard";
    std::filesystem::copy_file(HW_DASHBOARD_STANDIN, helper);
    ChildProcess running({helper.string()});
    ASSERT_GT(running.pid(), 0);
    const linux_desktop::OwnPrograms own{{(dir / "hearthwick").string(), helper.string()}};
    ASSERT_TRUE(own.runs(static_cast<std::uint32_t>(running.pid())));
    std::filesystem::remove(helper);
    std::filesystem::copy_file(HW_DASHBOARD_STANDIN, helper);
    EXPECT_TRUE(own.runs(static_cast<std::uint32_t>(running.pid())));
    EXPECT_FALSE(linux_desktop::OwnPrograms{{(dir / "other").string()}}.runs(static_cast<std::uint32_t>(running.pid())));
    std::filesystem::remove_all(dir);
}

TEST_F(LinuxDetectorTest, WindowsOfNoProcessHereAreAnUnknownApplication) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    ChildProcess tail({"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_GT(tail.pid(), 0);
    const std::string host = linux_desktop::local_host_name();
    ASSERT_FALSE(host.empty());
    const Window sleeper_window = wm_.window_of(sleeper.pid());
    wm_.set_client_machine(sleeper_window, host);
    // A pid that is also one of ours, but of a client on another machine.
    const Window remote_window = wm_.window_of(tail.pid());
    wm_.set_client_machine(remote_window, "elsewhere.invalid");
    const Window bare_window = wm_.window_without_pid();
    const Window second_bare_window = wm_.window_without_pid();
    const Window tail_window = wm_.window_of(tail.pid());
    wm_.activate(sleeper_window);

    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);
    auto first = next_foreground(events);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pid, static_cast<std::uint32_t>(sleeper.pid()));

    const ActivityEvent::Foreground unknown{"unknown.exe", "Unknown app", 0};
    wm_.activate(remote_window);
    EXPECT_EQ(next_foreground(events), unknown);
    wm_.activate(sleeper_window);
    auto back = next_foreground(events);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, static_cast<std::uint32_t>(sleeper.pid()));
    wm_.activate(bare_window);
    EXPECT_EQ(next_foreground(events), unknown);
    // Another unknown window in a row says nothing; the next application is reported.
    wm_.activate(second_bare_window);
    wm_.activate(tail_window);
    EXPECT_EQ(next_foreground(events),
              (ActivityEvent::Foreground{"tail", "tail", static_cast<std::uint32_t>(tail.pid())}));
}

TEST(LocalMachine, OnlyASurelyDifferentNameIsAnotherMachine) {
    struct Case {
        std::string_view client;
        std::string_view host;
        bool local;
    };
    const Case cases[] = {
        {"box", "box", true},
        {"BOX", "box", true},
        {"box.lan", "box", true},          // short and dotted forms of one name
        {"box", "box.example.org", true},
        {"box.lan", "box.example.org", false},
        {"localhost", "box", true},
        {"", "box", true},                 // says nothing
        {std::string_view("box\0", 4), "box", true},  // the text's NUL kept
        {"other", "box", false},
        {"boxer", "box", false},
        {"other.example.org", "box.example.org", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_desktop::is_local_machine(c.client, c.host), c.local) << c.client << " / " << c.host;
    }
}

TEST_F(LinuxDetectorTest, BusyWhileTheActiveWindowIsFullScreen) {
    ChildProcess sleeper({"/bin/sleep", "60"});
    const Window window = wm_.window_of(sleeper.pid());
    wm_.activate(window);
    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);
    EXPECT_FALSE(detector.is_busy(0));
    wm_.set_fullscreen(window, true);
    EXPECT_TRUE(detector.is_busy(0));
    wm_.set_fullscreen(window, false);
    EXPECT_FALSE(detector.is_busy(0));
}

TEST_F(LinuxDetectorTest, IdleTimeRestartsWithInput) {
    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);
    wm_.reset_idle();
    EXPECT_LE(detector.idle_seconds(), 1u);
}

TEST(LinuxDetector, WithoutADisplayItStillAnswers) {
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    ::setenv("DISPLAY", ":4242", 1);
    {
        auto [sender, events] = make_channel<ActivityEvent>();
        LinuxDetector detector;
        detector.start(sender);
        EXPECT_EQ(detector.idle_seconds(), 0u);
        EXPECT_FALSE(detector.is_busy(0));
    }
    if (saved) ::setenv("DISPLAY", display.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

TEST(LinuxDetector, TerminationSignalRunsTheSessionEndHookOnTheDetectionThread) {
    std::atomic<int> runs{0};
    std::atomic<bool> on_detect_thread{false};
    set_session_end_hook([&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        on_detect_thread = std::string(name) == std::string(kDetectThreadName).substr(0, 15);
        ++runs;
    });
    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);
    ::raise(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (runs == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(on_detect_thread);
}

}  // namespace
}  // namespace hw

namespace hw {
namespace {

// Stands in for logind on a private bus: answers GetSessionByPID, serves the
// session's LockedHint and emits the signals a real one would.
class FakeLogind {
public:
    static constexpr const char* kSession = "/org/freedesktop/login1/session/_31";

    explicit FakeLogind(const char* address, bool locked_hint = false) : locked_hint_(locked_hint) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            g_clear_error(&error);
            return;
        }
        static const char* xml =
            "<node><interface name='org.freedesktop.login1.Manager'>"
            "<method name='GetSessionByPID'><arg type='u' direction='in'/>"
            "<arg type='o' direction='out'/></method></interface>"
            "<interface name='org.freedesktop.login1.Session'>"
            "<property name='LockedHint' type='b' access='read'/></interface></node>";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable manager = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                GDBusMethodInvocation* invocation, gpointer) {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSession));
            },
            nullptr, nullptr, {}};
        static const GDBusInterfaceVTable session = {
            nullptr,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                gpointer self) -> GVariant* {
                return g_variant_new_boolean(static_cast<FakeLogind*>(self)->locked_hint_.load());
            },
            nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/login1",
                                          info_->interfaces[0], &manager, nullptr, nullptr, nullptr);
        g_dbus_connection_register_object(connection_, kSession, info_->interfaces[1], &session, this,
                                          nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return;
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        owned_ = result == 1;  // primary owner
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
    }
    ~FakeLogind() {
        g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
        g_main_loop_unref(loop_);
        if (info_ != nullptr) g_dbus_node_info_unref(info_);
        if (connection_ != nullptr) g_object_unref(connection_);
    }
    bool ok() const { return owned_; }

    void emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, parameters, nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }
    void emit_lock(const char* member) {
        emit(kSession, "org.freedesktop.login1.Session", member, nullptr);
    }
    // What a desktop locking by itself makes logind send.
    void set_locked_hint(bool locked, const char* interface = "org.freedesktop.login1.Session") {
        if (std::string_view(interface) == "org.freedesktop.login1.Session") locked_hint_ = locked;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
        emit(kSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}as)", interface, &changed, nullptr));
    }
    void sleep_and_wake() {
        for (const gboolean sleeping : {gboolean{TRUE}, gboolean{FALSE}}) {
            emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                 g_variant_new("(b)", sleeping));
        }
    }

private:
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
    std::thread thread_;
    std::atomic<bool> locked_hint_;
    bool owned_ = false;
};

// The lock, unlock and sleep events up to and including the Wake that ends a
// sleep_and_wake; other events are the desktop's own.
std::vector<ActivityEvent> lock_events_until_wake(Receiver<ActivityEvent>& events) {
    std::vector<ActivityEvent> got;
    while (auto event = next_event(events)) {
        if (std::holds_alternative<ActivityEvent::NetworkChanged>(event->value) ||
            std::holds_alternative<ActivityEvent::Foreground>(event->value)) {
            continue;
        }
        got.push_back(*event);
        if (std::holds_alternative<ActivityEvent::Wake>(event->value)) break;
    }
    return got;
}

const ActivityEvent kLocked{ActivityEvent::Locked{}};
const ActivityEvent kUnlocked{ActivityEvent::Unlocked{}};
const ActivityEvent kSleep{ActivityEvent::Sleep{}};
const ActivityEvent kWake{ActivityEvent::Wake{}};

// Points the detector's system bus at the private session bus; false without one.
const char* private_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
    return bus;
}

TEST(LinuxDetector, LockAndSleepComeFromLogind) {
    const char* bus = private_bus();
    if (bus == nullptr) HW_SKIP_UNLESS_CI << "no D-Bus session to stand in for the system bus";
    FakeLogind logind(bus);
    ASSERT_TRUE(logind.ok());

    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);

    // The subscriptions are in place once the detector asked for its session;
    // until then a signal may be missed, so repeat the first one until seen.
    std::optional<ActivityEvent> first;
    for (int attempt = 0; attempt < 300 && !first; ++attempt) {  // 30 s at most
        logind.emit(FakeLogind::kSession, "org.freedesktop.login1.Session", "Lock", nullptr);
        first = next_logind_event(events, 100ms);
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, ActivityEvent{ActivityEvent::Locked{}});
    while (events.try_receive()) {
    }

    logind.emit("/org/freedesktop/login1/session/other", "org.freedesktop.login1.Session", "Lock", nullptr);
    logind.emit(FakeLogind::kSession, "org.freedesktop.login1.Session", "Unlock", nullptr);
    logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                g_variant_new("(b)", TRUE));
    logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                g_variant_new("(b)", FALSE));
    std::vector<ActivityEvent> got;
    while (got.size() < 3) {
        auto event = next_event(events);
        if (!event) break;
        if (!std::holds_alternative<ActivityEvent::NetworkChanged>(event->value) &&
            !std::holds_alternative<ActivityEvent::Foreground>(event->value)) {
            got.push_back(*event);
        }
    }
    const std::vector<ActivityEvent> expected = {ActivityEvent{ActivityEvent::Unlocked{}},
                                                 ActivityEvent{ActivityEvent::Sleep{}},
                                                 ActivityEvent{ActivityEvent::Wake{}}};
    EXPECT_EQ(got, expected);
}

TEST(LinuxDetector, LogindShuttingDownRunsTheSessionEndHook) {
    const char* bus = private_bus();
    if (bus == nullptr) HW_SKIP_UNLESS_CI << "no D-Bus session to stand in for the system bus";
    FakeLogind logind(bus);
    ASSERT_TRUE(logind.ok());
    std::atomic<int> runs{0};
    set_session_end_hook([&] { ++runs; });
    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);

    // A shutdown that is called off is no end; repeated until the detector listens.
    for (int attempt = 0; attempt < 600 && runs == 0; ++attempt) {  // 30 s at most
        logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                    g_variant_new("(b)", FALSE));
        logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                    g_variant_new("(b)", TRUE));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(runs, 1);
    const int seen = runs;
    logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                g_variant_new("(b)", FALSE));
    logind.emit(FakeLogind::kSession, "org.freedesktop.login1.Session", "Lock", nullptr);
    // Signals are handled in order: once the lock is seen, so was the called-off shutdown.
    std::optional<ActivityEvent> event;
    while ((event = next_logind_event(events)) && *event != ActivityEvent{ActivityEvent::Locked{}}) {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(runs, seen);
}

TEST(LinuxDetector, LockedHintLocksAndUnlocksAlongsideTheSignalsWithoutRepeats) {
    const char* bus = private_bus();
    if (bus == nullptr) HW_SKIP_UNLESS_CI << "no D-Bus session to stand in for the system bus";
    FakeLogind logind(bus, /*locked_hint=*/true);
    ASSERT_TRUE(logind.ok());

    auto [sender, events] = make_channel<ActivityEvent>();
    LinuxDetector detector;
    detector.start(sender);

    // Locked before we started: the hint read at start reports it, with no signal.
    std::optional<ActivityEvent> first;
    while (auto event = next_event(events)) {
        if (*event == kLocked || *event == kUnlocked) {
            first = event;
            break;
        }
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, kLocked);

    logind.emit_lock("Lock");        // already locked
    logind.set_locked_hint(true);    // already locked
    logind.set_locked_hint(false);   // a desktop's own unlock
    logind.emit_lock("Unlock");      // already unlocked
    logind.set_locked_hint(true, "org.freedesktop.login1.User");  // not the session's
    logind.set_locked_hint(true);    // a desktop's own lock
    logind.emit_lock("Unlock");      // ends a lock the hint reported
    logind.emit_lock("Lock");
    logind.set_locked_hint(true);    // the same lock told twice
    logind.set_locked_hint(false);   // ends a lock the signal reported
    logind.sleep_and_wake();
    const std::vector<ActivityEvent> expected = {kUnlocked, kLocked, kUnlocked, kLocked,
                                                 kUnlocked, kSleep,  kWake};
    EXPECT_EQ(lock_events_until_wake(events), expected);
}

}  // namespace
}  // namespace hw
