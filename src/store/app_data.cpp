#include "store/app_data.hpp"

#include <cstdlib>

namespace hw {

namespace {

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir_from(
    std::optional<std::string_view> xdg_config_home, std::optional<std::string_view> home) {
    if (xdg_config_home && std::filesystem::path(*xdg_config_home).is_absolute()) {
        return std::filesystem::path(*xdg_config_home) / app_identifier;
    }
    if (home && std::filesystem::path(*home).is_absolute()) {
        return std::filesystem::path(*home) / ".config" / app_identifier;
    }
    return std::unexpected(std::string(
        "no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    return app_data_dir_from(environment("XDG_CONFIG_HOME"), environment("HOME"));
}

}  // namespace hw
