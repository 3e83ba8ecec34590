#pragma once
// Start at login on a freedesktop desktop: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop that runs the program's executable.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/autostart.hpp"

namespace hw {

// One argument of an Exec= line, quoted and escaped by the Desktop Entry rules: always
// between double quotes with " ` $ \ escaped inside, % doubled, and then the escapes of a
// string value (\\ \n \t \r) applied on top.
std::string desktop_exec_argument(std::string_view argument);

// The user's autostart folder: $XDG_CONFIG_HOME/autostart when that is set to an absolute
// path, else $HOME/.config/autostart; an error text when neither gives an absolute path.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::expected<std::filesystem::path, std::string> xdg_autostart_dir(const EnvLookup& env);

class XdgAutostart final : public Autostart {
public:
    // entry_name is the file's name without ".desktop" (the application identifier),
    // display_name the Name= of the entry, executable the program to start.
    XdgAutostart(std::filesystem::path autostart_dir, std::string entry_name,
                 std::string display_name, std::filesystem::path executable);

    // For the current user and the running executable (/proc/self/exe).
    static std::expected<XdgAutostart, std::string> for_current_user(std::string entry_name,
                                                                     std::string display_name);

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;

    const std::filesystem::path& entry_path() const { return entry_path_; }
    // The whole text written by enable().
    std::string entry_text() const;

private:
    std::filesystem::path dir_;
    std::filesystem::path entry_path_;
    std::string display_name_;
    std::filesystem::path executable_;
};

// The start-at-login facility of this desktop for the running program: an XdgAutostart for
// the current user, or, when the user's folders cannot be found, one whose every operation
// fails with that text (so the commands answer "autostart" instead of the program failing).
std::shared_ptr<Autostart> current_user_autostart(std::string entry_name,
                                                  std::string display_name);

}  // namespace hw
