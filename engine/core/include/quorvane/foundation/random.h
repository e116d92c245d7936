#pragma once

#include <quorvane/foundation/hash.h>

#include <cstdint>

namespace quorvane {

// Random draws are derived, not drawn: a caller-owned 64-bit state walks the
// SplitMix64 stream, so the same seed gives the same values everywhere.

inline uint64_t nextRandom64(uint64_t& state) {
    state += kHashGoldenIncrement;
    return hash64(state);
}

// A float in [0, 1) from the top 24 bits, represented exactly.
inline float nextUnitFloat(uint64_t& state) { return unitFromHash(nextRandom64(state)); }

inline float nextUniform(uint64_t& state, float a, float b) { return a + (b - a) * nextUnitFloat(state); }

}  // namespace quorvane
