/*
 * Supplies small numeric steps as inline functions that keep no state of their own. A ramp lookup
 * goes from a four-word record to rampAtOf, which finds the keys around t and blends them, unless
 * a sampled table already holds the value. An arc walk spans several calls: arcWalkStart makes the
 * ArcWalk, and the caller passes it to arcWalkAt for one target after another. floorDiv rests on a
 * chain from halves through productError to remainderOf that recovers what a rounded product lost.
 */
#pragma once

// Routines many look kernels share: ramps, strand length and the arc walk,
// turning, correctly rounded arithmetic, grid floor division and 64-bit words
// from pairs of 32-bit ones. Each operation is rounded on its own, in the
// order written (the build turns contraction off), so every engine agrees.

#include "kernel_model.h"

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/saturated.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {

inline float len3(const Vec3f& v) { return std::sqrt(dot(v, v)); }

// Equal edges act as a step at e0, which also avoids 0 / 0; e0 above e1 gives a falling curve.
inline float smoothstepStd(float e0, float e1, float x) {
    if (e1 == e0) return x < e0 ? 0.0f : 1.0f;
    const float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// An exponent of all ones marks infinity or NaN.
inline bool finiteFloat(float v) { return (bitsOf(v) & 0x7F800000u) != 0x7F800000u; }

inline float infinity() { return floatOf(0x7F800000u); }

// With lo above hi the result is hi, and a NaN in v passes through.
inline float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// ---- Ramps ----------------------------------------------------------------

// The sample count of a ramp that is not sampled (-1 in its record).
constexpr uint32_t kRampNotSampled = 0xFFFFFFFFu;

struct RampDesc {
    uint32_t count, offset, straight, samples;
};

inline RampDesc rampDesc(const uint32_t (&r)[4]) { return {r[0], r[1], r[2], r[3]}; }

// A key is three floats: position, value and slope for what = 0, 1 and 2. With offset 10, the
// value of key 2 is float 10 + 6 + 1 = 17.
inline float rampKeyOf(const KernelArgs& a, const RampDesc& r, uint32_t what, uint32_t k) {
    return floats(a.gRamps)[r.offset + 3 * static_cast<uint64_t>(k) + what];
}

// Runs from va at f = 0 to vb at f = 1, with slopes per unit of f. At f = 0.5 it is the mean of
// the values plus (ma − mb) / 8.
inline float rampHermite(float f, float va, float ma, float vb, float mb) {
    const float f2 = f * f;
    const float f3 = f * f2;
    return ((vb * (3.0f * f2 - 2.0f * f3)) +
            ((ma * (f + (f3 - 2.0f * f2))) + (va * (1.0f + (2.0f * f3 - 3.0f * f2))))) +
           ((f3 - f2) * mb);
}

// Holds the end values outside the keys and gives 1 for a ramp without keys. Key positions must
// not decrease.
inline float rampAtOf(const KernelArgs& a, const RampDesc& r, float t) {
    if (r.count == 0) return 1.0f;
    // The negated test sends a NaN t to the first value as well.
    if (!(t > rampKeyOf(a, r, 0, 0))) return rampKeyOf(a, r, 1, 0);
    const uint32_t last = r.count - 1;
    if (t >= rampKeyOf(a, r, 0, last)) return rampKeyOf(a, r, 1, last);
    uint32_t hi = 1;
    if (last >= 2) {
        hi = last;
        // Stops at the first key above t. With keys at 0.2, 0.5, 0.5 and 0.8, t = 0.5 leaves hi at
        // 3, so the later of the equal pair applies.
        for (uint32_t i = 1; i < last; ++i)
            if (t < rampKeyOf(a, r, 0, i)) {
                hi = i;
                break;
            }
    }
    const uint32_t lo = hi - 1;
    const float p0 = rampKeyOf(a, r, 0, lo);
    const float span = rampKeyOf(a, r, 0, hi) - p0;
    if (span <= 0.0f) return rampKeyOf(a, r, 1, hi);
    const float f = (t - p0) / span;
    const float va = rampKeyOf(a, r, 1, lo);
    const float vb = rampKeyOf(a, r, 1, hi);
    if (r.straight != 0) return (vb - va) * f + va;
    // Slopes are stored per unit of t but the curve runs over f: a slope of 2 across a span of
    // 0.25 becomes 0.5.
    const float ma = rampKeyOf(a, r, 2, lo) * span;
    const float mb = span * rampKeyOf(a, r, 2, hi);
    return rampHermite(f, va, ma, vb, mb);
}

inline float rampAt(const KernelArgs& a, float t) { return rampAtOf(a, rampDesc(a.look->gRamp), t); }

inline float rampAt2(const KernelArgs& a, float t) { return rampAtOf(a, rampDesc(a.look->gRamp2), t); }

// A strand with the sampled table's point count reads one word, not the keys.
inline float rampAlong(const KernelArgs& a, uint32_t i, uint32_t n) {
    if (a.look->gRamp[3] != kRampNotSampled && n == a.look->gRamp[3])
        return floats(a.gRamps)[a.look->gTable[0] + uint64_t(i)];
    return rampAt(a, paramAt(i, n));
}

inline float rampAlong2(const KernelArgs& a, uint32_t i, uint32_t n) {
    if (a.look->gRamp2[3] != kRampNotSampled && n == a.look->gRamp2[3])
        return floats(a.gRamps)[a.look->gTable2[0] + uint64_t(i)];
    return rampAt2(a, paramAt(i, n));
}

// ---- Strand length and the arc walk ----------------------------------------

inline float strandLength(const KernelArgs& a, uint32_t begin, uint32_t n) {
    float sum = 0.0f;
    for (uint32_t i = 1; i < n; ++i) sum += len3(loadPoint(a, begin + i) - loadPoint(a, begin + i - 1));
    return sum;
}

// The current segment, the arc length at its start, and its own length.
struct ArcWalk {
    uint32_t seg = 0;
    float segStart = 0.0f;
    float segLen = 0.0f;
};

// Reads the first two points, so the strand must have at least two.
inline ArcWalk arcWalkStart(const KernelArgs& a, uint32_t begin) {
    ArcWalk w;
    w.segLen = len3(loadPoint(a, begin + 1) - loadPoint(a, begin));
    return w;
}

// Targets must come in non-decreasing order; past the end the walk stays on
// the last segment, clamped at its end.
inline Vec3f arcWalkAt(const KernelArgs& a, ArcWalk& w, uint32_t begin, uint32_t n, float target) {
    // With segment lengths 1 and 3, a target of 2 moves to segment 1 with segStart 1, and u is 1 /
    // 3. A target exactly on a point stays on the segment before it.
    while (w.seg + 2 < n && w.segStart + w.segLen < target) {
        w.segStart = w.segStart + w.segLen;
        w.seg = w.seg + 1;
        w.segLen = len3(loadPoint(a, begin + w.seg + 1) - loadPoint(a, begin + w.seg));
    }
    const float u = w.segLen > 0.0f ? clampf((target - w.segStart) / w.segLen, 0.0f, 1.0f) : 0.0f;
    const Vec3f p0 = loadPoint(a, begin + w.seg);
    const Vec3f p1 = loadPoint(a, begin + w.seg + 1);
    return (p1 - p0) * u + p0;
}

// t runs by point index, not length: with n = 5, t = 0.5 is point 2 however the points are spaced.
// n must be at least 2, or n - 2 wraps.
inline Vec3f pointAlongIn(const KernelArgs& a, uint32_t begin, uint32_t n, float t) {
    const float x = t * static_cast<float>(n - 1);
    uint32_t i = 0;
    // The cap is the largest float below 2^32, as converting a larger one to uint32_t is
    // undefined. Limiting i to n - 2 makes t = 1 the end of the last segment: i = 3 and f = 1 for
    // n = 5.
    if (x > 0.0f) i = std::min(static_cast<uint32_t>(std::min(x, 4294967040.0f)), n - 2);
    const float f = x - static_cast<float>(i);
    return loadPoint(a, begin + i) * (1.0f - f) + loadPoint(a, begin + i + 1) * f;
}

// ---- Turning ---------------------------------------------------------------

struct Turn {
    float x, y, z, w;
};

// Builds a unit quaternion, which takes half the angle.
inline Turn turnAboutAxis(const Vec3f& unitAxis, float angle) {
    const float half = 0.5f * angle;
    const float s = sinOf(half);
    return {unitAxis.x * s, unitAxis.y * s, unitAxis.z * s, cosOf(half)};
}

// A quarter turn about z takes (1, 0, 0) to (1, 1, 0) after the first term and to (0, 1, 0) after
// the second.
inline Vec3f turnApplied(const Turn& q, const Vec3f& p) {
    const Vec3f axis(q.x, q.y, q.z);
    const Vec3f c = cross(axis, p);
    return (p + c * (2.0f * q.w)) + cross(axis, c) * 2.0f;
}

// Turns dir through the fraction w of the angle to target; both must be unit length. A w of 0 or
// below returns dir.
inline Vec3f turnedToward(const Vec3f& dir, const Vec3f& target, float w) {
    const float c = clampf(dot(dir, target), -1.0f, 1.0f);
    Vec3f axis = cross(dir, target);
    const float sine = len3(axis);
    // Parallel and opposite vectors give no usable cross product. Opposite ones still need a turn,
    // for which a perpendicular axis serves.
    if (sine > 1e-6f)
        axis = Vec3f(axis.x / sine, axis.y / sine, axis.z / sine);
    else
        axis = anyPerpendicular(dir);
    // atan2 stays accurate near 0 and 180 degrees, where an acos of the cosine alone loses digits.
    const float angle = static_cast<float>(std::atan2(static_cast<double>(sine), static_cast<double>(c))) * w;
    if (angle > 0.0f) return turnApplied(turnAboutAxis(axis, angle), dir);
    return dir;
}

// The last term restores the part of v along the unit axis, which the turn must leave unchanged.
inline Vec3f twistAbout(const Vec3f& axis, const Vec3f& v, float angle) {
    const float c = cosOf(angle);
    return ((v * c) + cross(axis, v) * sinOf(angle)) + axis * (dot(axis, v) * (1.0f - c));
}

// ---- Correctly rounded arithmetic -----------------------------------------

struct Split {
    float hi, lo;
};

// Splits a into parts short enough that their products are exact; 4097 is 2^12 + 1. For a = 4097,
// c rounds to 16785408 and big to 16781312, leaving 4096 and 1. A magnitude above about 8e34 would
// overflow c.
inline Split halves(float a) {
    const float c = 4097.0f * a;
    const float big = c - a;
    const float hi = c - big;
    return {hi, a - hi};
}

// The exact rounding error a·b − p of the rounded product p.
inline float productError(float a, float b, float p) {
    const Split x = halves(a);
    const Split y = halves(b);
    return ((((x.hi * y.hi) - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo;
}

// Taking the product's error back out lets the sign tell on which side of c·b a lies.
inline float remainderOf(float a, float b, float c) { return (a - c * b) - productError(c, b, c * b); }

// Bit patterns grow with magnitude, so moving a negative q up means subtracting 1. q must be
// finite and non-zero.
inline float nextFloat(float q, bool up) {
    const uint32_t bits = bitsOf(q);
    return floatOf((q > 0.0f) == up ? bits + 1 : bits - 1);
}

// The CPU's IEEE division and square root are already correctly rounded.
inline float divExact(float a, float b) { return a / b; }
inline float sqrtExact(float x) { return std::sqrt(x); }

inline float exactDot(const Vec3f& a, const Vec3f& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline float lengthExact(const Vec3f& v) { return sqrtExact(exactDot(v, v)); }
inline float apartExact(const Vec3f& a, const Vec3f& b) { return lengthExact(a - b); }
// A zero or NaN length gives the zero vector.
inline Vec3f normalizedExact(const Vec3f& v) {
    const float l = lengthExact(v);
    if (!(l > 0.0f)) return Vec3f(0.0f, 0.0f, 0.0f);
    return Vec3f(divExact(v.x, l), divExact(v.y, l), divExact(v.z, l));
}
inline float exactCross(float a, float b, float c, float d) { return a * b - c * d; }
// At t = 1 this is a + (b − a), which rounding can move off b: a = 1e8 and b = 1 give 0.
inline float lerpExact(float a, float b, float t) { return a + (b - a) * t; }
inline Vec3f vlerpExact(const Vec3f& a, const Vec3f& b, float t) {
    return Vec3f(lerpExact(a.x, b.x, t), lerpExact(a.y, b.y, t), lerpExact(a.z, b.z, t));
}

struct CellOf {
    int32_t cell;
    float fraction;
};

// A coordinate on a boundary belongs to the cell above; one just below stays
// below even when its quotient rounds up onto the boundary.
inline CellOf floorDiv(float p, float h) {
    // h must be positive and the cell must fit an int32_t. For p = -0.25 and h = 1, k is -1 and
    // the fraction 0.75.
    float k = std::floor(divExact(p, h));
    float r = remainderOf(p, h, k);
    // A negative remainder means the quotient rounded up to a boundary that p does not reach.
    if (r < 0.0f) {
        k = k - 1.0f;
        r = remainderOf(p, h, k);
    }
    return {static_cast<int32_t>(k), clampf(divExact(r, h), 0.0f, 1.0f)};
}

// ---- 64-bit words ----------------------------------------------------------

struct U64 {
    uint32_t lo = 0;
    uint32_t hi = 0;
};

inline uint32_t lo32(const U64& h) { return h.lo; }
inline uint32_t hi32(const U64& h) { return h.hi; }
inline U64 add64(const U64& a, const U64& b) {
    U64 r;
    r.lo = a.lo + b.lo;
    // The low sum wraps on a carry and is then below a.lo: 0xFFFFFFFF + 1 leaves 0 and adds 1
    // here.
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1u : 0u);
    return r;
}
inline U64 sub64(const U64& a, const U64& b) {
    U64 r;
    r.lo = a.lo - b.lo;
    r.hi = a.hi - b.hi - (a.lo < b.lo ? 1u : 0u);
    return r;
}
inline bool zero64(const U64& a) { return a.lo == 0 && a.hi == 0; }
// Reads the pair as a signed two's complement value: ones in every bit give -1.
inline float float64(const U64& a) {
    const bool negative = (a.hi & 0x80000000u) != 0;
    const U64 m = negative ? sub64(U64{}, a) : a;
    const float v = static_cast<float>(m.hi) * 4294967296.0f + static_cast<float>(m.lo);
    return negative ? -v : v;
}
// Works out the upper 32 bits from 16-bit halves. The low column adds three values below 65536, so
// its carry fits.
inline uint32_t mulHi(uint32_t a, uint32_t b) {
    const uint32_t a0 = a & 0xFFFF, a1 = a >> 16, b0 = b & 0xFFFF, b1 = b >> 16;
    const uint32_t p01 = a0 * b1, p10 = a1 * b0;
    return a1 * b1 + (p01 >> 16) + (p10 >> 16) + ((((a0 * b0) >> 16) + (p01 & 0xFFFF) + (p10 & 0xFFFF)) >> 16);
}
// Keeps the product modulo 2^64; a.hi · b.hi would start at bit 64 and is left out.
inline U64 mul64(const U64& a, const U64& b) {
    U64 r;
    r.lo = a.lo * b.lo;
    r.hi = mulHi(a.lo, b.lo) + a.lo * b.hi + a.hi * b.lo;
    return r;
}
inline U64 shr64(const U64& a, uint32_t n) {
    // Returns early because shifting a 32-bit word by 32, as the next case would, is undefined.
    if (n == 0) return a;
    if (n < 32) return {a.lo >> n | a.hi << (32 - n), a.hi >> n};
    if (n < 64) return {a.hi >> (n - 32), 0};
    return {};
}

}  // namespace quorvane::gpu::kernel
