// Text at the Win32 boundary: UTF-8 <-> wide strings and the system's
// description of an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace hw::win {

// Lossy: an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);
std::wstring to_wide(std::string_view utf8);

// The system's message for the code followed by " (os error N)", one line.
std::string error_text(DWORD code);
// error_text of GetLastError().
std::string last_error_text();

}  // namespace hw::win
