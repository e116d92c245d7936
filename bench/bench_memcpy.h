#pragma once
// The anchor most benchmarks measure against: a parallel memcpy of as many
// bytes as the measured work reads and writes, in the same run.

#include <quorvane/parallel.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane::bench {

// The best of three parallel memcpys of `bytes`, in seconds.
inline double memcpySeconds(uint64_t bytes) {
    static std::vector<uint8_t> from, to;
    if (from.size() < bytes) {
        from.assign(bytes, 1);
        to.assign(bytes, 0);
    }
    const std::size_t chunk = 1 << 20;
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        parallelRange(
            0, (bytes + chunk - 1) / chunk,
            [&](std::size_t c) {
                const std::size_t at = c * chunk;
                std::memcpy(to.data() + at, from.data() + at, std::min<std::size_t>(chunk, bytes - at));
            },
            1);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace quorvane::bench
