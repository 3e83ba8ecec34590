/*
 * Spreads reconnects around a doubling base: attempt 0 waits 800 to 1200 ms, attempt 3 waits 6400
 * to 9600, and from attempt 6 on 64000 is capped to 60000.
 */
#include "net/ws_backoff.hpp"

#include <algorithm>
#include <cmath>

namespace hw {

std::chrono::milliseconds reconnect_delay(std::uint32_t attempt, double r) {
    if (!(r >= 0.0)) r = 0.0;  // also catches NaN
    r = std::min(r, 1.0);
    // Limiting the shift keeps it defined for any attempt; a shift by 64 or more would not be.
    const std::uint64_t shifted = std::uint64_t{1000} << std::min<std::uint32_t>(attempt, 16);
    const std::uint64_t base = std::min<std::uint64_t>(shifted, 60000);
    const double delay = (0.8 + 0.4 * r) * static_cast<double>(base);
    return std::chrono::milliseconds(std::llround(delay));
}

}  // namespace hw
