// Platform-free decisions of the activity detectors: executable names, the
// shell and frame-host filters, file descriptions, idle and busy.
// Standard library only; shared by the Windows and the Linux build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::detect {

// Last path component (either slash), trimmed, in full Unicode lower case.
std::string exe_name(std::string_view path);
// File name without its last extension; a leading dot alone is no extension.
std::string exe_stem(std::string_view path);
// Start menu, search, lock screen and the like: never reported.
bool is_shell_process(std::string_view exe);
// The host of Store applications; their real process is a child window's.
bool is_frame_host(std::string_view exe);
// The first child window pid that is neither 0 nor the host's own.
std::optional<std::uint32_t> frame_child_pid(const std::vector<std::uint32_t>& child_pids,
                                             std::uint32_t host_pid);

// A FileDescription value as read from a version resource: trailing NULs
// dropped, trimmed; empty gives none.
std::optional<std::string> description_from_units(std::u16string_view units);
// "\StringFileInfo\<language><code page>\FileDescription", four lower-case hex digits each.
std::string description_query(std::uint16_t language, std::uint16_t code_page);

// Whole seconds between two readings of a wrapping 32-bit millisecond tick counter.
std::uint64_t idle_seconds_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks);
// The shell's user notification state: busy, full-screen Direct3D and
// presentation mode keep the user from counting as idle; a failed query does not.
bool is_busy_notification_state(std::optional<int> state);

}  // namespace hw::detect
