/*
 * Turns strand width into coverage and coverage into a mask of samples. lineCoverageOf gives the
 * coverage, lineThreshold gives a repeatable threshold from the strand and the position along it,
 * and lineSampleMask combines such a pair into bits. All randomness comes from linePcg3d, so equal
 * inputs give equal results and no state is kept.
 */
#include "line_coverage.h"

#include <algorithm>
#include <cmath>

// Every step is written in the order of the GPU text, float by float, so the
// two forms round alike.

namespace quorvane::maya {
namespace {

// Each line reads words the lines before it have changed, so their order is part of the hash.
void pcgMix(LineWords& v) {
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
}

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Level at which a stretch of u spans one pixel: a change of 0.25 per pixel gives level 2. The
// floor caps the level near 23.3 when u does not change.
float levelOf(float perPixel) { return std::log2(1.0f / std::max(perPixel, 1e-7f)); }

}  // namespace

LineWords linePcg3d(LineWords v) {
    v.x = v.x * 1664525u + 1013904223u;
    v.y = v.y * 1664525u + 1013904223u;
    v.z = v.z * 1664525u + 1013904223u;
    pcgMix(v);
    v.x ^= v.x >> 16;
    v.y ^= v.y >> 16;
    v.z ^= v.z >> 16;
    pcgMix(v);
    return v;
}

float lineStretchHash(uint32_t strand, float u, float level) {
    // Integer levels only reach here, so ldexp is exact on both sides.
    const float stretch = std::max(std::floor(std::ldexp(u, static_cast<int>(level))), 0.0f);
    // The offset keeps small negative levels from wrapping (-2 becomes 62) and makes each level
    // hash differently.
    const uint32_t levelWord = static_cast<uint32_t>(static_cast<int>(level) + 64);
    const LineWords h = linePcg3d({strand, static_cast<uint32_t>(stretch), levelWord});
    return static_cast<float>(h.x) * (1.0f / 4294967296.0f);
}

// Blending two uniform hashes favours middle values, so the blend is passed through its own
// cumulative distribution to make it uniform again. With f = 0.5 and x = 0.25, a and d are both
// 0.5 and t = 0.0625 / 0.5 = 0.125.
float lineLevelThreshold(uint32_t strand, float u, float level) {
    const float lo = std::floor(level);
    const float f = level - lo;
    const float x = (1.0f - f) * lineStretchHash(strand, u, lo) + f * lineStretchHash(strand, u, lo + 1.0f);
    const float a = std::min(f, 1.0f - f);
    float t = x;
    // Close to a whole level the blend is almost a single hash, uniform already, and d would
    // approach zero.
    if (a > 1e-4f) {
        const float d = 2.0f * a * (1.0f - a);
        if (x < a)
            t = x * x / d;
        else if (x < 1.0f - a)
            t = (x - 0.5f * a) / (1.0f - a);
        else
            t = 1.0f - (1.0f - x) * (1.0f - x) / d;
    }
    // The lower bound stays above zero so that zero coverage yields no samples in lineSampleMask.
    return clampf(t, 1e-6f, 1.0f);
}

float lineStretchThreshold(uint32_t strand, float u, float perPixel) {
    return lineLevelThreshold(strand, u, levelOf(perPixel));
}

float lineThreshold(uint32_t strand, float u, float perPixel, int samples) {
    const float level = levelOf(perPixel);
    return lineLevelThreshold(strand, u, samples <= 1 ? level - 2.0f : level);
}

// A smoothstep over own coverage from 0.1 to 0.4 moves the result from c to 1: own = 0.25 with c =
// 0.2 gives 0.6.
float lineKeepShare(float c, float own) {
    const float x = clampf((own - 0.1f) / 0.3f, 0.0f, 1.0f);
    return c + (1.0f - c) * (x * x * (3.0f - 2.0f * x));
}

uint32_t lineSampleMask(float c, float t, uint32_t strand, int n) {
    n = std::clamp(n, 1, 32);
    const uint32_t samples = static_cast<uint32_t>(n);
    // The threshold decides the rounding: c = 0.6 with n = 4 is 2.4 samples, so t = 0.3 gives 3
    // and t = 0.5 gives 2.
    const float kf = clampf(std::floor(c * static_cast<float>(n) + 1.0f - t), 0.0f, static_cast<float>(n));
    const uint32_t k = static_cast<uint32_t>(kf);
    // 1 << 32 is undefined on both sides: 32 samples take every bit directly.
    const uint32_t full = samples == 32u ? 0xFFFFFFFFu : (1u << samples) - 1u;
    if (k == 0u) return 0u;
    if (k >= samples) return full;
    const uint32_t run = (1u << k) - 1u;
    const uint32_t r = linePcg3d({strand, 0x9E37u, 0x51u}).y % samples;
    if (r == 0u) return run;
    // Rotates the run within the samples: 0011 by 3 of 4 becomes 1001. The return for r == 0 keeps
    // the right shift below 32.
    return ((run << r) | (run >> (samples - r))) & full;
}

std::pair<float, float> lineCoverageOf(float width, float w, float widthScale, float pixelScale, float coverageFloor,
                                       float density, float lod) {
    if (width < 0.0f || w <= 0.0f) return {1.0f, 1.0f};
    const float c = clampf(width * widthScale * pixelScale / w, coverageFloor, 1.0f);
    // Lod 2 with density 0.5 gives exponent 4, so c = 0.5 becomes 1 - 0.5^4 = 0.9375. A density
    // outside (0, 1) counts as 1.
    const float e = (lod > 0.0f ? lod : 1.0f) / ((density > 0.0f && density < 1.0f) ? density : 1.0f);
    const float x = (e != 1.0f && c < 1.0f) ? 1.0f - std::pow(1.0f - c, e) : c;
    const float y = lod > 0.0f ? 0.0f : c;
    return {x, y};
}

}  // namespace quorvane::maya
