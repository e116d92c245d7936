/*
 * Evaluates a curl's axis and the numbers that shape the curl about it. For a strand's own axis,
 * ownAxisStart sets up a window of samples, ownAxisStep moves it one segment on, and axisWalkAt
 * reads places inside the segment without moving it, so points must be visited from root to tip.
 * Clump axes are built from the same segments, arcs and reflections. Under weight the arcs are
 * needed twice: curlTurns counts turns along them, curlStretchOf turns the counts into stretches,
 * and profiledSegmentArc then sums the arcs again with those stretches for curlAngle.
 */
#pragma once

// What the Curl and CurlAxes kernels share: the smooth curve through a
// polyline (cubic Hermite segments with weighted-secant slopes), an axis of
// at most 32 samples walked segment by segment with a rotation-minimising
// frame, arc lengths by two-point Gauss quadrature, the spaced arc length a
// curl's phase follows, and the scalar functions that shape a curl: spacing
// noise, turns and angle, stretch under weight, the root ease and the zigzag.

#include "kernel_helpers.h"
#include "kernel_model.h"

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {

// The clump record's offsets and the 31 segments in kernel_curl.cpp are written out for this
// count, so it cannot change alone.
inline constexpr uint32_t kCurlAxisSamples = 32;
inline constexpr float kCurlTwoPi = 6.2831855f;
// The Gauss-Legendre nodes of two points on [0, 1].
inline constexpr float kGaussLow = 0.21132487f;
inline constexpr float kGaussHigh = 0.78867513f;

// ---- The smooth curve ------------------------------------------------------

struct Secant {
    Vec3f dir;  // zero for coincident points
    float h;
};

inline Secant secantOf(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = b - a;
    const float h = len3(d);
    if (h == 0.0f) return {Vec3f(0.0f, 0.0f, 0.0f), 0.0f};
    return {Vec3f(d.x / h, d.y / h, d.z / h), h};
}

// which: 0 the first sample, 1 an inner one, 2 the last.
inline Vec3f slopeFrom(const Secant& s0, const Secant& s1, int which) {
    const float w = s0.h + s1.h;
    if (which == 1) {
        if (w == 0.0f) return Vec3f(0.0f, 0.0f, 0.0f);
        return (s0.dir * s1.h + s1.dir * s0.h) * (1.0f / w);
    }
    if (which == 0) {
        if (w == 0.0f) return s0.dir;
        return s0.dir + (s0.dir - s1.dir) * (s0.h / w);
    }
    if (w == 0.0f) return s1.dir;
    return s1.dir + (s1.dir - s0.dir) * (s1.h / w);
}

inline Vec3f slopeOf3(const Vec3f& a, const Vec3f& b, const Vec3f& c, int which) {
    return slopeFrom(secantOf(a, b), secantOf(b, c), which);
}

// The slope at point i of a strand of n >= 2 points.
inline Vec3f strandSlope(const KernelArgs& a, uint32_t begin, uint32_t n, uint32_t i) {
    auto p = [&](uint32_t k) { return loadPoint(a, begin + uint64_t(k)); };
    if (n == 2) return secantOf(p(0), p(1)).dir;
    if (i == 0) return slopeOf3(p(0), p(1), p(2), 0);
    if (i == n - 1) return slopeOf3(p(n - 3), p(n - 2), p(n - 1), 2);
    return slopeOf3(p(i - 1), p(i), p(i + 1), 1);
}

inline Vec3f hermiteStep(const Vec3f& p0, const Vec3f& p1, const Vec3f& d0, const Vec3f& d1, float h, float u) {
    const float u2 = u * u;
    return ((p1 - p0) * (u2 * (3.0f - 2.0f * u)) + (d0 * h) * ((u * (1.0f - u)) * (1.0f - u))) +
           (d1 * h) * (u2 * (u - 1.0f));
}

inline Vec3f hermiteAt(const Vec3f& p0, const Vec3f& p1, const Vec3f& d0, const Vec3f& d1, float h, float u) {
    const float u2 = u * u;
    return ((p0 + (p1 - p0) * (u2 * (3.0f - 2.0f * u))) + (d0 * h) * ((u * (1.0f - u)) * (1.0f - u))) +
           (d1 * h) * (u2 * (u - 1.0f));
}

inline Vec3f hermiteDerivative(const Vec3f& p0, const Vec3f& p1, const Vec3f& d0, const Vec3f& d1, float h, float u) {
    return ((p1 - p0) * ((6.0f * u) * (1.0f - u)) + (d0 * h) * ((1.0f - u) * (1.0f - 3.0f * u))) +
           (d1 * h) * (u * (3.0f * u - 2.0f));
}

inline float hermiteSpeed(const Vec3f& dd, const Vec3f& a, const Vec3f& b, float v) {
    return len3((dd * ((6.0f * v) * (1.0f - v)) + a * ((1.0f - v) * (1.0f - 3.0f * v))) + b * (v * (3.0f * v - 2.0f)));
}

// The point at parameter t (uniform in the point index) of the smooth curve
// through a strand's points.
inline Vec3f curvePointAt(const KernelArgs& a, uint32_t begin, uint32_t n, float t) {
    if (n == 1) return loadPoint(a, begin);
    const float x = t * static_cast<float>(n - 1);
    uint32_t i = 0;
    if (x > 0.0f) i = std::min(static_cast<uint32_t>(std::min(std::floor(x), 4294967040.0f)), n - 2);
    const float u = x - static_cast<float>(i);
    const Vec3f p0 = loadPoint(a, begin + uint64_t(i));
    if (u == 0.0f) return p0;
    const Vec3f p1 = loadPoint(a, begin + uint64_t(i) + 1);
    return hermiteAt(p0, p1, strandSlope(a, begin, n, i), strandSlope(a, begin, n, i + 1), len3(p1 - p0), u);
}

// One segment of an axis, with the chord and the scaled slopes at hand.
struct HermiteSegment {
    Vec3f p0, p1, d0, d1;
    // Must stay declared before a and b: members initialise in declaration order, and both are
    // scaled by h.
    float h;
    Vec3f dd, a, b;

    HermiteSegment(const Vec3f& x0, const Vec3f& x1, const Vec3f& s0, const Vec3f& s1)
        : p0(x0), p1(x1), d0(s0), d1(s1), h(len3(x1 - x0)), dd(x1 - x0), a(s0 * h), b(s1 * h) {}

    float speed(float v) const { return hermiteSpeed(dd, a, b, v); }
    Vec3f step(float u) const { return hermiteStep(p0, p1, d0, d1, h, u); }
    Vec3f derivative(float u) const { return hermiteDerivative(p0, p1, d0, d1, h, u); }
};

inline float segmentArc(const HermiteSegment& s, float u) {
    return (0.5f * u) * (s.speed(u * kGaussLow) + s.speed(u * kGaussHigh));
}

// ---- Spaced arc length -----------------------------------------------------

// The stretch at a segment's two ends; (0, 0) for none.
struct StretchPair {
    float s0 = 0.0f, s1 = 0.0f;
};

inline bool curlProfiled(const Look& look) { return look.gFlag2[0] != 0; }
inline bool curlWeighed(const Look& look) { return look.gValue2[1] > 0.0f; }
// Without a profile or a stretch the weight is the plain speed, so callers can use the plain arc
// and skip the costlier sum. s0 > 0 alone marks a stretch as present.
inline bool curlSpacedBy(const Look& look, const StretchPair& pair) { return curlProfiled(look) || pair.s0 > 0.0f; }

// The arc from 0 to u along segment k of an axis of `samples` samples,
// slowed by the frequency profile and divided by the stretch.
inline float profiledSegmentArc(const KernelArgs& a, const HermiteSegment& s, float u, uint32_t k, uint32_t samples,
                                const StretchPair& pair) {
    const bool profiled = curlProfiled(*a.look);
    const RampDesc ramp = rampDesc(a.look->gRamp2);
    const float span = static_cast<float>(samples - 1);
    const float start = static_cast<float>(k);
    auto weight = [&](float v) {
        float w = s.speed(v);
        if (profiled) w = w * std::max(0.0f, rampAtOf(a, ramp, (start + v) / span));
        if (pair.s0 > 0.0f) w = w / (pair.s0 + (pair.s1 - pair.s0) * v);
        return w;
    };
    auto piece = [&](float lo, float hi) {
        return (0.5f * (hi - lo)) * (weight(lo + (hi - lo) * kGaussLow) + weight(lo + (hi - lo) * kGaussHigh));
    };
    float sum = 0.0f;
    float lo = 0.0f;
    if (profiled)
        for (uint32_t key = 0; key < ramp.count; ++key) {
            const float at = rampKeyOf(a, ramp, 0, key) * span - start;
            if (lo < at && at < u) {
                sum = sum + piece(lo, at);
                lo = at;
            }
        }
    return sum + piece(lo, u);
}

inline Vec3f tangentOf(const Vec3f& d, const Vec3f& previous) {
    const float l = len3(d);
    if (l == 0.0f) return previous;
    return d * (1.0f / l);
}

// ---- Frames ----------------------------------------------------------------

// Double reflection: carries a frame across a step to the new tangent.
inline Frame reflectFrameBy(const Frame& f, const Vec3f& step, const Vec3f& t1) {
    const float c1 = dot(step, step);
    if (c1 < 1e-12f) return f;
    const Vec3f rL = f.normal - step * ((2.0f / c1) * dot(step, f.normal));
    const Vec3f tL = f.tangent - step * ((2.0f / c1) * dot(step, f.tangent));
    const Vec3f e = t1 - tL;
    const float c2 = dot(e, e);
    const Vec3f r = c2 < 1e-12f ? rL : rL - e * ((2.0f / c2) * dot(e, rL));
    const Vec3f square = r - t1 * dot(r, t1);
    const float l = len3(square);
    Frame out;
    out.tangent = t1;
    out.normal = l == 0.0f ? anyPerpendicular(t1) : square * (1.0f / l);
    out.binormal = cross(t1, out.normal);
    return out;
}

inline Frame reflectFrame(const Vec3f& x0, const Frame& f, const Vec3f& x1, const Vec3f& t1) {
    return reflectFrameBy(f, x1 - x0, t1);
}

// The first frame: phase 0 along the scalp normal, made square to the strand.
inline Frame curlFirstFrame(const Vec3f& normal, const Vec3f& t0, const Vec3f& leave) {
    Vec3f n = anyPerpendicular(t0);
    const Vec3f across = normal - leave * dot(normal, leave);
    if (dot(across, across) > 1e-8f) {
        const Vec3f seed = across * (1.0f / len3(across));
        const Vec3f square = seed - t0 * dot(seed, t0);
        if (dot(square, square) > 1e-8f) n = square * (1.0f / len3(square));
    }
    Frame f;
    f.tangent = t0;
    f.normal = n;
    f.binormal = cross(t0, n);
    return f;
}

// ---- Walking a strand's own axis -------------------------------------------

struct AxisWalk {
    uint32_t k = 0;
    uint32_t samples = 0;
    uint32_t begin = 0, n = 0;
    Vec3f xm, x0, x1, x2;
    Vec3f d0, d1;
    Frame f;
    float arc = 0.0f;
    float parc = 0.0f;
};

inline Vec3f ownAxisSample(const KernelArgs& a, uint32_t begin, uint32_t n, uint32_t samples, uint32_t k) {
    if (samples == n) return loadPoint(a, begin + uint64_t(k));
    return curvePointAt(a, begin, n, static_cast<float>(k) / static_cast<float>(samples - 1));
}

inline Vec3f walkSlope(const AxisWalk& w, uint32_t j) {
    if (w.samples == 2) return secantOf(w.x0, w.x1).dir;
    if (j == 0) return slopeOf3(w.x0, w.x1, w.x2, 0);
    if (j + 1 == w.samples) return slopeOf3(w.xm, w.x0, w.x1, 2);
    return slopeOf3(w.x0, w.x1, w.x2, 1);
}

// Needs n >= 2, as it reads samples 0 and 1 at once. xm starts as a copy of x0 and is not read
// until the first shift has set it.
inline AxisWalk ownAxisStart(const KernelArgs& a, uint32_t begin, uint32_t n, const Vec3f& normal) {
    AxisWalk w;
    w.begin = begin;
    w.n = n;
    w.samples = std::min(n, kCurlAxisSamples);
    w.x0 = ownAxisSample(a, begin, n, w.samples, 0);
    w.x1 = ownAxisSample(a, begin, n, w.samples, 1);
    w.x2 = w.samples > 2 ? ownAxisSample(a, begin, n, w.samples, 2) : w.x1;
    w.xm = w.x0;
    w.d0 = w.samples == 2 ? secantOf(w.x0, w.x1).dir : slopeOf3(w.x0, w.x1, w.x2, 0);
    w.d1 = walkSlope(w, 1);
    const Vec3f t0 = tangentOf(w.d0, Vec3f(0.0f, 0.0f, 1.0f));
    // The leave direction reads the curve at 1/31 whatever the sample count.
    const Vec3f leave = tangentOf(curvePointAt(a, begin, n, 1.0f / 31.0f) - w.x0, t0);
    w.f = curlFirstFrame(normal, t0, leave);
    return w;
}

// The order matters: each sample moves on before its slot is overwritten, k rises before it picks
// the sample to load, and walkSlope comes last because it reads the moved window. Near the tip x2
// is left as it was.
inline void ownAxisShift(const KernelArgs& a, AxisWalk& w, const Frame& f, float arc, float parc) {
    w.arc = arc;
    w.parc = parc;
    w.f = f;
    w.k = w.k + 1;
    w.xm = w.x0;
    w.x0 = w.x1;
    w.x1 = w.x2;
    if (w.k + 2 < w.samples) w.x2 = ownAxisSample(a, w.begin, w.n, w.samples, w.k + 2);
    w.d0 = w.d1;
    w.d1 = walkSlope(w, w.k + 1);
}

inline void ownAxisStep(const KernelArgs& a, AxisWalk& w, const StretchPair& pair) {
    const HermiteSegment seg(w.x0, w.x1, w.d0, w.d1);
    const float arc = w.arc + segmentArc(seg, 1.0f);
    const float parc =
        curlSpacedBy(*a.look, pair) ? w.parc + profiledSegmentArc(a, seg, 1.0f, w.k, w.samples, pair) : w.parc;
    const Frame f = reflectFrame(w.x0, w.f, w.x1, tangentOf(w.d1, w.f.tangent));
    ownAxisShift(a, w, f, arc, parc);
}

struct AxisPlace {
    Frame frame;
    float arc;
    float spaced;
};

inline AxisPlace axisWalkAt(const KernelArgs& a, const AxisWalk& w, float u, const StretchPair& pair) {
    const bool spaced = curlSpacedBy(*a.look, pair);
    if (!(u > 0.0f)) return {w.f, w.arc, spaced ? w.parc : w.arc};
    const HermiteSegment seg(w.x0, w.x1, w.d0, w.d1);
    AxisPlace p;
    p.frame = reflectFrameBy(w.f, seg.step(u), tangentOf(seg.derivative(u), w.f.tangent));
    p.arc = w.arc + segmentArc(seg, u);
    p.spaced = spaced ? w.parc + profiledSegmentArc(a, seg, u, w.k, w.samples, pair) : p.arc;
    return p;
}

// ---- Spacing, turns, stretch and ease --------------------------------------

inline uint32_t curlHash(uint32_t x) {
    x = x ^ (x >> 16);
    x = x * 0x7feb352du;
    x = x ^ (x >> 15);
    x = x * 0x846ca68bu;
    x = x ^ (x >> 16);
    return x;
}

inline constexpr uint32_t kCurlKeySalt = 96125413u;  // 0x05bac1e5
inline constexpr uint32_t kCurlOctaveA = 2654435769u;
inline constexpr uint32_t kCurlOctaveB = 2246822507u;

inline uint32_t curlSpacingKey(float u0, float u1, float u2, float u3) {
    return curlHash(bitsOf(u0) ^ curlHash(bitsOf(u1) ^ curlHash(bitsOf(u2) ^ curlHash(bitsOf(u3) ^ kCurlKeySalt))));
}

// The top 24 bits fit a float exactly; divided by 2^23 and less 1 they span -1 up to just under 1.
inline float curlSpacingLattice(uint32_t key, uint32_t i) {
    return static_cast<float>(curlHash(key ^ curlHash(i)) >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

// The low 32 bits of a whole float's 64-bit integer; 0 for one no 64-bit
// integer holds, which a cast would leave undefined.
inline uint32_t curlLowWord(float c) {
    if (!(c > -9.2e18f && c < 9.2e18f)) return 0u;
    return static_cast<uint32_t>(static_cast<int64_t>(c));
}

// The slope of curlSpacingIntegral: its fade has slope 30 q^2, and 30 * 0.26666668 = 8. As q is at
// most 1/4 and lattice values differ by at most 2, the result stays within -1 to 1. Below zero, i
// + 1 wraps from 0xFFFFFFFF to 0, so the cells join across 0.
inline float curlSpacingValue(uint32_t key, float x) {
    const float c = std::floor(x);
    const uint32_t i = curlLowWord(c);
    const float u = x - c;
    const float q = u * (1.0f - u);
    return ((8.0f * (curlSpacingLattice(key, i + 1) - curlSpacingLattice(key, i))) * q) * q;
}

// The lattice value at 0 is taken off so that x = 0 gives 0 and the noise adds no turns at the
// root.
inline float curlSpacingIntegral(uint32_t key, float x) {
    const float c = std::floor(x);
    const uint32_t i = curlLowWord(c);
    const float u = x - c;
    const float fade = ((u * u) * u) * (u * (6.0f * u - 15.0f) + 10.0f);
    const float li = curlSpacingLattice(key, i);
    return 0.26666668f * ((li + (curlSpacingLattice(key, i + 1) - li) * fade) - curlSpacingLattice(key, 0));
}

inline float curlSpacingRate(uint32_t key, float T) {
    return 0.6f * curlSpacingValue(key ^ kCurlOctaveA, T / 2.0f) +
           0.4f * curlSpacingValue(key ^ kCurlOctaveB, T / 1.25f);
}

// The integral of curlSpacingRate, so its factors are the rate's times the cell widths: 0.6 * 2 =
// 1.2 and 0.4 * 1.25 = 0.5. Change one and the other must follow.
inline float curlSpacingTurns(uint32_t key, float T) {
    return 1.2f * curlSpacingIntegral(key ^ kCurlOctaveA, T / 2.0f) +
           0.5f * curlSpacingIntegral(key ^ kCurlOctaveB, T / 1.25f);
}

// The spacing noise's extra turns, signed as the frequency.
inline float curlExtraTurns(float frequency, float w, float spacingRandom, uint32_t key) {
    const float extra = spacingRandom * curlSpacingTurns(key, saturated(std::fabs(frequency) * w));
    return frequency < 0.0f ? -extra : extra;
}

inline float curlTurns(float frequency, float w, float spacingRandom, uint32_t key) {
    const float turns = saturated(frequency * w);
    if (!(spacingRandom > 0.0f)) return turns;
    return saturated(turns + curlExtraTurns(frequency, w, spacingRandom, key));
}

inline float curlAngle(float frequency, float w, float phase, float spacingRandom, uint32_t key) {
    const float angle = saturated(saturated(saturated(kCurlTwoPi * frequency) * w) + phase);
    if (!(spacingRandom > 0.0f)) return angle;
    return saturated(angle + kCurlTwoPi * curlExtraTurns(frequency, w, spacingRandom, key));
}

inline float curlLocalFrequency(float frequency, float profileValue, float w, float spacingRandom, uint32_t key) {
    const float rate = spacingRandom > 0.0f ? curlSpacingRate(key, saturated(std::fabs(frequency) * w)) : 0.0f;
    return saturated(saturated(frequency * std::max(profileValue, 0.0f)) * (1.0f + spacingRandom * rate));
}

// hang and turns of `samples` samples in; the stretch per sample out. hang is
// smoothed in place.
inline void curlStretchOf(const Look& look, float* hang, const float* turns, uint32_t samples, float* stretch) {
    for (int pass = 0; pass < 2; ++pass) {
        float old[kCurlAxisSamples];
        std::copy(hang, hang + samples, old);
        for (uint32_t k = 0; k < samples; ++k) {
            const float before = old[k == 0 ? 0 : k - 1];
            const float after = old[std::min(k + 1, samples - 1)];
            hang[k] = 0.25f * ((before + 2.0f * old[k]) + after);
        }
    }
    for (uint32_t k = 0; k < samples; ++k)
        stretch[k] =
            1.0f + saturated((look.gValue2[1] * hang[k]) * saturated(std::fabs(turns[samples - 1] - turns[k])));
}

// Each stretched turn keeps its length, so it narrows.
inline float curlStretchedShare(float r, float q, float f) {
    // A turn's length per axis unit is sqrt(1 + turn^2). Drawn out q times, it keeps that length
    // when the radius shrinks to sqrt(1 - (q^2 - 1) / turn^2): turn 2 and q 1.5 give sqrt(0.6875),
    // about 0.83. Below u = 0.25 a cubic takes over, meeting the square root at 0.5 with the same
    // slope and easing to 0, where the square root would drop steeply.
    if (!(q > 1.0f) || r == 0.0f) return 1.0f;
    const float turn = saturated(saturated(kCurlTwoPi * f) * r);
    if (turn == 0.0f) return 0.0f;
    const float u = 1.0f - (saturated(q * q) - 1.0f) / saturated(turn * turn);
    if (u >= 0.25f) return std::sqrt(u);
    if (u <= 0.0f) return 0.0f;
    const float x = 4.0f * u;
    return (x * x) * (1.25f - 0.75f * x);
}

// Reaches 1 after a quarter turn or a quarter of the strand, whichever comes first, so a slow curl
// still opens up. The smoothstep starts flat, so the strand leaves its root without a kink.
inline float curlEase(float w, float t, float frequency) {
    const float e = std::min(1.0f, std::max(saturated(saturated(4.0f * std::fabs(frequency)) * w), 4.0f * t));
    return (e * e) * (3.0f - 2.0f * e);
}

// 0.15915494 is 1 / (2 pi), and the added 0.25 lines the zigzag up with a sine: angle 0 gives 0, a
// quarter turn 1, three quarters -1.
inline float zigzagWave(float angle) {
    const float v = angle * 0.15915494f + 0.25f;
    return 1.0f - 4.0f * std::fabs((v - std::floor(v)) - 0.5f);
}

}  // namespace quorvane::gpu::kernel
