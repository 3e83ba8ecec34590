#pragma once
// The checks the commands make before any server call: display names and new passwords.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/state_view.hpp"

namespace hw {

inline constexpr std::size_t min_password_chars = 10;
inline constexpr std::size_t max_display_name_chars = 32;

// A new text without U+0000..U+001F and U+007F..U+009F; every other character in order.
std::string strip_control_chars(std::string_view utf8);

// Control characters dropped, White_Space trimmed from both ends, then 1 to 32 scalar
// values: the cleaned name, else "invalid_input".
std::expected<std::string, CmdError> validate_display_name(std::string_view name);

// At least 10 scalar values, else "invalid_input".
std::expected<void, CmdError> check_new_password(std::string_view password);

}  // namespace hw
