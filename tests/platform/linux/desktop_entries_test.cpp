#include "platform/linux/desktop_entries.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace hw::linux_desktop {
namespace {

struct EntryCase {
    const char* shows;
    const char* text;
    std::optional<DesktopEntry> expected;
};

TEST(DesktopEntries, ParsesNameAndProgram) {
    const std::vector<EntryCase> cases = {
        {"plain", "[Desktop Entry]\nName=Text Editor\nExec=gedit %U\n", DesktopEntry{"Text Editor", "gedit"}},
        {"absolute path", "[Desktop Entry]\nName=Files\nExec=/usr/bin/nautilus --new-window\n",
         DesktopEntry{"Files", "nautilus"}},
        {"quoted program", "[Desktop Entry]\nName=Tool\nExec=\"/opt/my tool/run\" %f\n",
         DesktopEntry{"Tool", "run"}},
        {"TryExec wins", "[Desktop Entry]\nName=Web\nTryExec=firefox-esr\nExec=sh -c firefox\n",
         DesktopEntry{"Web", "firefox-esr"}},
        {"other groups ignored",
         "[Desktop Entry]\nName=Main\nExec=main\n[Desktop Action new]\nName=New\nExec=other\n",
         DesktopEntry{"Main", "main"}},
        {"localized names ignored", "[Desktop Entry]\nName[de]=Haupt\nName=Main\nExec=main\n",
         DesktopEntry{"Main", "main"}},
        {"hidden", "[Desktop Entry]\nName=X\nExec=x\nNoDisplay=true\n", std::nullopt},
        {"no name", "[Desktop Entry]\nExec=x\n", std::nullopt},
        {"env wrapper names no program", "[Desktop Entry]\nName=X\nExec=env A=1 x\n", std::nullopt},
        {"outside the main group", "[Other]\nName=X\nExec=x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto entry = parse_desktop_entry(c.text);
        ASSERT_EQ(entry.has_value(), c.expected.has_value()) << c.shows;
        if (entry) {
            EXPECT_EQ(entry->name, c.expected->name) << c.shows;
            EXPECT_EQ(entry->program, c.expected->program) << c.shows;
        }
    }
}

TEST(DesktopEntries, FirstFolderWins) {
    const auto root = std::filesystem::temp_directory_path() / ("hw-entries-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b/sub");
    std::ofstream(root / "a/one.desktop") << "[Desktop Entry]\nName=First\nExec=prog\n";
    std::ofstream(root / "b/sub/two.desktop") << "[Desktop Entry]\nName=Second\nExec=prog\n";
    std::ofstream(root / "b/sub/three.desktop") << "[Desktop Entry]\nName=Only\nExec=solo\n";
    const std::vector<std::filesystem::path> dirs = {root / "missing", root / "a", root / "b"};
    EXPECT_EQ(find_application_name(dirs, "prog"), "First");
    EXPECT_EQ(find_application_name(dirs, "solo"), "Only");
    EXPECT_EQ(find_application_name(dirs, "none"), std::nullopt);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace hw::linux_desktop
