// Start at login against Wine's registry. The tests share the user's Run key,
// so CTest runs them one at a time.
#include "platform/windows/run_key_autostart.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/windows/win_text.hpp"

namespace hw {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunValue {
    DWORD type = REG_NONE;
    std::wstring data;  // as stored, terminating NUL included
};

// Read with the registry's own calls, not the class under test.
std::optional<RunValue> read_run_value(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring wide = win::to_wide(name);
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    std::optional<RunValue> value;
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
        std::wstring data(bytes / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            data.resize(bytes / sizeof(wchar_t));
            value = RunValue{type, data};
        }
    }
    RegCloseKey(key);
    return value;
}

void write_run_value(const std::string& name, const std::wstring& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring wide = win::to_wide(name);
    const LSTATUS status = RegSetValueExW(key, wide.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

void remove_run_value(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, win::to_wide(name).c_str());
    RegCloseKey(key);
}

std::wstring running_executable() {
    std::wstring path(4096, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

struct Registration {
    const char* name;
    std::string value_name;
    std::wstring executable;  // empty: the running executable, through for_current_user
};

// Names the case in CTest's listing instead of dumping its bytes.
void PrintTo(const Registration& registration, std::ostream* out) { *out << registration.name; }

class RunKeyCycle : public ::testing::TestWithParam<Registration> {
protected:
    void SetUp() override { remove_run_value(GetParam().value_name); }
    void TearDown() override { remove_run_value(GetParam().value_name); }

    RunKeyAutostart make() const {
        const Registration& r = GetParam();
        if (!r.executable.empty()) return RunKeyAutostart(r.value_name, r.executable);
        auto made = RunKeyAutostart::for_current_user(r.value_name);
        EXPECT_TRUE(made.has_value()) << made.error();
        return made ? *made : RunKeyAutostart(r.value_name, L"");
    }
    std::wstring expected_data() const {
        const std::wstring exe = GetParam().executable.empty() ? running_executable() : GetParam().executable;
        return L"\"" + exe + L"\"" + std::wstring(1, L'\0');
    }
};

TEST_P(RunKeyCycle, enable_writes_the_quoted_path_and_disable_removes_it) {
    RunKeyAutostart autostart = make();
    const std::string& name = GetParam().value_name;

    auto before = autostart.is_enabled();
    ASSERT_TRUE(before.has_value()) << before.error();
    EXPECT_FALSE(*before);

    ASSERT_TRUE(autostart.enable().has_value());
    const auto stored = read_run_value(name);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->data, expected_data());
    auto after_enable = autostart.is_enabled();
    ASSERT_TRUE(after_enable.has_value()) << after_enable.error();
    EXPECT_TRUE(*after_enable);

    // Asked again while enabled: written again, same data.
    ASSERT_TRUE(autostart.enable().has_value());
    EXPECT_EQ(read_run_value(name)->data, expected_data());

    ASSERT_TRUE(autostart.disable().has_value());
    EXPECT_FALSE(read_run_value(name).has_value());
    auto after_disable = autostart.is_enabled();
    ASSERT_TRUE(after_disable.has_value()) << after_disable.error();
    EXPECT_FALSE(*after_disable);

    // Disabling when nothing is registered is not a failure.
    auto again = autostart.disable();
    EXPECT_TRUE(again.has_value()) << again.error();
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, RunKeyCycle,
    ::testing::Values(
        Registration{"running_program", "Hearthwick", L""},
        Registration{"path_with_spaces", "Hearthwick spaces test", L"C:\\Program Files\\Hearthwick\\hearthwick.exe"},
        Registration{"non_ascii_name_and_path", "Hearthwick \xC3\xA9t\xC3\xA9 \xE2\x9C\x93",
                     L"C:\\Users\\Zo\u00EB\\AppData\\Local\\\u706B\\hearthwick.exe"}),
    [](const ::testing::TestParamInfo<Registration>& info) { return std::string(info.param.name); });

class RunKeyAutostartTest : public ::testing::Test {
protected:
    static constexpr const char* kName = "Hearthwick stale test";
    void SetUp() override { remove_run_value(kName); }
    void TearDown() override { remove_run_value(kName); }
};

TEST_F(RunKeyAutostartTest, entry_of_a_moved_program_counts_as_enabled_and_enable_rewrites_it) {
    write_run_value(kName, L"\"C:\\Old place\\hearthwick.exe\" --old");
    RunKeyAutostart autostart(kName, L"C:\\New place\\hearthwick.exe");

    auto enabled = autostart.is_enabled();
    ASSERT_TRUE(enabled.has_value()) << enabled.error();
    EXPECT_TRUE(*enabled);

    ASSERT_TRUE(autostart.enable().has_value());
    EXPECT_EQ(read_run_value(kName)->data, std::wstring(L"\"C:\\New place\\hearthwick.exe\"") + L'\0');
}

TEST_F(RunKeyAutostartTest, profile_without_a_run_key_is_disabled_and_enable_creates_the_key) {
    const LSTATUS deleted = RegDeleteTreeW(HKEY_CURRENT_USER, kRunKey);
    ASSERT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) << deleted;
    RegDeleteKeyW(HKEY_CURRENT_USER, kRunKey);
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);

    RunKeyAutostart autostart(kName, L"C:\\Hearthwick\\hearthwick.exe");
    auto enabled = autostart.is_enabled();
    ASSERT_TRUE(enabled.has_value()) << enabled.error();
    EXPECT_FALSE(*enabled);
    auto disabled = autostart.disable();
    EXPECT_TRUE(disabled.has_value()) << disabled.error();

    ASSERT_TRUE(autostart.enable().has_value());
    ASSERT_TRUE(read_run_value(kName).has_value());
    EXPECT_EQ(read_run_value(kName)->data, std::wstring(L"\"C:\\Hearthwick\\hearthwick.exe\"") + L'\0');
}

// The Run key closed to this user: every operation reports the system's reason and
// the registration stays as it was. The key is reopened through a handle that kept
// the right to change its permissions.
class LockedRunKey : public RunKeyAutostartTest {
protected:
    void SetUp() override {
        RunKeyAutostartTest::SetUp();
        write_run_value(kName, L"\"C:\\Hearthwick\\hearthwick.exe\"");
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, READ_CONTROL | WRITE_DAC, &key_), ERROR_SUCCESS);
        DWORD bytes = 0;
        ASSERT_EQ(RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &bytes), ERROR_INSUFFICIENT_BUFFER);
        saved_.resize(bytes);
        ASSERT_EQ(RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data(), &bytes), ERROR_SUCCESS);

        SECURITY_DESCRIPTOR closed;
        InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
        InitializeAcl(&no_access_, sizeof(no_access_), ACL_REVISION);  // no entries: nobody may do anything
        SetSecurityDescriptorDacl(&closed, TRUE, &no_access_, FALSE);
        ASSERT_EQ(RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, &closed), ERROR_SUCCESS);
        locked_ = true;
    }
    void TearDown() override {
        unlock();
        RunKeyAutostartTest::TearDown();
    }
    void unlock() {
        if (locked_) RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data());
        locked_ = false;
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
    std::vector<BYTE> saved_;
    ACL no_access_{};
    bool locked_ = false;
};

TEST_F(LockedRunKey, each_operation_fails_with_the_system_reason_and_changes_nothing) {
    RunKeyAutostart autostart(kName, L"C:\\Elsewhere\\hearthwick.exe");
    const std::string denied = "\"Hearthwick stale test\": " + win::error_text(ERROR_ACCESS_DENIED);

    auto enabled = autostart.is_enabled();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "Couldn't read the start-at-login entry " + denied);

    auto enable = autostart.enable();
    ASSERT_FALSE(enable.has_value());
    EXPECT_EQ(enable.error(), "Couldn't write the start-at-login entry " + denied);

    auto disable = autostart.disable();
    ASSERT_FALSE(disable.has_value());
    EXPECT_EQ(disable.error(), "Couldn't remove the start-at-login entry " + denied);

    unlock();
    ASSERT_TRUE(read_run_value(kName).has_value());
    EXPECT_EQ(read_run_value(kName)->data, std::wstring(L"\"C:\\Hearthwick\\hearthwick.exe\"") + L'\0');
}

}  // namespace
}  // namespace hw
