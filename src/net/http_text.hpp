#pragma once
// Byte-level checks and text handling of HTTP messages: what may stand in a header value,
// and reply bodies decoded as UTF-8 whatever they declare.

#include <string>
#include <string_view>

namespace hw {

// True when every byte is a visible ASCII character, a space or a tab (0x20-0x7E, 0x09):
// nothing that could end a header line or smuggle in another one.
bool is_header_value(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence (its maximal invalid prefix) replaced by
// U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace hw
