// Reading and writing the JSON lines the tray program and the dashboard
// program exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_value.hpp"
#include "model/json_write.hpp"

namespace hw::gtk {

inline const std::string* string_member(const json::Value& message, std::string_view key) {
    const json::Value* member = message.find(key);
    return member ? member->if_string() : nullptr;
}

// A non-negative whole number (request ids, event ids, sizes).
inline std::optional<std::uint64_t> count_member(const json::Value& message, std::string_view key) {
    const json::Value* member = message.find(key);
    if (member && member->is_uint64()) return member->as_uint64();
    if (member && member->is_int64() && member->as_int64() >= 0)
        return static_cast<std::uint64_t>(member->as_int64());
    return std::nullopt;
}

inline std::string message_line(json::Object members) {
    return json::write_compact(json::Value(std::move(members)));
}

}  // namespace hw::gtk
