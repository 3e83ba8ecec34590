#include "net/password_hash.hpp"

#include "store/secret_memory.hpp"
#include "store/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace hw {

std::expected<std::string, std::string> hash_password(std::string_view username,
                                                      std::string_view password) {
    const std::string salt = std::string(password_salt_prefix) + text::to_lower(username);
    // argon2 clears the password it was given once it has read it: hand it a
    // copy of ours, never the caller's (possibly read-only) text.
    std::string secret(password);
    SecretWipe wipe_secret_copy(secret);
    std::array<unsigned char, 32> tag{};
    // The tag is what the server takes for the password: gone on every way out.
    struct TagWipe {
        std::array<unsigned char, 32>& tag;
        ~TagWipe() { OPENSSL_cleanse(tag.data(), tag.size()); }
    } wipe_tag{tag};

    argon2_context ctx{};
    ctx.out = tag.data();
    ctx.outlen = tag.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(secret.data());
    ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
    // argon2 does not write through this; the cast only satisfies its C interface.
    ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = 3;
    ctx.m_cost = 65536;
    ctx.lanes = 1;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_FLAG_CLEAR_PASSWORD;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        return std::unexpected(std::string("argon2 hashing with valid parameters: ") +
                               argon2_error_message(rc));
    }

    std::array<unsigned char, 45> encoded{};  // 44 characters and the NUL EVP writes
    const int n = EVP_EncodeBlock(encoded.data(), tag.data(), static_cast<int>(tag.size()));
    std::string hash(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
    OPENSSL_cleanse(encoded.data(), encoded.size());
    return hash;
}

boost::asio::awaitable<std::expected<std::string, std::string>> hash_password_async(
    boost::asio::any_io_executor blocking, std::string username, std::string password) {
    SecretWipe wipe_password(password);
    auto job = [](std::string u, std::string p)
        -> boost::asio::awaitable<std::expected<std::string, std::string>> {
        SecretWipe wipe_job_password(p);
        co_return hash_password(u, p);
    };
    auto [failure, result] = co_await boost::asio::co_spawn(
        blocking, job(std::move(username), std::move(password)),
        boost::asio::as_tuple(boost::asio::use_awaitable));
    if (failure) co_return std::unexpected(std::string("the hashing job did not finish"));
    co_return result;
}

}  // namespace hw
