#pragma once
// Unicode text helpers shared by the stores, the core and the commands: full lower-casing,
// White_Space trimming, scalar-value counts and the cleaning of display strings.
// Every function takes UTF-8; an ill-formed sequence counts as one U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hw {

namespace text {

// Full Unicode lower case (default mapping with SpecialCasing and Final_Sigma, root locale).
std::string to_lower(std::string_view utf8);

// The text without Unicode White_Space characters at either end.
std::string_view trim(std::string_view utf8);

// Number of Unicode scalar values.
std::size_t scalar_count(std::string_view utf8);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Equal when compared with A-Z folded to a-z and every other byte matched exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace text

// The text without C0/C1 controls, the soft hyphen and the zero-width, bidirectional and
// other invisible format characters that could disguise a name.
std::string strip_invisible_chars(std::string_view utf8);

// A display string as the program shares it: invisible characters removed, trimmed, at most
// 64 scalar values, trimmed again; none when nothing is left.
std::optional<std::string> sanitize_label(std::string_view utf8);

}  // namespace hw
