#include "platform/windows/win_text.hpp"

#include "platform/common/utf16.hpp"

namespace hw::win {

std::string to_utf8(std::wstring_view wide) {
    std::u16string units(wide.begin(), wide.end());
    return utf16_to_utf8_lossy(units);
}

std::wstring to_wide(std::string_view utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length != 0 && buffer != nullptr) {
        message = to_utf8(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) LocalFree(buffer);
    // Keep the diagnostic on one line: system messages end in CR LF.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    for (char& c : message) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace hw::win
