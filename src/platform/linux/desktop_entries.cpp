#include "platform/linux/desktop_entries.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace hw::linux_desktop {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The first word of an Exec line, unquoted, reduced to its file name.
std::string program_of(std::string_view exec) {
    exec = trim(exec);
    std::string word;
    if (!exec.empty() && exec.front() == '"') {
        for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            word += exec[i];
        }
    } else {
        word = std::string(exec.substr(0, exec.find_first_of(" \t")));
    }
    if (word == "env") return {};  // "env VAR=x program" names no program of its own
    const auto slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
    bool in_main_group = false;
    std::string name, exec, try_exec;
    bool hidden = false;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key == "Name") name = value;
        else if (key == "Exec") exec = value;
        else if (key == "TryExec") try_exec = value;
        else if ((key == "NoDisplay" || key == "Hidden") && value == "true") hidden = true;
    }
    if (hidden || name.empty()) return std::nullopt;
    std::string program = program_of(try_exec.empty() ? exec : try_exec);
    if (program.empty()) return std::nullopt;
    return DesktopEntry{name, program};
}

std::vector<std::filesystem::path> application_dirs() {
    std::vector<std::filesystem::path> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && *data_home) {
        dirs.emplace_back(std::filesystem::path(data_home) / "applications");
    } else if (home && *home) {
        dirs.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        if (!dir.empty()) dirs.emplace_back(std::filesystem::path(dir) / "applications");
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return dirs;
}

std::optional<std::string> find_application_name(const std::vector<std::filesystem::path>& dirs,
                                                 std::string_view exe) {
    for (const auto& dir : dirs) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().extension() != ".desktop") continue;
            std::ifstream file(it->path(), std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            if (auto entry = parse_desktop_entry(text.str()); entry && entry->program == exe) {
                return entry->name;
            }
        }
    }
    return std::nullopt;
}

}  // namespace hw::linux_desktop
