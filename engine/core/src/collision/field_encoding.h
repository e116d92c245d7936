#pragma once

// The bit layout of a packed distance-field sample: height in steps (16 bits),
// distance as binary16 rounded up (16 bits), normal as two octahedral
// components (16 bits each), lowest field first.

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvane::detail {

// Rounds up, so a decoded distance is never below the true one.
inline uint16_t encodeFieldDistance(float d) {
    if (!(d < 65000.0f)) return 0x7c00;  // also NaN
    if (d <= 0.0f) return 0;
    const uint32_t bits = floatBits(d);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 112) return 0x0400;
    uint32_t r = ((exponent - 112) << 10) | (mantissa >> 13);
    if (mantissa & 0x1fffu) r += 1;
    return static_cast<uint16_t>(r < 0x7c00u ? r : 0x7c00u);
}

inline float decodeFieldDistance(uint16_t h) {
    if (h >= 0x7c00) return std::numeric_limits<float>::infinity();
    const uint32_t e = (h >> 10) & 0x1fu;
    if (e == 0) return static_cast<float>(h & 0x3ffu) * 0x1p-24f;
    const uint32_t bits = ((e + 112) << 23) | (uint32_t(h & 0x3ffu) << 13);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Halves away from zero; the quotient is clamped first so the cast is defined.
inline int16_t encodeFieldHeight(float h, float step) {
    float q = h / step;
    if (std::isnan(q)) return 32767;
    if (q > 32767.0f) q = 32767.0f;
    if (q < -32767.0f) q = -32767.0f;
    return static_cast<int16_t>(std::round(q));
}

inline float decodeFieldHeight(int16_t s, float step) {
    if (s == 32767) return std::numeric_limits<float>::infinity();
    if (s == -32767) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(s) * step;
}

inline float octSign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

inline int16_t octComponent(float v) {
    if (!(v >= -1.0f)) v = -1.0f;  // NaN falls here too
    if (v > 1.0f) v = 1.0f;
    return static_cast<int16_t>(std::round(v * 32767.0f));
}

inline void encodeOctahedral(const Vec3f& n, int16_t& a, int16_t& b) {
    const float sum = (std::fabs(n.x) + std::fabs(n.y)) + std::fabs(n.z);
    if (!(sum > 0.0f)) {  // a zero normal has no direction to keep
        a = 0;
        b = 0;
        return;
    }
    float x = n.x / sum, y = n.y / sum;
    const float z = n.z / sum;
    if (z < 0.0f) {
        const float fx = (1.0f - std::fabs(y)) * octSign(x);
        const float fy = (1.0f - std::fabs(x)) * octSign(y);
        x = fx;
        y = fy;
    }
    a = octComponent(x);
    b = octComponent(y);
}

inline Vec3f decodeOctahedral(int16_t a, int16_t b) {
    float x = static_cast<float>(a) / 32767.0f;
    float y = static_cast<float>(b) / 32767.0f;
    const float z = (1.0f - std::fabs(x)) - std::fabs(y);
    if (z < 0.0f) {
        const float fx = (1.0f - std::fabs(y)) * octSign(x);
        const float fy = (1.0f - std::fabs(x)) * octSign(y);
        x = fx;
        y = fy;
    }
    return Vec3f(x, y, z);
}

inline uint64_t packSample(int16_t height, uint16_t distance, int16_t octA, int16_t octB) {
    return uint64_t(uint16_t(height)) | (uint64_t(distance) << 16) | (uint64_t(uint16_t(octA)) << 32) |
           (uint64_t(uint16_t(octB)) << 48);
}

inline int16_t sampleHeightCode(uint64_t s) { return static_cast<int16_t>(uint16_t(s & 0xffffu)); }
inline uint16_t sampleDistanceCode(uint64_t s) { return static_cast<uint16_t>((s >> 16) & 0xffffu); }
inline Vec3f sampleNormal(uint64_t s) {
    return decodeOctahedral(static_cast<int16_t>(uint16_t((s >> 32) & 0xffffu)),
                            static_cast<int16_t>(uint16_t((s >> 48) & 0xffffu)));
}

}  // namespace quorvane::detail
