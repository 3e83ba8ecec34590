#include "store/names.hpp"

#include <cstdio>
#include <cstdlib>

#include "store/text.hpp"

namespace hw {

std::expected<Names, std::string> Names::deserialize(std::string_view text) {
    return read_json<Names>(text);
}

std::optional<std::string> Names::lookup(std::string_view key) const {
    if (key.empty()) return std::nullopt;
    if (auto it = apps.find(std::string(key)); it != apps.end()) return it->second;
    const std::string folded = text::to_lower(key);
    if (folded.ends_with(".exe")) {
        if (auto it = apps.find(folded); it != apps.end()) return it->second;
    }
    return std::nullopt;
}

const Names& builtin_names() {
    static const Names table = [] {
        auto names = Names::deserialize(names_json_text());
        if (!names) {
            std::fputs("names.json is valid\n", stderr);
            std::abort();
        }
        return std::move(*names);
    }();
    return table;
}

namespace {

std::optional<std::string> override_for(const std::map<std::string, std::string>& overrides,
                                        std::string_view key) {
    if (key.empty()) return std::nullopt;
    if (auto it = overrides.find(std::string(key)); it != overrides.end()) return it->second;
    return std::nullopt;
}

// The stem of an executable name or application id: without a final ".exe" in any case,
// else the part after the last dot (com.apple.Safari gives Safari).
std::string exe_stem(std::string_view exe) {
    const std::string_view s = text::trim(exe);
    if (text::to_lower(s).ends_with(".exe")) {
        // ".exe" folds to itself only from ASCII letters, so the last four bytes are it.
        return std::string(s.substr(0, s.size() - 4));
    }
    const std::size_t dot = s.rfind('.');
    return std::string(dot == std::string_view::npos ? s : s.substr(dot + 1));
}

}  // namespace

std::optional<std::string> resolve_display_name(
    const Names& table, std::string_view exe, std::string_view name,
    const std::map<std::string, std::string>& overrides) {
    std::optional<std::string> found = override_for(overrides, exe);
    if (!found) found = override_for(overrides, name);
    if (!found) found = table.lookup(exe);
    if (!found) found = table.lookup(name);
    if (found) return sanitize_label(*found);
    if (auto cleaned = sanitize_label(name)) return cleaned;
    return sanitize_label(exe_stem(exe));
}

}  // namespace hw
