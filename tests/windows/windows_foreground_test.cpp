// Foreground reports under Wine: helper processes announce their windows
// (Wine raises no focus events on a display without a window manager).
#include "platform/windows/windows_detector.hpp"

#include <gtest/gtest.h>

#include <string>

#include "detect_test_support.hpp"
#include "platform/windows/detect_internal.hpp"

namespace hw {
namespace {

using Foreground = ActivityEvent::Foreground;
using test::EventWaiter;

std::wstring beside_this_program(const wchar_t* file) {
    wchar_t own[1024];
    const DWORD length = GetModuleFileNameW(nullptr, own, 1024);
    std::wstring path(own, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// A helper process with a window of a unique title.
class Helper {
public:
    Helper(const wchar_t* program, const std::wstring& title, bool front = false) {
        std::wstring command = L"\"" + beside_this_program(program) + L"\" \"" + title + L"\"";
        if (front) command += L" front";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_)) {
            return;
        }
        test::eventually([&] {
            window_ = FindWindowW(L"HearthwickTestHelper", title.c_str());
            return window_ != nullptr;
        });
    }
    ~Helper() {
        if (process_.hProcess == nullptr) return;
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 10000);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    HWND window() const { return window_; }
    std::uint32_t pid() const { return process_.dwProcessId; }
    // Announces the helper's window as the one in front; returns once the
    // helper has raised the event, so announcements of two helpers keep their order.
    void announce() const {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window_, WM_APP, 0, 0, SMTO_NORMAL, 10000, &ignored);
    }

private:
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

std::wstring unique_title(const wchar_t* what) {
    return std::wstring(what) + L" " + std::to_wstring(GetCurrentProcessId());
}

// One detector per process, as in the program. Its waiter is never destroyed:
// the detection thread may send until the process ends.
struct Started {
    EventWaiter* waiter = nullptr;
    bool by_this_call = false;
};

Started start_detector_once() {
    static EventWaiter* waiter = nullptr;
    if (waiter != nullptr) return {waiter, false};
    auto [sender, receiver] = make_channel<ActivityEvent>();
    waiter = new EventWaiter(std::move(receiver));
    static WindowsDetector detector;
    detector.start(std::move(sender));
    return {waiter, true};
}

class ForegroundReports : public ::testing::Test {
protected:
    bool start() {
        const Started started = start_detector_once();
        waiter = started.waiter;
        return started.by_this_call;
    }
    // Announces until the helper is reported: the hook is in place some time after start.
    std::optional<Foreground> report_of(const Helper& helper) {
        std::optional<Foreground> found;
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (!found && std::chrono::steady_clock::now() < deadline) {
            helper.announce();
            Sleep(200);
            for (auto& e : waiter->drain(test::is_foreground)) {
                auto& f = std::get<Foreground>(e.value);
                seen.push_back(f);
                if (f.pid == helper.pid()) found = f;
            }
        }
        return found;
    }
    std::vector<Foreground> reports_for(std::uint32_t pid) const {
        std::vector<Foreground> out;
        for (const auto& f : seen) {
            if (f.pid == pid) out.push_back(f);
        }
        return out;
    }

    EventWaiter* waiter = nullptr;
    std::vector<Foreground> seen;
};

TEST_F(ForegroundReports, executable_name_and_file_description_of_the_process_in_front) {
    Helper described(L"hw_detect_helper.exe", unique_title(L"described"));
    Helper plain(L"Tool.EXE", unique_title(L"plain"));
    ASSERT_NE(described.window(), nullptr);
    ASSERT_NE(plain.window(), nullptr);
    start();

    EXPECT_EQ(report_of(described), (Foreground{"hw_detect_helper.exe", "Hearthwick Detect Helper", described.pid()}));
    // Without a version resource the name is the file name without its extension.
    EXPECT_EQ(report_of(plain), (Foreground{"tool.exe", "Tool", plain.pid()}));
    EXPECT_EQ(report_of(described), (Foreground{"hw_detect_helper.exe", "Hearthwick Detect Helper", described.pid()}));
}

TEST_F(ForegroundReports, own_windows_and_repeats_report_nothing) {
    Helper first(L"hw_detect_helper.exe", unique_title(L"first"));
    Helper second(L"Tool.EXE", unique_title(L"second"));
    ASSERT_NE(first.window(), nullptr);
    ASSERT_NE(second.window(), nullptr);
    start();
    ASSERT_TRUE(report_of(first));

    // This program's own window, then the first helper again, then the second.
    HWND own = nullptr;
    ASSERT_TRUE(test::eventually([&] { return (own = test::own_detect_window()) != nullptr; }));
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, own, OBJID_WINDOW, CHILDID_SELF);
    first.announce();
    ASSERT_TRUE(report_of(second));

    EXPECT_TRUE(reports_for(GetCurrentProcessId()).empty());
    EXPECT_EQ(reports_for(first.pid()).size(), 1u) << "the own window must not count as reported last";
    EXPECT_EQ(reports_for(second.pid()).size(), 1u);
}

TEST_F(ForegroundReports, the_window_already_in_front_is_reported_at_start) {
    Helper front(L"hw_detect_helper.exe", unique_title(L"front"), true);
    ASSERT_NE(front.window(), nullptr);
    if (!test::eventually([&] { return GetForegroundWindow() == front.window(); })) {
        GTEST_SKIP() << "Wine did not bring the helper to the front";
    }
    if (!start()) GTEST_SKIP() << "needs a process of its own (the detector starts once)";
    auto first = waiter->next(test::is_foreground);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<Foreground>(first->value),
              (Foreground{"hw_detect_helper.exe", "Hearthwick Detect Helper", front.pid()}));
}

TEST(ForegroundLookups, image_path_and_description_of_real_executables) {
    const auto own = win::process_image_path(GetCurrentProcessId());
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->ends_with("hw_windows_foreground_tests.exe")) << *own;
    EXPECT_EQ(win::process_image_path(0xFFFFFFF0u), std::nullopt);

    const std::string folder = own->substr(0, own->find_last_of("\\/") + 1);
    EXPECT_EQ(win::file_description(folder + "hw_detect_helper.exe"), "Hearthwick Detect Helper");
    EXPECT_EQ(win::file_description(folder + "Tool.EXE"), std::nullopt);
    EXPECT_EQ(win::file_description(folder + "missing.exe"), std::nullopt);
}

}  // namespace
}  // namespace hw
