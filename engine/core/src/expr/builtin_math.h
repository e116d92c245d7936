/*
 * Computes a built-in from its id and an array of float arguments. The switch in builtinNumber
 * works out short formulas in place and passes longer ones to the shape, random and choice helpers
 * above it. The argument array must hold at least as many values as the chosen formula reads; n
 * matters to the built-ins that accept a varying number. Random results depend only on the
 * arguments and randSlot, so equal inputs repeat the same value. Results may still be infinite or
 * NaN until the caller runs them through a cleanup such as sanitize.
 */
#pragma once

// The number routine of the built-ins, inline so that the interpreters'
// loop and evaluateBuiltinNumber compute ids 0 to 66 with the same code.

#include <quorvane/expr/expression.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/expr/noise.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvane {
namespace detail {

// In single precision, an exponent field with all bits set means infinity or NaN, so one mask
// covers both.
inline bool isFiniteBits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return (b & 0x7f800000u) != 0x7f800000u;
}

// Infinity and NaN of either sign become 0.
inline float sanitize(float x) { return isFiniteBits(x) ? x : 0.0f; }

inline float viaDouble(double x) { return static_cast<float>(x); }

// Truncates toward zero, so -2.7 gives -2, and NaN gives 0. The limit of 1e9 on either side keeps
// the cast defined and lets callers subtract two results in 64 bits without overflow.
inline int64_t toInteger(float x) {
    if (std::isnan(x)) return 0;
    const float c = std::min(std::max(x, -1e9f), 1e9f);
    return static_cast<int64_t>(c);
}

inline float clampf(float x, float lo, float hi) { return x > hi ? hi : (x < lo ? lo : x); }

inline float smoothstepShape(float e0, float e1, float x) {
    // Equal edges make a hard step that is already 1 at the edge, and avoid dividing by zero.
    // Edges may also descend: with e0 4, e1 2 and x 3, t is 0.5.
    if (e0 == e1) return e0 > x ? 0.0f : 1.0f;
    const float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline float linearstepShape(float e0, float e1, float x) {
    if (e0 == e1) return e0 > x ? 0.0f : 1.0f;
    return clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
}

inline float gaussstepShape(float e0, float e1, float x) {
    if (e0 == e1) return e0 > x ? 0.0f : 1.0f;
    if (e0 < e1) {
        if (x < e0) return 0.0f;
        if (x >= e1) return 1.0f;
        // Runs from d 1 at e0 to 0 at e1: edges 0 and 1 with x 0.5 give 2 to the power -2, or
        // 0.25. At e0 itself the value is 2 to the power -8, so the curve starts with a small jump
        // from 0.
        const float d = 1.0f - (x - e0) / (e1 - e0);
        return viaDouble(std::pow(2.0, static_cast<double>(-8.0f * d * d)));
    }
    // Descending edges, mirrored: 1 up to e1, falling towards e0 and 0 beyond it.
    if (x <= e1) return 1.0f;
    if (x > e0) return 0.0f;
    const float d = (x - e1) / (e0 - e1);
    return viaDouble(std::pow(2.0, static_cast<double>(-8.0f * d * d)));
}

inline float biasShape(float x, float b) {
    // Written as a negated test so that NaN in either argument also gives 0 and never reaches the
    // logarithm.
    if (!(x > 0.0f && b > 0.0f)) return 0.0f;
    if (b >= 1.0f) return 1.0f;
    const float lb = viaDouble(std::log(static_cast<double>(b)));
    const float lh = viaDouble(std::log(0.5));
    // The exponent is chosen so that x 0.5 maps to b: b 0.25 gives exponent 2, and 0.5 squared is
    // 0.25.
    return viaDouble(std::pow(static_cast<double>(x), static_cast<double>(lb / lh)));
}

inline float softStep(float x, float source, float range, float falloff, int64_t interp) {
    range = std::fabs(range);
    falloff = std::fabs(falloff);
    // With no falloff the band is strict: a point exactly range away from source gets 0.
    if (falloff == 0.0f) return range > std::fabs(x - source) ? 1.0f : 0.0f;
    float outer, inner;
    // The shape helpers return 0 at their first edge and 1 at their second, so outer goes first on
    // both sides. With source 0, range 1, falloff 2 and x 2, the edges are 3 and 1 and the linear
    // shape gives 0.5.
    if (x > source) {
        outer = source + range + falloff;
        inner = source + range;
    } else {
        outer = source - range - falloff;
        inner = source - range;
    }
    if (interp == 0) return linearstepShape(outer, inner, x);
    if (interp == 1) return smoothstepShape(outer, inner, x);
    return gaussstepShape(outer, inner, x);
}

inline uint64_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A zero argument, -0 included, hashes as +0.
inline uint64_t bitsOfSignless(float x) { return x == 0.0f ? 0u : bitsOf(x); }

// Uses the plain bits, so seeds 0 and -0 feed different values to the hash, unlike in hashValue
// and pickValue.
inline float seededRand(float randSlot, float seed) {
    return unitFromHash(hashCombine(hash64(bitsOf(randSlot)), bitsOf(seed)));
}

inline float chooseValue(const float* a, int n) {
    const float t = a[0];
    if (std::isnan(t)) return 0.0f;
    // a[0] selects among the n - 1 values after it. With three values, 0.5 gives 1.5 and picks the
    // second; 1 gives 3, which the clamp brings back to the last index, 2.
    const float k = clampf(static_cast<float>(n - 1) * t, 0.0f, static_cast<float>(n - 2));
    return a[static_cast<int>(k) + 1];
}

inline float wchooseValue(const float* a, int n) {
    const float t = a[0];
    if (std::isnan(t)) return 0.0f;
    // From a[1] on, the arguments are pairs of value and weight; negative weights count as 0.
    const int pairs = (n - 1) / 2;
    float total = 0.0f;
    for (int i = 0; i < pairs; ++i) total += std::max(a[2 + 2 * i], 0.0f);
    // When no weight is positive, or the total is NaN, the first value is returned.
    if (!(total > 0.0f)) return a[1];
    const float target = t * total;
    float sum = 0.0f;
    float last = a[1];
    for (int i = 0; i < pairs; ++i) {
        const float w = a[2 + 2 * i];
        if (w <= 0.0f) continue;
        sum += w;
        last = a[1 + 2 * i];
        // Weights 1, 0, 3 with t 0.5 give a target of 2: the sum reaches 1, skips the zero, then
        // reaches 4, so the third value wins. A t above 1 falls out of the loop to the last value
        // with a positive weight.
        if (target <= sum) return last;
    }
    return last;
}

inline float splineValue(const float* a, int n) {
    // A NaN t would pick no segment; like choose, it gives 0.
    if (std::isnan(a[0])) return 0.0f;
    const float s = clampf(a[0], 0.0f, 1.0f);
    // a[1] and a[n - 1] only shape the ends; the curve itself runs from a[2] to a[n - 2]. At least
    // four control points are needed, so n must be 5 or more.
    if (s == 0.0f) return a[2];
    if (s == 1.0f) return a[n - 2];
    const int segments = n - 4;
    const float x = s * static_cast<float>(segments);
    // With n 6 there are 2 segments: s 0.75 gives x 1.5, so i is 1 and f 0.5, between a[3] and
    // a[4]. The cap keeps i + 4 inside the array if the product rounds up to the segment count.
    const int i = std::min(static_cast<int>(std::floor(x)), n - 5);
    const float f = x - static_cast<float>(i);
    const float p0 = a[i + 1], p1 = a[i + 2], p2 = a[i + 3], p3 = a[i + 4];
    const float f2 = f * f, f3 = f2 * f;
    // A Catmull-Rom segment: f 0 gives p1 and f 1 gives p2, so neighbouring segments meet at the
    // control values.
    return 0.5f *
           ((((-f3 + 2.0f * f2 - f) * p0 + (3.0f * f3 - 5.0f * f2 + 2.0f) * p1) + (-3.0f * f3 + 4.0f * f2 + f) * p2) +
            (f3 - f2) * p3);
}

inline float hashValue(const float* a, int n) {
    uint64_t h = 0xEE83BFC8A6DE0083ull;
    for (int i = 0; i < n; ++i) h = hashCombine(h, bitsOfSignless(a[i]));
    return unitFromHash(h);
}

// Picks an integer from lo to hi, both included, with a[0] as the seed and optional weights from
// a[3] on. An inverted range gives lo.
inline float pickValue(const float* a, int n) {
    const int64_t lo = toInteger(a[1]), hi = toInteger(a[2]);
    const int64_t count = hi - lo + 1;
    if (count <= 0) return static_cast<float>(lo);
    const float u = unitFromHash(hashCombine(0x98034C1D6DB70AD7ull, bitsOfSignless(a[0])));
    if (n == 3) {
        const int64_t k = static_cast<int64_t>(std::floor(static_cast<float>(count) * u));
        // Multiplying in float can round up to count itself, so the index is held at hi - lo.
        return static_cast<float>(lo + std::min(hi - lo, k));
    }
    const int64_t m = n - 3;
    // Weights beyond the range are ignored, and integers beyond the weights weigh 1 each. For 1 to
    // 5 with weights 2 and 0, whole is 5; u 0.5 leaves r at 0.5 after the weights, which picks 3.
    const int64_t weighted = std::min(m, count);
    const int64_t extra = std::max<int64_t>(count - m, 0);
    float sum = 0.0f;
    for (int64_t i = 0; i < weighted; ++i) sum += std::max(a[3 + i], 0.0f);
    const float whole = sum + static_cast<float>(extra);
    if (!(whole > 0.0f)) return static_cast<float>(lo);
    float r = whole * u;
    for (int64_t i = 0; i < weighted; ++i) {
        const float w = std::max(a[3 + i], 0.0f);
        if (r < w) return static_cast<float>(lo + i);
        r -= w;
    }
    if (extra > 0) {
        const int64_t k = std::min<int64_t>(extra - 1, static_cast<int64_t>(std::floor(r)));
        return static_cast<float>(lo + m + k);
    }
    // Reached when every integer has a weight and rounding in the subtractions leaves r no smaller
    // than the last one.
    return static_cast<float>(hi);
}

inline float cycleValue(const float* a) {
    const int64_t lo = toInteger(a[1]), hi = toInteger(a[2]);
    const int64_t d = hi - lo + 1;
    // Covers inverted ranges and keeps the remainder below from dividing by zero.
    if (d <= 0) return static_cast<float>(lo);
    const int64_t r = toInteger(a[0]) % d;
    // The C++ remainder takes the sign of the dividend, so negatives count back from hi: in 1 to
    // 3, 0 gives 1, 3 wraps to 1 and -1 gives 3.
    return static_cast<float>(r >= 0 ? lo + r : hi + 1 + r);
}

constexpr float kDegreesPerRadian = 57.295776f;
constexpr float kRadiansPerDegree = 0.017453292f;

// ids 0 to 66; the caller sanitises the result.
inline float builtinNumber(int id, const float* a, int n, float randSlot) {
    switch (id) {
        case 0:
            return viaDouble(std::sin(static_cast<double>(a[0])));
        case 1:
            return viaDouble(std::cos(static_cast<double>(a[0])));
        case 2:
            return viaDouble(std::tan(static_cast<double>(a[0])));
        case 3:
            // Clamping keeps arguments that rounding pushed just past 1 from producing NaN.
            return viaDouble(std::asin(static_cast<double>(clampf(a[0], -1.0f, 1.0f))));
        case 4:
            return viaDouble(std::acos(static_cast<double>(clampf(a[0], -1.0f, 1.0f))));
        case 5:
            return viaDouble(std::atan(static_cast<double>(a[0])));
        case 6:
            return std::fabs(a[0]);
        case 7:
            return std::sqrt(std::max(a[0], 0.0f));
        case 8:
            return std::floor(a[0]);
        case 9:
            return std::ceil(a[0]);
        case 10:
            return a[0] - std::floor(a[0]);
        case 11:
            return viaDouble(std::exp(static_cast<double>(a[0])));
        case 12:
            return a[0] > 0.0f ? viaDouble(std::log(static_cast<double>(a[0]))) : 0.0f;
        case 13:
            return a[0] > 0.0f ? 1.0f : (a[0] < 0.0f ? -1.0f : 0.0f);
        case 14:
            return viaDouble(std::pow(static_cast<double>(a[0]), static_cast<double>(a[1])));
        case 15:
            return viaDouble(std::atan2(static_cast<double>(a[0]), static_cast<double>(a[1])));
        case 16:
            return a[1] < a[0] ? a[1] : a[0];
        case 17:
            return a[1] > a[0] ? a[1] : a[0];
        case 18:
            // Floored remainder, which takes the sign of the divisor: -1 by 3 gives 2, while the
            // fmod of id 44 gives -1.
            return a[1] == 0.0f ? 0.0f : a[0] - std::floor(a[0] / a[1]) * a[1];
        case 19:
            return a[1] < a[0] ? 0.0f : 1.0f;
        case 20:
            return seededRand(randSlot, a[0]);
        case 21: {
            // Sorting the bounds first lets them be given in either order.
            const float lo = std::min(a[1], a[2]), hi = std::max(a[1], a[2]);
            return clampf(a[0], lo, hi);
        }
        case 22:
        case 32:
            return (a[1] - a[0]) * a[2] + a[0];
        case 23:
            return smoothstepShape(a[0], a[1], a[2]);
        case 24:
            return gradientNoise3(Vec3f(a[0], a[1], a[2]), 28161, 1).x * 0.5f + 0.5f;
        case 25:
            return std::round(a[0]);
        case 26:
            return std::trunc(a[0]);
        case 27:
            return a[0] * kRadiansPerDegree;
        case 28:
            return a[0] * kDegreesPerRadian;
        case 29:
            return (a[1] > 0.0f && a[0] > 0.0f)
                       ? viaDouble(std::pow(static_cast<double>(a[0]), static_cast<double>(1.0f / a[1])))
                       : 0.0f;
        case 30:
            return biasShape(a[0], a[1]);
        case 31:
            // Two mirrored halves that meet at 0.5: with a[1] 0.75 and a[0] 0.25, biasShape(0.5,
            // 0.25) is 0.25 and the result 0.125.
            return a[0] < 0.5f ? 0.5f * biasShape(2.0f * a[0], 1.0f - a[1])
                               : 1.0f - 0.5f * biasShape(2.0f - 2.0f * a[0], 1.0f - a[1]);
        case 33:
            return linearstepShape(a[0], a[1], a[2]);
        case 34:
            // Maps a[1]..a[2] onto a[3]..a[4] without clamping, so inputs outside the first range
            // extrapolate.
            return a[1] == a[2] ? a[3] : (a[0] - a[1]) / (a[2] - a[1]) * (a[4] - a[3]) + a[3];
        case 35:
            return softStep(a[0], a[1], a[2], a[3], toInteger(a[4]));
        case 36:
            return viaDouble(std::sinh(static_cast<double>(a[0])));
        case 37:
            return viaDouble(std::cosh(static_cast<double>(a[0])));
        case 38:
            return viaDouble(std::tanh(static_cast<double>(a[0])));
        case 39:
            return std::asinh(a[0]);
        case 40:
            // Arguments below 1 give NaN, which is left to the caller's cleanup.
            return std::acosh(a[0]);
        case 41:
            return std::atanh(a[0]);
        case 42:
            return viaDouble(std::cbrt(static_cast<double>(a[0])));
        case 43:
            return a[0] > 0.0f ? viaDouble(std::log10(static_cast<double>(a[0]))) : 0.0f;
        case 44:
            return a[1] != 0.0f ? std::fmod(a[0], a[1]) : 0.0f;
        case 45:
            return viaDouble(std::hypot(static_cast<double>(a[0]), static_cast<double>(a[1])));
        case 46:
            return 1.0f - a[0];
        case 47:
            return viaDouble(std::cos(static_cast<double>(a[0] * kRadiansPerDegree)));
        case 48:
            return viaDouble(std::sin(static_cast<double>(a[0] * kRadiansPerDegree)));
        case 49:
            return viaDouble(std::tan(static_cast<double>(a[0] * kRadiansPerDegree)));
        case 50:
            return viaDouble(std::acos(static_cast<double>(clampf(a[0], -1.0f, 1.0f)))) * kDegreesPerRadian;
        case 51:
            return viaDouble(std::asin(static_cast<double>(clampf(a[0], -1.0f, 1.0f)))) * kDegreesPerRadian;
        case 52:
            return viaDouble(std::atan(static_cast<double>(a[0]))) * kDegreesPerRadian;
        case 53:
            return viaDouble(std::atan2(static_cast<double>(a[0]), static_cast<double>(a[1]))) * kDegreesPerRadian;
        case 54:
            // The blend factor comes first here, where ids 22 and 32 take it last.
            return (a[2] - a[1]) * a[0] + a[1];
        case 55:
            // Inverse of id 54 while the bounds differ; equal bounds turn into a step that is 1
            // from the bound on.
            if (a[1] != a[2]) return (a[0] - a[1]) / (a[2] - a[1]);
            return a[0] < a[1] ? 0.0f : 1.0f;
        case 56:
            // Swaps the arguments of biasShape compared with id 31. For a[1] from 0 to 1 the two
            // agree up to rounding, but not below 0: a[1] -1 with a[0] 0.25 gives 1 here and 0.5
            // there.
            return a[0] < 0.5f ? 0.5f * biasShape(1.0f - a[1], 2.0f * a[0])
                               : 1.0f - 0.5f * biasShape(1.0f - a[1], 2.0f - 2.0f * a[0]);
        case 57:
            return a[1] > a[0] ? 0.0f : 1.0f;
        case 58:
            // The tested value is a[0] here, while ids 23 and 33 take it last.
            return gaussstepShape(a[1], a[2], a[0]);
        case 59:
            return chooseValue(a, n);
        case 60:
            return wchooseValue(a, n);
        case 61:
            return splineValue(a, n);
        case 62:
            return hashValue(a, n);
        case 63:
            return pickValue(a, n);
        case 64:
            return cycleValue(a);
        case 65:
            // With two arguments randSlot itself is the blend factor; a third argument is a seed
            // hashed together with it, so one slot can yield several independent-looking values.
            if (n == 2) return a[0] + (a[1] - a[0]) * randSlot;
            return a[0] + (a[1] - a[0]) * seededRand(randSlot, a[2]);
        case 66:
            return octaveNoise4(Vec3f(a[0], a[1], a[2]), a[3], 28164, 1) * 0.5f + 0.5f;
        default:
            return 0.0f;
    }
}

}  // namespace detail
}  // namespace quorvane
