#pragma once
// settings.json: the user's local choices, their defaults and repairs, the page's partial
// update, and the cleaning of the application lists.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json_value.hpp"
#include "model/record.hpp"
#include "store/io_error.hpp"

namespace hw {

// The official presence server, the default for new sign-ins.
inline constexpr std::string_view official_server_url = "https://presence.hearthwick.app";

inline constexpr std::uint64_t default_idle_threshold_secs = 300;
inline constexpr std::uint64_t min_idle_threshold_secs = 60;
inline constexpr std::uint64_t max_idle_threshold_secs = 3600;
inline constexpr std::size_t max_list_entries = 100;
inline constexpr std::size_t max_recent_apps = 50;

struct LocalSettings {
    std::string serverUrl;
    std::string deviceId;
    std::uint64_t idleThresholdSecs = default_idle_threshold_secs;
    std::vector<std::string> exclusions;
    std::vector<std::string> neverIdle;
    std::map<std::string, std::string> nameOverrides;
    // Most recent first, at most max_recent_apps.
    std::vector<std::string> recentApps;
    bool paused = false;

    // The official server, a new random deviceId on every call, and the built-in table's
    // neverIdle list.
    static LocalSettings defaults();

    // Reads the text of settings.json: a missing key takes its default; null, a wrong
    // type, a repeated key or trailing text reject the whole text. No repairs.
    static std::expected<LocalSettings, std::string> deserialize(std::string_view text);

    // Compact JSON, keys in field order.
    std::string serialize() const;

    friend bool operator==(const LocalSettings&, const LocalSettings&) = default;
};

template <>
struct Record<LocalSettings> {
    static constexpr std::string_view label = "struct LocalSettings";
    static constexpr auto fields = std::tuple{
        defaulted("serverUrl", &LocalSettings::serverUrl),
        defaulted("deviceId", &LocalSettings::deviceId),
        defaulted("idleThresholdSecs", &LocalSettings::idleThresholdSecs),
        defaulted("exclusions", &LocalSettings::exclusions),
        defaulted("neverIdle", &LocalSettings::neverIdle),
        defaulted("nameOverrides", &LocalSettings::nameOverrides),
        defaulted("recentApps", &LocalSettings::recentApps),
        defaulted("paused", &LocalSettings::paused),
    };
};

// The page's partial update: a field that is none leaves the setting as it is.
struct LocalSettingsPatch {
    std::optional<std::string> serverUrl{};
    std::optional<std::uint64_t> idleThresholdSecs{};
    std::optional<std::vector<std::string>> exclusions{};
    std::optional<std::vector<std::string>> neverIdle{};
    std::optional<std::map<std::string, std::string>> nameOverrides{};
    std::optional<bool> paused{};

    // Reads a command argument: an object, or an array of up to six values in field order.
    // Text that is not valid UTF-8 is refused, as apply_patch would refuse it.
    static std::expected<LocalSettingsPatch, std::string> deserialize(const json::Value& value);

    friend bool operator==(const LocalSettingsPatch&, const LocalSettingsPatch&) = default;
};

template <>
struct Record<LocalSettingsPatch> {
    static constexpr std::string_view label = "struct LocalSettingsPatch";
    // Defaulted rather than optional so that the array form may stop early.
    static constexpr auto fields = std::tuple{
        defaulted("serverUrl", &LocalSettingsPatch::serverUrl),
        defaulted("idleThresholdSecs", &LocalSettingsPatch::idleThresholdSecs),
        defaulted("exclusions", &LocalSettingsPatch::exclusions),
        defaulted("neverIdle", &LocalSettingsPatch::neverIdle),
        defaulted("nameOverrides", &LocalSettingsPatch::nameOverrides),
        defaulted("paused", &LocalSettingsPatch::paused),
    };
};

// A new random UUID version 4, lower case and hyphenated.
std::string new_device_id();

// The settings in folder/settings.json, repaired; the defaults when the file is missing or
// unreadable. Never fails and never writes the file; a file that does not parse, or whose
// bytes are not UTF-8, is renamed to settings.json.bad.
LocalSettings load_settings(const std::filesystem::path& folder);

// Writes folder/settings.json (creating the folder) in the pretty form through write_atomic.
// Refuses to replace a settings.json that exists but cannot be read, so that a passing
// read failure cannot turn into the loss of the user's choices.
IoResult save_settings(const std::filesystem::path& folder, const LocalSettings& settings);

// The pretty text of the file.
std::string settings_file_text(const LocalSettings& settings);

// Applies the fields that are present. A patch holding text that is not valid UTF-8 is
// refused whole and changes nothing: saved, it would make the next load reject the file.
[[nodiscard]] std::expected<void, std::string> apply_patch(LocalSettings& settings,
                                                           const LocalSettingsPatch& patch);

// Each entry cleaned with sanitize_label (empty ones dropped), duplicates by full lower case
// dropped with the first spelling kept, at most max_list_entries.
std::vector<std::string> normalize_list(const std::vector<std::string>& list);

// Puts the cleaned name at the front of recentApps (an entry equal but for ASCII case moves
// there with its stored spelling); true only when it was added as a new entry.
bool note_recent_app(LocalSettings& settings, std::string_view name);

}  // namespace hw
