// Descriptive application names from installed desktop entries: the Name of
// the entry whose Exec (or TryExec) program is the executable in front.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::linux_desktop {

struct DesktopEntry {
    std::string name;     // Name= of the [Desktop Entry] group
    std::string program;  // file name of the program Exec= (or TryExec=) runs
};

// Reads one .desktop file's text; none when it has no name or no program,
// or is hidden (NoDisplay, Hidden).
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, most important first.
std::vector<std::filesystem::path> application_dirs();

// Name of the first entry, in folder order, whose program is `exe` (the
// executable's file name, compared exactly).
std::optional<std::string> find_application_name(const std::vector<std::filesystem::path>& dirs,
                                                 std::string_view exe);

}  // namespace hw::linux_desktop
