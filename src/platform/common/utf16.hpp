// UTF-8 <-> UTF-16 conversions for text that crosses the Win32 boundary.
// Standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// Decodes UTF-8 into code points; every invalid byte becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view utf8);
void append_utf8(std::string& out, char32_t code_point);

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// None when the units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace hw
