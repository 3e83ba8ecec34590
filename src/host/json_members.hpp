// Reading members of a JSON object the host receives (page requests, the
// lines between the tray program and the dashboard program).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_value.hpp"

namespace hw {

// The member `key` when it is a text; none otherwise.
inline const std::string* string_member(const json::Value& object, std::string_view key) {
    const json::Value* member = object.find(key);
    return member ? member->if_string() : nullptr;
}

// A non-negative whole number (request ids, event ids, sizes).
inline std::optional<std::uint64_t> count_member(const json::Value& object, std::string_view key) {
    const json::Value* member = object.find(key);
    if (member && member->is_uint64()) return member->as_uint64();
    if (member && member->is_int64() && member->as_int64() >= 0)
        return static_cast<std::uint64_t>(member->as_int64());
    return std::nullopt;
}

}  // namespace hw
