#include "platform/common/detect_rules.hpp"

#include <array>
#include <cstdio>

#include "platform/common/unicode_text.hpp"
#include "platform/common/utf16.hpp"

namespace hw::detect {
namespace {

std::string_view last_component(std::string_view path) {
    path = trim_white_space(path);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr std::array<std::string_view, 6> kShellProcesses = {
    "lockapp.exe",  "logonui.exe",
    "searchapp.exe", "searchhost.exe",
    "shellexperiencehost.exe", "startmenuexperiencehost.exe",
};

}  // namespace

std::string exe_name(std::string_view path) { return unicode_lower(last_component(path)); }

std::string exe_stem(std::string_view path) {
    const std::string_view name = last_component(path);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

bool is_shell_process(std::string_view exe) {
    for (std::string_view shell : kShellProcesses) {
        if (ascii_iequals(exe, shell)) return true;
    }
    return false;
}

bool is_frame_host(std::string_view exe) { return ascii_iequals(exe, "applicationframehost.exe"); }

std::optional<std::uint32_t> frame_child_pid(const std::vector<std::uint32_t>& child_pids,
                                             std::uint32_t host_pid) {
    for (std::uint32_t pid : child_pids) {
        if (pid != 0 && pid != host_pid) return pid;
    }
    return std::nullopt;
}

std::optional<std::string> description_from_units(std::u16string_view units) {
    while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
    const std::string decoded = utf16_to_utf8_lossy(units);
    const std::string_view trimmed = trim_white_space(decoded);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string description_query(std::uint16_t language, std::uint16_t code_page) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%04x%04x", static_cast<unsigned>(language),
                  static_cast<unsigned>(code_page));
    return std::string("\\StringFileInfo\\") + hex + "\\FileDescription";
}

std::uint64_t idle_seconds_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks) {
    // Unsigned subtraction keeps the difference right across the 49.7-day wrap.
    const std::uint32_t elapsed = now_ticks - last_input_ticks;
    return elapsed / 1000u;
}

bool is_busy_notification_state(std::optional<int> state) {
    // QUNS_BUSY, QUNS_RUNNING_D3D_FULL_SCREEN, QUNS_PRESENTATION_MODE
    return state == 2 || state == 3 || state == 4;
}

}  // namespace hw::detect
