#pragma once

// Whether any block of a long range holds: for scans of a million elements
// that would otherwise take a millisecond on one core.

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace quorvane::detail {

// Whether holds(from, to) is true for any block [from, to) of [0, n), blocks
// of `block` tested on every core (one block on the calling thread). Once one
// holds, the blocks not yet begun are passed over. A test reads its block
// through without an early exit, so that its loop vectorises.
template <typename Holds>
bool anyBlockHolds(std::size_t n, std::size_t block, const Holds& holds) {
    const std::size_t blocks = (n + block - 1) / block;
    if (blocks <= 1) return n > 0 && holds(std::size_t(0), n);
    std::atomic<bool> found{false};
    quorvane::parallelRange(
        0, blocks,
        [&](std::size_t b) {
            if (found.load(std::memory_order_relaxed)) return;
            if (holds(b * block, std::min(n, (b + 1) * block))) found.store(true, std::memory_order_relaxed);
        },
        1);
    return found.load();
}

}  // namespace quorvane::detail
