#pragma once
// The built-in display-name table and the resolution of a foreground application's
// display name.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/record.hpp"

namespace hw {

// The embedded names.json, byte for byte (CR LF line ends).
std::string_view names_json_text();

struct Names {
    // Application id or lower-case executable file name to display name.
    std::map<std::string, std::string> apps;
    // Display names of applications in front of which the user never counts as idle.
    std::vector<std::string> neverIdle;

    static std::expected<Names, std::string> deserialize(std::string_view text);

    // The display name of key: an exact match, else for a name ending in ".exe" in any
    // letter case its lower-case form; none for an empty key.
    std::optional<std::string> lookup(std::string_view key) const;

    friend bool operator==(const Names&, const Names&) = default;
};

template <>
struct Record<Names> {
    static constexpr std::string_view label = "struct Names";
    static constexpr auto fields = std::tuple{
        field("apps", &Names::apps),
        field("neverIdle", &Names::neverIdle),
    };
};

// The embedded table, read once. It cannot fail to read (a test holds it to that); if it
// ever did, the program stops with "names.json is valid".
const Names& builtin_names();

// The user's override by executable name, then by descriptive name, then the table by
// each; a value found is only cleaned. Without one, the cleaned descriptive name, else the
// executable's stem.
std::optional<std::string> resolve_display_name(
    const Names& table, std::string_view exe, std::string_view name,
    const std::map<std::string, std::string>& overrides);

}  // namespace hw
