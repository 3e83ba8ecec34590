#include "commands/display_name.hpp"

#include "store/text.hpp"

namespace hw {

std::string strip_control_chars(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080..U+009F are the two bytes C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += utf8[i];
    }
    return out;
}

std::expected<std::string, CmdError> validate_display_name(std::string_view name) {
    const std::string stripped = strip_control_chars(name);
    const std::string_view trimmed = text::trim(stripped);
    const std::size_t count = text::scalar_count(trimmed);
    if (count < 1 || count > max_display_name_chars) {
        return std::unexpected(
            CmdError{"invalid_input", "Display name must be 1 to 32 characters"});
    }
    return std::string(trimmed);
}

std::expected<void, CmdError> check_new_password(std::string_view password) {
    if (text::scalar_count(password) < min_password_chars) {
        return std::unexpected(
            CmdError{"invalid_input", "Password must be at least 10 characters"});
    }
    return {};
}

}  // namespace hw
