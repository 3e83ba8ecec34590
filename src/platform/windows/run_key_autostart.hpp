// Start at login on Windows: a value in the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) whose data starts the program.
// Standard library and Win32 only. The three operations have the names and result types
// of the program's start-at-login interface (commands/autostart.hpp), which the mingw
// build does not compile.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace hw {

class RunKeyAutostart {
public:
    // value_name is the name of the Run value (UTF-8), executable the program it starts,
    // with no arguments.
    RunKeyAutostart(std::string value_name, std::filesystem::path executable);

    // For the running executable.
    static std::expected<RunKeyAutostart, std::string> for_current_user(std::string value_name);

    // Whether the Run value exists, whatever program it names.
    std::expected<bool, std::string> is_enabled();
    // Writes the value; done again even when it exists already.
    std::expected<void, std::string> enable();
    // Removes the value; success when there is none.
    std::expected<void, std::string> disable();

    const std::string& value_name() const { return value_name_; }
    // The data enable() writes: the executable's full path between double quotes.
    std::wstring command_line() const;

private:
    std::string value_name_;
    std::filesystem::path executable_;
};

}  // namespace hw
