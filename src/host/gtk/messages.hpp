// What the tray program and the dashboard program share: the page's origin and
// the JSON lines they exchange.
#pragma once

#include <string>
#include <string_view>

#include "host/json_members.hpp"
#include "model/json_value.hpp"
#include "model/json_write.hpp"

namespace hw::gtk {

// The custom scheme the dashboard program serves the page from, and the origin
// every page address starts with.
inline constexpr const char* kPageScheme = "hearthwick";
inline constexpr std::string_view kPageOrigin = "hearthwick://app/";

// Whether a web address lies at the program's own origin.
inline bool is_page_address(std::string_view uri) { return uri.starts_with(kPageOrigin); }

using hw::count_member;
using hw::string_member;

inline std::string message_line(json::Object members) {
    return json::write_compact(json::Value(std::move(members)));
}

}  // namespace hw::gtk
