#pragma once

// The noise the Noise, Flyaway and Wind kernels share: the engine's lattice
// gradient noise under the dispatch's per-octave seeds, a fractal sum that
// fades octaves finer than a strand's points, a kink noise straight between
// random knots and a two-octave gust.

#include "kernel_helpers.h"
#include "kernel_model.h"

#include <quorvane/expr/noise.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {

inline constexpr uint32_t kMaxOctaves = 8;

// The eight seeds lie as consecutive little-endian 64-bit words.
inline uint64_t octaveSeed(const Look& L, uint32_t o) {
    return uint64_t(L.gOctaveSeeds[2 * o]) | uint64_t(L.gOctaveSeeds[2 * o + 1]) << 32;
}

// Octave counts outside 1..8 would divide by zero or read past the seeds.
inline uint32_t octaveCount(const Look& L) { return std::min(std::max(L.gFlag[0], 1u), kMaxOctaves); }

inline Vec3f latticeNoise(const Vec3f& q, uint64_t seed, int channels) { return gradientNoise3(q, seed, channels); }

inline Vec3f latticeNoise4(const Vec3f& q, float w, uint64_t seed, int channels) {
    return gradientNoise4(q, w, seed, channels);
}

// Octaves a strand segment spans more than half a cell of fade out; spacing
// 0 or below keeps every octave whole.
inline Vec3f vectorNoise(const Look& L, const Vec3f& p, float spacing) {
    const uint32_t count = octaveCount(L);
    float weights[kMaxOctaves];
    octaveWeights(spacing, static_cast<int>(count), weights);
    Vec3f q = p;
    Vec3f sum(0.0f, 0.0f, 0.0f);
    float a = 1.0f;
    float norm = 0.0f;
    for (uint32_t o = 0; o < count; ++o) {
        if (weights[o] != 0.0f) sum = sum + latticeNoise(q, octaveSeed(L, o), 3) * (a * weights[o]);
        norm += a;
        a = a * 0.5f;
        q = saturated(q * 2.0f);
    }
    return Vec3f(sum.x / norm, sum.y / norm, sum.z / norm);
}

inline constexpr float kKnotStep = 1.618034f;

inline Vec3f kinkKnot(const Look& L, const Vec3f& base, float k) {
    return vectorNoise(L, saturated(base + Vec3f(0.0f, 0.0f, saturated(k * kKnotStep))), 0.0f);
}

inline Vec3f kinkAt(const Look& L, const Vec3f& base, float u) {
    const float k = std::floor(u);
    const Vec3f below = kinkKnot(L, base, k);
    const Vec3f above = kinkKnot(L, base, k + 1.0f);
    return below + (above - below) * (u - k);
}

inline float windGust(const Look& L, const Vec3f& q) {
    return (latticeNoise(q, octaveSeed(L, 0), 1).x + latticeNoise(q * 2.0f, octaveSeed(L, 1), 1).x * 0.5f) / 1.5f;
}

struct Float4v {
    Vec3f xyz;
    float w;
};

inline float windGust4(const Look& L, const Float4v& q) {
    return (latticeNoise4(q.xyz, q.w, octaveSeed(L, 0), 1).x +
            latticeNoise4(q.xyz * 2.0f, q.w * 2.0f, octaveSeed(L, 1), 1).x * 0.5f) /
           1.5f;
}

}  // namespace quorvane::gpu::kernel
