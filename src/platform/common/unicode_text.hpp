// Unicode helpers the detectors need without ICU: full lower-case mapping
// (with the final sigma), White_Space trimming and ASCII case folding.
#pragma once

#include <string>
#include <string_view>

namespace hw {

std::string unicode_lower(std::string_view utf8);
std::string_view trim_white_space(std::string_view utf8);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace hw
