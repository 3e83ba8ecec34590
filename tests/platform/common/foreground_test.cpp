#include "platform/common/foreground.hpp"

#include <gtest/gtest.h>

#include <map>

namespace hw::detect {
namespace {

constexpr std::uint32_t kOwnPid = 100;

// A desktop of processes: image paths, the front window's children and
// version resources; counts version reads.
class ForegroundPath : public ::testing::Test {
protected:
    std::map<std::uint32_t, std::string> paths{
        {kOwnPid, "C:\\Program Files\\Hearthwick\\hearthwick.exe"},
        {10, "C:\\Program Files\\Microsoft VS Code\\Code.exe"},
        {11, "C:\\Windows\\notepad.exe"},
        {12, "C:\\Windows\\SystemApps\\StartMenuExperienceHost.exe"},
        {13, "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
        {14, "C:\\Program Files\\WindowsApps\\Calculator\\CalculatorApp.exe"},
        {15, "D:\\Tools\\Tool.EXE"},
    };
    std::map<std::string, std::string> descriptions{
        {"C:\\Program Files\\Microsoft VS Code\\Code.exe", "Visual Studio Code"},
        {"C:\\Windows\\notepad.exe", "Notepad"},
        {"C:\\Program Files\\WindowsApps\\Calculator\\CalculatorApp.exe", "Calculator"},
    };
    std::vector<std::uint32_t> children;
    int description_reads = 0;
    std::atomic<std::uint32_t> last_pid{0};
    DescriptionCache cache;

    ForegroundLookups lookups{
        [this](std::uint32_t pid) -> std::optional<std::string> {
            auto it = paths.find(pid);
            if (it == paths.end()) return std::nullopt;
            return it->second;
        },
        [this] { return children; },
        [this](const std::string& path) -> std::optional<std::string> {
            ++description_reads;
            auto it = descriptions.find(path);
            if (it == descriptions.end()) return std::nullopt;
            return it->second;
        },
    };

    std::optional<ForegroundReport> front(std::uint32_t pid) {
        return decide_foreground(pid, kOwnPid, last_pid, cache, lookups);
    }
};

TEST_F(ForegroundPath, reports_exe_and_description_then_ignores_repeats) {
    EXPECT_EQ(front(10), (ForegroundReport{"code.exe", "Visual Studio Code", 10}));
    EXPECT_EQ(front(10), std::nullopt);  // another window of the same process
    EXPECT_EQ(front(11), (ForegroundReport{"notepad.exe", "Notepad", 11}));
    EXPECT_EQ(last_pid.load(), 11u);
}

TEST_F(ForegroundPath, shell_window_between_two_windows_of_one_process_reports_nothing) {
    ASSERT_TRUE(front(10));
    EXPECT_EQ(front(12), std::nullopt);
    EXPECT_EQ(last_pid.load(), 10u);
    EXPECT_EQ(front(10), std::nullopt);
    EXPECT_EQ(front(11), (ForegroundReport{"notepad.exe", "Notepad", 11}));
}

TEST_F(ForegroundPath, own_window_and_pid_zero_report_nothing_and_keep_the_last_pid) {
    ASSERT_TRUE(front(10));
    EXPECT_EQ(front(kOwnPid), std::nullopt);
    EXPECT_EQ(front(0), std::nullopt);
    EXPECT_EQ(last_pid.load(), 10u);
    EXPECT_EQ(front(10), std::nullopt);
}

TEST_F(ForegroundPath, frame_host_reports_its_child_process) {
    children = {0, 13, 14, 14};
    EXPECT_EQ(front(13), (ForegroundReport{"calculatorapp.exe", "Calculator", 14}));
    EXPECT_EQ(last_pid.load(), 14u);
}

TEST_F(ForegroundPath, frame_host_without_a_foreign_child_is_ignored) {
    ASSERT_TRUE(front(10));
    children = {0, 13};
    EXPECT_EQ(front(13), std::nullopt);
    EXPECT_EQ(last_pid.load(), 10u);
}

TEST_F(ForegroundPath, frame_host_child_that_cannot_be_read_is_an_unknown_app) {
    children = {77};
    EXPECT_EQ(front(13), (ForegroundReport{"unknown.exe", "Unknown app", 77}));
}

TEST_F(ForegroundPath, unreadable_processes_are_reported_once_each) {
    EXPECT_EQ(front(500), (ForegroundReport{"unknown.exe", "Unknown app", 500}));
    EXPECT_EQ(front(500), std::nullopt);
    EXPECT_EQ(front(501), (ForegroundReport{"unknown.exe", "Unknown app", 501}));
    EXPECT_EQ(description_reads, 0);
}

TEST_F(ForegroundPath, windows_of_no_known_process_report_an_unknown_app_once_in_a_row) {
    EXPECT_EQ(front(10), (ForegroundReport{"code.exe", "Visual Studio Code", 10}));
    EXPECT_EQ(decide_unknown_process(last_pid), (ForegroundReport{"unknown.exe", "Unknown app", 0}));
    EXPECT_EQ(decide_unknown_process(last_pid), std::nullopt);
    // Back to the application reported before: reported again.
    EXPECT_EQ(front(10), (ForegroundReport{"code.exe", "Visual Studio Code", 10}));
    EXPECT_EQ(decide_unknown_process(last_pid), (ForegroundReport{"unknown.exe", "Unknown app", 0}));
    // An unreadable process after it is another application.
    EXPECT_EQ(front(500), (ForegroundReport{"unknown.exe", "Unknown app", 500}));
}

TEST_F(ForegroundPath, no_version_resource_falls_back_to_the_stem) {
    EXPECT_EQ(front(15), (ForegroundReport{"tool.exe", "Tool", 15}));
}

TEST_F(ForegroundPath, each_path_is_read_once_even_without_a_description) {
    ASSERT_TRUE(front(10));
    ASSERT_TRUE(front(15));
    ASSERT_TRUE(front(10));
    ASSERT_TRUE(front(15));
    EXPECT_EQ(description_reads, 2);
    EXPECT_EQ(cache.size(), 2u);
    // The first description stays even when the file changes on disk.
    descriptions["C:\\Program Files\\Microsoft VS Code\\Code.exe"] = "Renamed";
    EXPECT_EQ(front(10)->name, "Visual Studio Code");
}

TEST_F(ForegroundPath, cache_is_keyed_by_the_exact_path) {
    paths[16] = "c:\\windows\\NOTEPAD.EXE";
    ASSERT_TRUE(front(11));
    EXPECT_EQ(front(16), (ForegroundReport{"notepad.exe", "NOTEPAD", 16}));
    EXPECT_EQ(description_reads, 2);
}

}  // namespace
}  // namespace hw::detect
