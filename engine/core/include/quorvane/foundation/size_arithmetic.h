#pragma once

// Sizes made of sizes from outside (cells times layers, triangles times the
// cells each covers) are formed here: a product or sum that would wrap
// saturates at UINT64_MAX, which no budget and no memory check passes, so a
// wrapped total can never look small.

#include <cstdint>

namespace quorvane {

inline constexpr uint64_t kSaturatedSize = UINT64_MAX;

inline constexpr uint64_t sizeProduct(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? kSaturatedSize : out;
}

inline constexpr uint64_t sizeProduct(uint64_t a, uint64_t b, uint64_t c) { return sizeProduct(sizeProduct(a, b), c); }

inline constexpr uint64_t sizeSum(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? kSaturatedSize : out;
}

}  // namespace quorvane
