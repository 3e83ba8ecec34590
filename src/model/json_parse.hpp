#pragma once
// Strict RFC 8259 reading of text into the JSON tree.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/json_value.hpp"

namespace hw::json {

// Arrays and objects nested deeper than this (the outermost value is level 1) reject the text.
inline constexpr std::size_t max_depth = 127;

// Values and member keys one document may hold, together. A 10,000-friend snapshot holds
// about 170,000; the limit bounds the tree a hostile text can build (each value takes 40
// bytes, so "[0,0,...]" would otherwise cost twenty times its length).
inline constexpr std::size_t max_values = 1u << 19;

// Parses text holding exactly one JSON value with only space, tab, line feed and carriage
// return around it. Members stay in document order with repeated keys kept; numbers keep
// their kind (an integer that fits int64 is int64, above that uint64, beyond that or with a
// fraction or exponent double). Strings must be valid UTF-8. A fault reads as one line of
// English ending in "at line L column C" (both counted from 1, columns in bytes); a text
// holding more than max_values values and keys is refused as "too many values".
std::expected<Value, std::string> parse(std::string_view text);

// Line and column (from 1) of the value with the given source index in text that parse()
// accepted; used to place faults found after parsing. {0, 0} when there is no such value.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
};
TextPosition position_of_value(std::string_view text, std::uint32_t source_index);

}  // namespace hw::json
