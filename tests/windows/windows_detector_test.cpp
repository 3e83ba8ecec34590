// The detector's hidden window under Wine. Wine only stubs the session,
// display-state and network notifications, so these tests send the window the
// messages Windows would send.
#include "platform/windows/windows_detector.hpp"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>

#include "detect_test_support.hpp"
#include "platform/windows/detect_cells.hpp"
#include "platform/windows/detect_internal.hpp"

namespace hw {
namespace {

using test::EventWaiter;

// One detector per process, as in the program; every test shares it.
struct Started {
    EventWaiter* waiter;
    HWND window;
};

Started& started() {
    static Started instance = [] {
        auto [sender, receiver] = make_channel<ActivityEvent>();
        auto* waiter = new EventWaiter(std::move(receiver));
        static WindowsDetector detector;
        detector.start(std::move(sender));
        HWND window = nullptr;
        test::eventually([&] {
            window = test::own_detect_window();
            return window != nullptr;
        });
        return Started{waiter, window};
    }();
    return instance;
}

class DetectWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window = started().window;
        ASSERT_NE(window, nullptr) << "the detection window never appeared";
        waiter().drain([](const ActivityEvent&) { return true; });
    }
    static EventWaiter& waiter() { return *started().waiter; }
    // Sends are synchronous: once they return, their events are queued.
    std::vector<ActivityEvent> queued() { return waiter().drain(test::not_foreground); }

    HWND window = nullptr;
};

ActivityEvent event(auto variant) { return ActivityEvent{variant}; }

TEST_F(DetectWindow, is_a_hidden_tool_window_on_a_thread_named_hearthwick_detect) {
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetParent(window), nullptr);
    const DWORD thread_id = GetWindowThreadProcessId(window, nullptr);
    EXPECT_NE(thread_id, GetCurrentThreadId());

    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) GTEST_SKIP() << "GetThreadDescription is not available here";
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id);
    ASSERT_NE(thread, nullptr);
    PWSTR name = nullptr;
    ASSERT_TRUE(SUCCEEDED(get(thread, &name)));
    EXPECT_EQ(std::wstring(name), L"hearthwick-detect");
    LocalFree(name);
    CloseHandle(thread);
}

TEST_F(DetectWindow, session_lock_and_unlock_become_events_and_other_codes_nothing) {
    EXPECT_EQ(SendMessageW(window, WM_WTSSESSION_CHANGE, 7 /* WTS_SESSION_LOCK */, 1), 0);
    EXPECT_EQ(SendMessageW(window, WM_WTSSESSION_CHANGE, 1 /* WTS_CONSOLE_CONNECT */, 1), 0);
    EXPECT_EQ(SendMessageW(window, WM_WTSSESSION_CHANGE, 5 /* WTS_SESSION_LOGON */, 1), 0);
    EXPECT_EQ(SendMessageW(window, WM_WTSSESSION_CHANGE, 8 /* WTS_SESSION_UNLOCK */, 1), 0);
    EXPECT_EQ(queued(), (std::vector{event(ActivityEvent::Locked{}), event(ActivityEvent::Unlocked{})}));
}

// {6FE69556-704A-47A0-8F24-C28D936FDA47}
constexpr GUID kDisplayState = {0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};
// Some other power setting (the power scheme personality).
constexpr GUID kOtherSetting = {0x245D8541, 0x3943, 0x4422, {0xB0, 0x25, 0x13, 0xA7, 0x84, 0xF6, 0x79, 0xB7}};

struct Broadcast {
    WPARAM code;
    std::optional<GUID> setting;  // for PBT_POWERSETTINGCHANGE; none sends a null lParam
    DWORD data_length = 4;
    std::uint8_t state = 0;
};

LRESULT send_broadcast(HWND window, const Broadcast& b) {
    if (b.code != PBT_POWERSETTINGCHANGE) return SendMessageW(window, WM_POWERBROADCAST, b.code, 0);
    if (!b.setting) return SendMessageW(window, WM_POWERBROADCAST, b.code, 0);
    alignas(POWERBROADCAST_SETTING) unsigned char buffer[sizeof(POWERBROADCAST_SETTING) + 4] = {};
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(buffer);
    setting->PowerSetting = *b.setting;
    setting->DataLength = b.data_length;
    setting->Data[0] = b.state;
    return SendMessageW(window, WM_POWERBROADCAST, b.code, reinterpret_cast<LPARAM>(setting));
}

TEST_F(DetectWindow, power_broadcasts_follow_the_sleep_rules_and_always_answer_true) {
    const Broadcast broadcasts[] = {
        {PBT_APMSUSPEND, {}},                        // Sleep
        {PBT_POWERSETTINGCHANGE, kDisplayState, 4, 0},  // display off in the same sleep: nothing
        {PBT_APMRESUMESUSPEND, {}},                  // Wake
        {PBT_POWERSETTINGCHANGE, kDisplayState, 4, 1},  // display on after the wake: nothing
        {PBT_POWERSETTINGCHANGE, kDisplayState, 4, 2},  // dimmed: nothing
        {PBT_APMRESUMEAUTOMATIC, {}},                // Wake, always
        {PBT_APMRESUMESUSPEND, {}},                  // not asleep: nothing
        {PBT_POWERSETTINGCHANGE, kOtherSetting, 4, 0},  // not the display: nothing
        {PBT_POWERSETTINGCHANGE, kDisplayState, 0, 0},  // no data: nothing
        {PBT_POWERSETTINGCHANGE, std::nullopt},         // no setting at all: nothing
        {PBT_APMPOWERSTATUSCHANGE, {}},              // unrelated: nothing
        {PBT_POWERSETTINGCHANGE, kDisplayState, 4, 0},  // Sleep
        {PBT_POWERSETTINGCHANGE, kDisplayState, 4, 1},  // Wake
    };
    for (const auto& b : broadcasts) EXPECT_EQ(send_broadcast(window, b), TRUE) << b.code;
    EXPECT_EQ(queued(), (std::vector{event(ActivityEvent::Sleep{}), event(ActivityEvent::Wake{}),
                                     event(ActivityEvent::Wake{}), event(ActivityEvent::Sleep{}),
                                     event(ActivityEvent::Wake{})}));
}

TEST_F(DetectWindow, session_end_runs_the_first_hook_on_the_detection_thread) {
    static std::atomic<int> first_calls{0};
    static std::atomic<int> second_calls{0};
    static std::atomic<DWORD> thread_seen{0};
    set_session_end_hook([] {
        thread_seen = GetCurrentThreadId();
        ++first_calls;
    });
    set_session_end_hook([] { ++second_calls; });  // dropped: the hook is set once

    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, 0), 0);
    EXPECT_EQ(first_calls, 0);
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(first_calls, 2);
    EXPECT_EQ(second_calls, 0);
    EXPECT_EQ(thread_seen.load(), GetWindowThreadProcessId(window, nullptr));
    EXPECT_TRUE(queued().empty());
}

BOOL CALLBACK count_detect_windows(HWND window, LPARAM count) {
    wchar_t name[64] = {};
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId() && GetClassNameW(window, name, 64) && std::wstring(name) == win::kDetectClassName) {
        ++*reinterpret_cast<int*>(count);
    }
    return TRUE;
}

TEST_F(DetectWindow, a_second_start_starts_nothing_and_never_uses_its_sender) {
    auto [sender, receiver] = make_channel<ActivityEvent>();
    WindowsDetector second;
    second.start(std::move(sender));
    EventWaiter second_waiter(std::move(receiver));

    SendMessageW(window, WM_WTSSESSION_CHANGE, 7, 0);
    EXPECT_EQ(queued(), std::vector{event(ActivityEvent::Locked{})});
    EXPECT_TRUE(second_waiter.drain([](const ActivityEvent&) { return true; }).empty());
    // Give a wrongly started second thread time to make its window.
    Sleep(300);
    int windows = 0;
    EnumWindows(count_detect_windows, reinterpret_cast<LPARAM>(&windows));
    EXPECT_EQ(windows, 1);
}

TEST(DetectorQueries, idle_seconds_follow_the_last_input) {
    WindowsDetector detector;
    LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
    ASSERT_TRUE(GetLastInputInfo(&info));
    const std::uint64_t expected = (GetTickCount() - info.dwTime) / 1000;
    const std::uint64_t seconds = detector.idle_seconds();
    EXPECT_GE(seconds, expected);
    EXPECT_LE(seconds, expected + 1);
}

TEST(DetectorQueries, busy_is_false_when_the_shell_reports_no_busy_state) {
    // Wine always answers QUNS_ACCEPTS_NOTIFICATIONS; the mapping of every
    // state is covered by the portable tests.
    QUERY_USER_NOTIFICATION_STATE state{};
    ASSERT_TRUE(SUCCEEDED(SHQueryUserNotificationState(&state)));
    if (state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN || state == QUNS_PRESENTATION_MODE) {
        GTEST_SKIP() << "the shell reports a busy state here";
    }
    WindowsDetector detector;
    EXPECT_FALSE(detector.is_busy(0));
    EXPECT_FALSE(detector.is_busy(GetCurrentProcessId()));
}

TEST(DetectorNetwork, probe_always_gives_a_known_state) {
    const detect::NetworkState state = win::probe_network();
    ASSERT_TRUE(state.online.has_value());
    if (!*state.online) {
        EXPECT_EQ(state.interface_index, 0u);
    }
}

TEST(DetectorNetwork, parameter_notifications_start_no_recheck_and_others_one) {
    win::on_ip_interface_change(nullptr, nullptr, MibParameterNotification);
    EXPECT_FALSE(win::cells().network.pending());
    win::on_ip_interface_change(nullptr, nullptr, MibDeleteInstance);
    EXPECT_TRUE(win::cells().network.pending());  // the re-check thread now waits its 2 seconds
    win::on_ip_interface_change(nullptr, nullptr, MibAddInstance);
    EXPECT_TRUE(win::cells().network.pending());
}

}  // namespace
}  // namespace hw
