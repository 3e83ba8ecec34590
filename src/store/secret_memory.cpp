#include "store/secret_memory.hpp"

#include <openssl/crypto.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace hw {

void wipe_secret(std::string& text) {
    // Growing within the capacity never reallocates, so this reaches the whole
    // buffer without touching bytes the string does not own.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::expected<void, std::string> disable_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace hw
