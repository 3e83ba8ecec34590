// Arithmetic on clock values that never wraps: the server's times and clock
// offsets are arbitrary 64-bit values, so every sum and difference saturates.
#pragma once

#include <cstdint>
#include <limits>

namespace hw::sat {

namespace detail {
using wide = __int128;

template <class T>
T clamp(wide v) {
    if (v < static_cast<wide>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > static_cast<wide>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}
}  // namespace detail

// a + b, at most UINT64_MAX.
inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return detail::clamp<std::uint64_t>(static_cast<detail::wide>(a) + b);
}

// a - b, 0 when b is the larger.
inline std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// a - b as a signed value, limited to the int64 range.
inline std::int64_t diff(std::int64_t a, std::uint64_t b) {
    return detail::clamp<std::int64_t>(static_cast<detail::wide>(a) - static_cast<detail::wide>(b));
}

// a + b limited to 0..UINT64_MAX.
inline std::uint64_t offset(std::uint64_t a, std::int64_t b) {
    return detail::clamp<std::uint64_t>(static_cast<detail::wide>(a) + b);
}

}  // namespace hw::sat
