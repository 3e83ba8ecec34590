#include "model/secret_wipe.hpp"

#include <cstring>

namespace hw {

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    std::memset(data, 0, size);
    // The barrier makes the bytes count as read, so the stores above are kept.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

void wipe_secret(std::string& text) noexcept {
    // Growing within the capacity never reallocates, so this reaches the whole buffer
    // without touching bytes the string does not own.
    text.resize(text.capacity());
    wipe_bytes(text.data(), text.size());
    text.clear();
}

}  // namespace hw
