/*
 * Loads, repairs, patches and saves the user's settings. Text from disk is parsed over a full set
 * of defaults and then repaired, while a patch gets a UTF-8 check and the same clamping and list
 * cleaning, so both ways in keep the same limits. Patching and noting an application change just
 * the object in memory; nothing reaches settings.json until save_settings is called.
 */
#include "store/settings.hpp"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <set>

#include "model/json_write.hpp"
#include "store/atomic_file.hpp"
#include "store/names.hpp"
#include "store/text.hpp"

namespace hw {

namespace {

constexpr std::string_view settings_file = "settings.json";
constexpr std::string_view set_aside_file = "settings.json.bad";

std::uint64_t clamp_idle_threshold(std::uint64_t secs) {
    return std::clamp(secs, min_idle_threshold_secs, max_idle_threshold_secs);
}

// Brings values that parsed but break the limits back into range: a threshold of 10 becomes 60,
// and 9999 becomes 3600. Cutting recentApps at its end drops the oldest names, as the newest stand
// first. A deviceId that is empty or all white space gets a new one, which lasts beyond this run
// only if the settings are saved afterwards.
void repair(LocalSettings& settings) {
    settings.idleThresholdSecs = clamp_idle_threshold(settings.idleThresholdSecs);
    settings.exclusions = normalize_list(settings.exclusions);
    settings.neverIdle = normalize_list(settings.neverIdle);
    if (settings.recentApps.size() > max_recent_apps) settings.recentApps.resize(max_recent_apps);
    if (text::trim(settings.deviceId).empty()) settings.deviceId = new_device_id();
}

// Fails only when the file is there but its bytes cannot be had; a missing file (or a
// dangling link) is fine to write.
IoResult check_replaceable(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (content || content.error().code == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(IoError{
        content.error().code,
        "the existing settings.json can't be read, so it is kept: " + content.error().message});
}

bool all_valid_utf8(const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), text::is_valid_utf8);
}

// "`key` holds text that is not valid UTF-8" for the first such field, or none.
std::optional<std::string> invalid_text(const LocalSettingsPatch& patch) {
    const char* field = nullptr;
    if (patch.serverUrl && !text::is_valid_utf8(*patch.serverUrl)) {
        field = "serverUrl";
    } else if (patch.exclusions && !all_valid_utf8(*patch.exclusions)) {
        field = "exclusions";
    } else if (patch.neverIdle && !all_valid_utf8(*patch.neverIdle)) {
        field = "neverIdle";
    } else if (patch.nameOverrides &&
               !std::all_of(patch.nameOverrides->begin(), patch.nameOverrides->end(),
                            [](const auto& entry) {
                                // Both halves of an entry end up in the JSON text, so the name and
                                // its replacement are both checked.
                                return text::is_valid_utf8(entry.first) &&
                                       text::is_valid_utf8(entry.second);
                            })) {
        field = "nameOverrides";
    }
    if (!field) return std::nullopt;
    return "`" + std::string(field) + "` holds text that is not valid UTF-8";
}

}  // namespace

std::string new_device_id() {
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

LocalSettings LocalSettings::defaults() {
    LocalSettings settings;
    settings.serverUrl = std::string(official_server_url);
    settings.deviceId = new_device_id();
    settings.neverIdle = builtin_names().neverIdle;
    return settings;
}

std::expected<LocalSettings, std::string> LocalSettings::deserialize(std::string_view text) {
    // The defaults handed in supply the keys that the text leaves out, so a file without deviceId
    // gets a fresh random one here.
    return read_json<LocalSettings>(text, LocalSettings::defaults());
}

std::string LocalSettings::serialize() const {
    return to_json(*this);
}

std::expected<LocalSettingsPatch, std::string> LocalSettingsPatch::deserialize(
    const json::Value& value) {
    auto patch = from_value<LocalSettingsPatch>(value);
    if (!patch) return patch;
    // Refusing here reports the problem before any settings are involved. apply_patch repeats the
    // check because a patch can also be filled in directly, without passing through this function.
    if (auto refused = invalid_text(*patch)) return std::unexpected(std::move(*refused));
    return patch;
}

LocalSettings load_settings(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / settings_file;
    auto content = read_file(path);
    // Any read failure, not just a missing file, gives the defaults and leaves the file where it
    // is; just a file whose bytes were read and refused is set aside below.
    if (!content) return LocalSettings::defaults();
    // Bytes that are not UTF-8 are set aside like any unparsable file: left in place, the
    // next save would write over them.
    auto settings = text::is_valid_utf8(*content)
                        ? LocalSettings::deserialize(*content)
                        : std::unexpected(std::string("not UTF-8"));
    if (!settings) {
        std::error_code ignored;
        // A successful rename replaces an earlier settings.json.bad, so the latest refused file is
        // the one kept. If the rename fails, the defaults are still returned.
        std::filesystem::rename(path, folder / set_aside_file, ignored);
        return LocalSettings::defaults();
    }
    repair(*settings);
    return std::move(*settings);
}

std::string settings_file_text(const LocalSettings& settings) {
    return to_json_pretty(settings);
}

IoResult save_settings(const std::filesystem::path& folder, const LocalSettings& settings) {
    if (IoResult created = create_private_folders(folder); !created) return created;
    const std::filesystem::path path = folder / settings_file;
    if (IoResult replaceable = check_replaceable(path); !replaceable) return replaceable;
    return write_atomic(path, settings_file_text(settings));
}

std::expected<void, std::string> apply_patch(LocalSettings& settings,
                                             const LocalSettingsPatch& patch) {
    // This check must stay ahead of the first assignment, or a refused patch would leave the
    // settings half changed.
    if (auto refused = invalid_text(patch)) return std::unexpected(std::move(*refused));
    if (patch.serverUrl) settings.serverUrl = std::string(text::trim(*patch.serverUrl));
    if (patch.idleThresholdSecs) {
        settings.idleThresholdSecs = clamp_idle_threshold(*patch.idleThresholdSecs);
    }
    if (patch.exclusions) settings.exclusions = normalize_list(*patch.exclusions);
    if (patch.neverIdle) settings.neverIdle = normalize_list(*patch.neverIdle);
    // The map is replaced whole, not merged: a patch with one entry drops the earlier ones, and an
    // empty map clears them all.
    if (patch.nameOverrides) settings.nameOverrides = *patch.nameOverrides;
    if (patch.paused) settings.paused = *patch.paused;
    return {};
}

// The entries " Mail ", "mail", "" and "Chat" give "Mail" and "Chat". The limit counts the entries
// kept, so dropped duplicates and empty ones use up no room.
std::vector<std::string> normalize_list(const std::vector<std::string>& list) {
    std::vector<std::string> cleaned;
    std::set<std::string> seen;
    for (const std::string& entry : list) {
        if (cleaned.size() >= max_list_entries) break;
        std::optional<std::string> label = sanitize_label(entry);
        if (!label) continue;
        // The lower-case form serves just as the key for finding duplicates; the label itself
        // keeps its spelling.
        if (!seen.insert(text::to_lower(*label)).second) continue;
        cleaned.push_back(std::move(*label));
    }
    return cleaned;
}

bool note_recent_app(LocalSettings& settings, std::string_view name) {
    std::optional<std::string> label = sanitize_label(name);
    if (!label) return false;
    auto& recent = settings.recentApps;
    const auto found = std::find_if(recent.begin(), recent.end(), [&](const std::string& entry) {
        // This folds ASCII letters alone, unlike normalize_list: "É" and "é" are two recent
        // applications here but one entry there.
        return text::ascii_iequal(entry, *label);
    });
    if (found != recent.end()) {
        // Moves the found entry to the front and shifts those before it back by one, so A, B, C, D
        // with C found becomes C, A, B, D. The size stays the same and the result is false.
        std::rotate(recent.begin(), found, found + 1);
        return false;
    }
    // With 50 names held, the insertion makes 51 and the resize below drops the one at the back,
    // the least recent.
    recent.insert(recent.begin(), std::move(*label));
    if (recent.size() > max_recent_apps) recent.resize(max_recent_apps);
    return true;
}

}  // namespace hw
