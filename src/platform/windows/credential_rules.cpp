#include "platform/windows/credential_rules.hpp"

#include "platform/common/utf16.hpp"

namespace hw::vault {
namespace {

std::string too_long(std::string_view attribute, std::size_t limit) {
    return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
           std::to_string(limit) + " chars";
}

}  // namespace

std::string target_name(std::string_view account) {
    return std::string(account) + "." + std::string(kService);
}

std::optional<std::string> check_limits(std::string_view account, std::optional<std::string_view> token) {
    if (account.size() > kMaxUserNameBytes) return too_long("user", kMaxUserNameBytes);
    if (kComment.size() > kMaxCommentBytes) return too_long("comment", kMaxCommentBytes);
    if (token) {
        std::u16string units = utf8_to_utf16(*token);
        const std::size_t bytes = units.size() * 2;
        wipe(units.data(), bytes);
        if (bytes > kMaxTokenBytes) return too_long("password encoded as UTF-16", kMaxTokenBytes);
    }
    return std::nullopt;
}

std::string error_text(std::uint32_t code) {
    switch (code) {
        case 1312:
            return "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
        case kErrorNotFound:
            return "No matching entry found in secure storage";
        case 2202:
            return "Platform secure storage failure: Windows ERROR_BAD_USERNAME";
        case 1004:
            return "Platform secure storage failure: Windows ERROR_INVALID_FLAGS";
        case 87:
            return "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER";
        default:
            return "Platform secure storage failure: Windows error code " + std::to_string(code);
    }
}

std::vector<std::uint8_t> encode_blob(std::string_view token) {
    std::u16string units = utf8_to_utf16(token);
    std::vector<std::uint8_t> blob;
    blob.reserve(units.size() * 2);
    for (char16_t unit : units) {
        blob.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        blob.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    wipe(units.data(), units.size() * sizeof(char16_t));
    return blob;
}

std::expected<std::string, std::string> decode_blob(std::span<const std::uint8_t> blob) {
    if (blob.size() % 2 != 0) return std::unexpected(std::string("Data is not UTF-8 encoded"));
    std::u16string units;
    units.reserve(blob.size() / 2);
    for (std::size_t i = 0; i < blob.size(); i += 2) {
        units.push_back(static_cast<char16_t>(blob[i] | (blob[i + 1] << 8)));
    }
    std::optional<std::string> token = utf16_to_utf8_strict(units);
    wipe(units.data(), units.size() * sizeof(char16_t));
    if (!token) return std::unexpected(std::string("Data is not UTF-8 encoded"));
    return std::move(*token);
}

void wipe(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace hw::vault
