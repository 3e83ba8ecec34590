#pragma once
// Where the program keeps its files: the user's configuration folder joined with the
// application's identifier.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hw {

// The application identifier; the same value as the compiled configuration of the app
// folder, repeated here because the stores sit below it and may not depend on it.
inline constexpr std::string_view app_identifier = "app.hearthwick.desktop";

// $XDG_CONFIG_HOME (when set to an absolute path, as the XDG rules ask), else $HOME/.config,
// joined with the identifier; an error text when neither gives a folder.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The same rule on given values of the two variables (none for unset).
std::expected<std::filesystem::path, std::string> app_data_dir_from(
    std::optional<std::string_view> xdg_config_home, std::optional<std::string_view> home);

}  // namespace hw
