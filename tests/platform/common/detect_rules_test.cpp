#include "platform/common/detect_rules.hpp"

#include <gtest/gtest.h>

namespace hw::detect {
namespace {

TEST(ExeName, last_component_trimmed_and_lower_cased) {
    struct Case {
        const char* path;
        const char* exe;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Microsoft VS Code\\Code.exe", "code.exe"},
        {"C:/Games/Steam/STEAM.EXE", "steam.exe"},
        {"  C:\\Tools\\Tool.EXE \t", "tool.exe"},
        {"mixed\\dir/App.Exe", "app.exe"},
        {"NoFolder.EXE", "nofolder.exe"},
        {"C:\\\xC3\x89" "diteur\\\xC3\x89" "DITEUR.EXE", "\xC3\xA9" "diteur.exe"},
        {"C:\\trailing\\", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(exe_name(c.path), c.exe) << c.path;
}

TEST(ExeStem, drops_only_the_last_extension_and_keeps_case) {
    struct Case {
        const char* path;
        const char* stem;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Code.exe", "Code"},
        {"C:\\x\\.hidden", ".hidden"},
        {"C:\\x\\archive.tar.gz", "archive.tar"},
        {"C:/x/Tool.EXE", "Tool"},
        {" C:\\x\\README ", "README"},
        {"dir\\name.", "name"},
        {"..", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(exe_stem(c.path), c.stem) << c.path;
}

TEST(ShellProcess, listed_names_with_ascii_case_folding) {
    for (const char* exe : {"lockapp.exe", "LogonUI.exe", "SearchApp.exe", "searchhost.exe",
                            "ShellExperienceHost.exe", "StartMenuExperienceHost.EXE"}) {
        EXPECT_TRUE(is_shell_process(exe)) << exe;
    }
    for (const char* exe : {"explorer.exe", "lockapp", "searchapp.exe.bak", ""}) {
        EXPECT_FALSE(is_shell_process(exe)) << exe;
    }
    EXPECT_TRUE(is_frame_host("ApplicationFrameHost.exe"));
    EXPECT_FALSE(is_frame_host("applicationframehost"));
}

TEST(FrameChild, first_child_of_another_process) {
    EXPECT_EQ(frame_child_pid({0, 40, 40, 77, 90}, 40), 77u);
    EXPECT_EQ(frame_child_pid({91, 77}, 40), 91u);
    EXPECT_EQ(frame_child_pid({0, 40, 0}, 40), std::nullopt);
    EXPECT_EQ(frame_child_pid({}, 40), std::nullopt);
}

TEST(FileDescription, trailing_nuls_and_white_space_removed) {
    EXPECT_EQ(description_from_units(u"Visual Studio Code\0\0"), "Visual Studio Code");
    EXPECT_EQ(description_from_units(std::u16string(u"  Paint \0", 9)), "Paint");
    EXPECT_EQ(description_from_units(std::u16string(u" \0\0", 3)), std::nullopt);
    EXPECT_EQ(description_from_units(u""), std::nullopt);
    const std::u16string unpaired = {u'A', char16_t(0xD800)};
    EXPECT_EQ(description_from_units(unpaired), "A\xEF\xBF\xBD");
}

TEST(FileDescription, query_names_language_and_code_page_in_lower_hex) {
    EXPECT_EQ(description_query(0x0409, 0x04B0), "\\StringFileInfo\\040904b0\\FileDescription");
    EXPECT_EQ(description_query(0x0000, 0x04E4), "\\StringFileInfo\\000004e4\\FileDescription");
    EXPECT_EQ(description_query(0xFFFF, 0xABCD), "\\StringFileInfo\\ffffabcd\\FileDescription");
}

TEST(IdleSeconds, wrapping_difference_of_tick_counts) {
    struct Case {
        const char* what;
        std::uint32_t now;
        std::uint32_t last;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {"just now", 5000, 5000, 0},
        {"remainder dropped", 5999, 5000, 0},
        {"whole seconds", 65000, 5000, 60},
        {"across the wrap", 1500, 0xFFFFFC18u /* 2^32 - 1000 */, 2},
        {"input after the reading reads as almost 49.7 days", 0, 1000, (0x100000000ull - 1000) / 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idle_seconds_from_ticks(c.now, c.last), c.seconds) << c.what;
    }
}

TEST(Busy, only_busy_full_screen_and_presentation_states) {
    EXPECT_FALSE(is_busy_notification_state(std::nullopt));
    for (int state = 0; state <= 7; ++state) {
        EXPECT_EQ(is_busy_notification_state(state), state >= 2 && state <= 4) << state;
    }
}

}  // namespace
}  // namespace hw::detect
