#pragma once
// The anchor most benchmarks measure against: a parallel memcpy of as many
// bytes as the measured work reads and writes, in the same run.

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane::bench {

// `bytes` copied in pieces of 1 MiB on every core.
inline void parallelMemcpy(void* to, const void* from, std::size_t bytes) {
    constexpr std::size_t kPiece = 1 << 20;
    parallelRange(
        0, (bytes + kPiece - 1) / kPiece,
        [&](std::size_t c) {
            const std::size_t at = c * kPiece;
            std::memcpy(static_cast<char*>(to) + at, static_cast<const char*>(from) + at, std::min(kPiece, bytes - at));
        },
        1);
}

// The best of three parallel memcpys of `bytes`, in seconds.
inline double memcpySeconds(uint64_t bytes) {
    static std::vector<uint8_t> from, to;
    if (from.size() < bytes) {
        from.assign(bytes, 1);
        to.assign(bytes, 0);
    }
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        parallelMemcpy(to.data(), from.data(), bytes);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace quorvane::bench
