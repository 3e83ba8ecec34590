#pragma once
// Writers of the JSON tree: compact text, the two-space pretty form of the files, and
// generic objects with their keys in ascending byte order.

#include <string>
#include <string_view>

#include "model/json_value.hpp"

namespace hw::json {

// Appends s as a JSON string: `"` and `\` escaped with a backslash, \b \f \n \r \t, every
// other character below U+0020 as \u00xx (lower-case hex), everything else as is.
void append_string(std::string& out, std::string_view s);
void append_int(std::string& out, long long i);
void append_uint(std::string& out, unsigned long long u);
// Shortest text that reads back to the same double; non-finite values are written as null.
void append_double(std::string& out, double d);

// Appends the compact form: no spaces, no line breaks, members in their stored order.
void append_compact(std::string& out, const Value& value);
std::string write_compact(const Value& value);
// The same text written into one buffer reserved for the longest form the value could
// take, so no growing leaves a partial copy on the heap: for texts that carry a secret.
std::string write_compact_once(const Value& value);

// The form of the stored files: "{" alone on the first line, one member or element per line
// indented two spaces per level, "key": value, "," at line ends, the closing bracket on its
// own line at its opener's indentation, empty containers as [] and {}, LF line ends and no
// newline after the last bracket.
std::string write_pretty(const Value& value);

// A generic object as the program builds it for peers (request bodies, command errors): one
// entry per key (the last given wins) and keys in ascending byte order.
Value sorted_object(Object members);
// The same rule applied to every object inside value, at any depth.
Value sorted_deep(Value value);

}  // namespace hw::json
