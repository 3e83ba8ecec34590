#pragma once
// Overwriting memory that held a secret before it goes back to the heap. The JSON tree
// wipes its strings with this as they die, so a parsed line, body or reply leaves no copy
// behind; the store and the connection use it for the buffers they own.

#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace hw {

// Overwrites size bytes at data in a way the compiler cannot drop.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Overwrites the whole buffer of `text` (its spare capacity too, where a shorter earlier
// value or a moved-out one may linger) and empties it.
void wipe_secret(std::string& text) noexcept;

// Wipes a string when the scope that holds the guard ends, on every path out.
class SecretWipe {
public:
    explicit SecretWipe(std::string& text) : text_(text) {}
    ~SecretWipe() { wipe_secret(text_); }
    SecretWipe(const SecretWipe&) = delete;
    SecretWipe& operator=(const SecretWipe&) = delete;

private:
    std::string& text_;
};

// An allocator whose blocks are wiped before they are freed: for buffers that grow while
// they hold a secret (a reply being read, header fields), whose old blocks would otherwise
// keep a copy.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* block, std::size_t n) noexcept {
        wipe_bytes(block, n * sizeof(T));
        std::allocator<T>{}.deallocate(block, n);
    }
    template <class U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace hw
