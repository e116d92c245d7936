#pragma once

// Steady-clock nanoseconds, the unit of the viewport's throttles.

#include <chrono>
#include <cstdint>

namespace quorvane::maya {

inline int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace quorvane::maya
