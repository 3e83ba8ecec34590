#pragma once
// How long the WebSocket task waits before its next connection attempt.

#include <chrono>
#include <cstdint>

namespace hw {

// min(1000 ms << min(attempt, 16), 60000 ms) times (0.8 + 0.4 r), rounded to the nearest
// millisecond with halves away from zero; r is clamped to [0, 1] (NaN counts as 0).
std::chrono::milliseconds reconnect_delay(std::uint32_t attempt, double r);

}  // namespace hw
