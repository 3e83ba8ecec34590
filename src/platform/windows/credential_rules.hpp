// The Credential Manager entry of a session token, without Win32: its target
// name, the platform limits, the error texts and the UTF-16 blob.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hw::vault {

inline constexpr std::string_view kService = "hearthwick";
inline constexpr std::string_view kComment = "Hearthwick session token";
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxTokenBytes = 2560;  // UTF-16 encoded

inline constexpr std::uint32_t kErrorNotFound = 1168;

// The account key, a full stop and the service name.
std::string target_name(std::string_view account);

// The first field over its limit, as the error text; the token only for a store.
std::optional<std::string> check_limits(std::string_view account, std::optional<std::string_view> token);

// The text for a failed Credential Manager call (ERROR_NOT_FOUND included:
// only a store reports it as an error).
std::string error_text(std::uint32_t code);

// UTF-16 little-endian bytes without a terminating zero.
std::vector<std::uint8_t> encode_blob(std::string_view token);
std::expected<std::string, std::string> decode_blob(std::span<const std::uint8_t> blob);

// Overwrites a buffer that held secret bytes; not optimised away.
void wipe(void* data, std::size_t size);

}  // namespace hw::vault
