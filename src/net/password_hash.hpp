#pragma once
// The stand-in for a password towards the server: Argon2id over the password, salted with
// the lower-cased user name, so the password itself never leaves the process.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace hw {

// The fixed start of every salt.
inline constexpr std::string_view password_salt_prefix = "lanternbox:k7:";

// Argon2id v0x13, 64 MiB, 3 passes, 1 lane, 32 bytes, salt password_salt_prefix followed by
// the lower-cased user name; standard Base64 with padding (44 characters). Deterministic.
// It fails only if the hashing itself breaks (e.g. no memory), with
// "argon2 hashing with valid parameters: " and the library's text.
std::expected<std::string, std::string> hash_password(std::string_view username,
                                                      std::string_view password);

// Runs hash_password as one job on blocking (a small pool for blocking work, never the
// main thread or a network worker); the caller's coroutine waits without holding its
// thread and resumes on its own executor. A job that does not end normally gives an error.
boost::asio::awaitable<std::expected<std::string, std::string>> hash_password_async(
    boost::asio::any_io_executor blocking, std::string username, std::string password);

}  // namespace hw
