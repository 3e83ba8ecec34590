#include "platform/windows/run_key_autostart.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/win_text.hpp"

namespace hw {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The longest path GetModuleFileNameW can hand back, in characters.
constexpr DWORD kLongestPath = 32768;

class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::string failure(const char* what, const std::string& value_name, LSTATUS status) {
    return std::string(what) + " \"" + value_name + "\": " + win::error_text(static_cast<DWORD>(status));
}

}  // namespace

RunKeyAutostart::RunKeyAutostart(std::string value_name, std::filesystem::path executable)
    : value_name_(std::move(value_name)), executable_(std::move(executable)) {}

std::expected<RunKeyAutostart, std::string> RunKeyAutostart::for_current_user(std::string value_name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::unexpected("Couldn't find the program's executable: " + win::last_error_text());
        }
        // A full buffer means the path was cut short.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= kLongestPath) {
            return std::unexpected(std::string("Couldn't find the program's executable: its path is too long"));
        }
        path.resize(path.size() * 2);
    }
    return RunKeyAutostart(std::move(value_name), std::filesystem::path(std::move(path)));
}

std::wstring RunKeyAutostart::command_line() const { return L"\"" + executable_.native() + L"\""; }

std::expected<bool, std::string> RunKeyAutostart::is_enabled() {
    OpenKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.out());
    // A profile without a Run key starts nothing.
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) {
        return std::unexpected(failure("Couldn't read the start-at-login entry", value_name_, status));
    }
    const std::wstring name = win::to_wide(value_name_);
    status = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) {
        return std::unexpected(failure("Couldn't read the start-at-login entry", value_name_, status));
    }
    return true;
}

std::expected<void, std::string> RunKeyAutostart::enable() {
    OpenKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(failure("Couldn't write the start-at-login entry", value_name_, status));
    }
    const std::wstring name = win::to_wide(value_name_);
    const std::wstring data = command_line();
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(failure("Couldn't write the start-at-login entry", value_name_, status));
    }
    return {};
}

std::expected<void, std::string> RunKeyAutostart::disable() {
    OpenKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) {
        return std::unexpected(failure("Couldn't remove the start-at-login entry", value_name_, status));
    }
    const std::wstring name = win::to_wide(value_name_);
    status = RegDeleteValueW(key.get(), name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) {
        return std::unexpected(failure("Couldn't remove the start-at-login entry", value_name_, status));
    }
    return {};
}

}  // namespace hw
