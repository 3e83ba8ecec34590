#pragma once
// Text from outside (a server, the page) shown inside one line of English: escaped so that
// it can neither break the line nor send a terminal escape, and optionally cut short.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace hw {

// How much of an outside value a rejection text quotes.
inline constexpr std::size_t max_quoted_chars = 64;

// Appends text with \" \\ \n \r \t and \u{hex} for every other control or invisible
// format character. After max_chars characters (a byte that starts no valid UTF-8
// sequence counts as one) the rest is left out and "…" stands in its place.
void append_escaped(std::string& out, std::string_view text,
                    std::size_t max_chars = std::numeric_limits<std::size_t>::max());

// The escaped text between double quotes, whole.
void append_quoted(std::string& out, std::string_view text);

}  // namespace hw
