// Curl winds every point of a strand but the root around an axis (the smooth
// curve through the strand's own points, or its clump's mean curve) as a
// helix, wave, zigzag or coil; CurlAxes builds the clumps' axes first.

#include "kernel_curl.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

constexpr uint32_t kNoClump = 0xFFFFFFFFu;
// Floats per clump axis, in blocks of 32 samples: positions at 0, slopes at 96, frames at 192
// (nine floats each), arc lengths at 480, spaced arc lengths at 512 and stretches at 544.
// curlAxesOf writes these offsets and clumpAxisAt reads them, so both sides change together.
constexpr uint32_t kAxisRecord = 576;
constexpr uint32_t kStrandsPerThread = 4;

Vec3f weightDirection(const Look& L) { return Vec3f(floatOf(L.gFlag2[1]), floatOf(L.gFlag2[2]), floatOf(L.gFlag2[3])); }

// What every point of one strand shares.
struct CurlStrand {
    uint32_t s, begin, n;
    float strandRadius;
    float phase, vary, frequency, plane;
    uint32_t key;
};

struct CurlPlace {
    Frame frame;
    float w;
    float q;
};

// Builds the offset from axis to point: first a radius, then an angle from the spaced arc, then
// the shape across the frame. The base radius comes from gAux0 per point, a per-point field or the
// strand's shared value, in that order of precedence.
Vec3f curlOffset(const KernelArgs& a, const CurlStrand& c, uint32_t i, const CurlPlace& at) {
    const Look& L = *a.look;
    const float t = paramAt(i, c.n);
    float base;
    if (L.gFlag[3] != 0)
        base = floats(a.gAux0)[c.begin + uint64_t(i)] * L.gValue[0];
    else if (fieldPerPoint(a, 0))
        base = fieldAt(a, 0, L.gValue[0], c.s, c.begin + i);
    else
        base = c.strandRadius;
    const float spacingRandom = L.gValue2[0];
    float r = ((base * c.vary) * rampAlong(a, i, c.n)) * curlEase(at.w, t, c.frequency);
    if (at.q > 0.0f) {
        const float p = curlProfiled(L) ? rampAt2(a, t) : 1.0f;
        // The share is worked out from the radius before ramp and ease, and scales what is left
        // after them. Near the root, where the ease makes r small, the narrowing therefore stays
        // that of the full curl.
        r = r * curlStretchedShare(base * c.vary, at.q, curlLocalFrequency(c.frequency, p, at.w, spacingRandom, c.key));
    }
    const float angle = curlAngle(c.frequency, at.w, c.phase, spacingRandom, c.key);
    const uint32_t shape = L.gFlag[0];
    // Shapes 0 and 3 circle the axis using both directions of the frame. The others swing along
    // one line across it, turned from the normal by c.plane; both of those waves are 0 at angle 0
    // and peak at a quarter turn.
    if (shape == 0 || shape == 3) return at.frame.normal * (r * cosOf(angle)) + at.frame.binormal * (r * sinOf(angle));
    const Vec3f across = at.frame.normal * cosOf(c.plane) + at.frame.binormal * sinOf(c.plane);
    if (shape == 1) return across * (r * sinOf(angle));
    return across * (r * zigzagWave(angle));
}

// ---- By clump --------------------------------------------------------------

struct ClumpAxis {
    const float* f;
    Vec3f sample(uint32_t k) const { return Vec3f(f[3 * k], f[3 * k + 1], f[3 * k + 2]); }
    Vec3f slope(uint32_t k) const { return Vec3f(f[96 + 3 * k], f[97 + 3 * k], f[98 + 3 * k]); }
    Frame frame(uint32_t k) const {
        const float* g = f + 192 + 9 * k;
        Frame r;
        r.tangent = Vec3f(g[0], g[1], g[2]);
        r.normal = Vec3f(g[3], g[4], g[5]);
        r.binormal = Vec3f(g[6], g[7], g[8]);
        return r;
    }
};

// Reads a clump's stored axis at t. The segment is capped at 30 so that t = 1 lands at the end of
// the last one (k = 30, u = 1) and k + 1 stays within the 32 samples; t = 0.5 gives x = 15.5, so k
// = 15 and u = 0.5. At u = 0 the stored frame and arc are returned as they are.
CurlPlace clumpAxisAt(const KernelArgs& a, uint32_t c, float t) {
    const ClumpAxis axis{floats(a.gAux1) + uint64_t(kAxisRecord) * c};
    const float x = t * 31.0f;
    uint32_t k = 0;
    if (x > 0.0f) k = std::min(static_cast<uint32_t>(std::floor(x)), 30u);
    const float u = x - static_cast<float>(k);
    CurlPlace p;
    p.frame = axis.frame(k);
    const float arc = axis.f[480 + k];
    p.w = axis.f[512 + k];
    StretchPair pair;
    p.q = 0.0f;
    if (curlWeighed(*a.look)) {
        pair = {axis.f[544 + k], axis.f[545 + k]};
        p.q = pair.s0 + (pair.s1 - pair.s0) * u;
    }
    if (u > 0.0f) {
        const HermiteSegment seg(axis.sample(k), axis.sample(k + 1), axis.slope(k), axis.slope(k + 1));
        p.frame = reflectFrameBy(p.frame, seg.step(u), tangentOf(seg.derivative(u), p.frame.tangent));
        p.w = curlSpacedBy(*a.look, pair) ? p.w + profiledSegmentArc(a, seg, u, k, kCurlAxisSamples, pair)
                                          : arc + segmentArc(seg, u);
    }
    return p;
}

// ---- Own axis --------------------------------------------------------------

void curlOwnAxis(const KernelArgs& a, const CurlStrand& c) {
    const Look& L = *a.look;
    const Float4 root = recordAt(a, L.gTable[1] + uint64_t(c.s));
    // A zero normal leaves curlFirstFrame no direction to keep, so it falls back to any
    // perpendicular.
    const Vec3f normal = root.w != 0.0f ? Vec3f(root.x, root.y, root.z) : Vec3f(0.0f, 0.0f, 0.0f);
    AxisWalk w = ownAxisStart(a, c.begin, c.n, normal);
    const uint32_t samples = w.samples;
    const bool weighed = curlWeighed(L);
    const bool profiled = curlProfiled(L);
    float stretch[kCurlAxisSamples];
    if (weighed) {
        float hang[kCurlAxisSamples], turns[kCurlAxisSamples];
        const Vec3f down = weightDirection(L);
        // A copy takes the measuring walk, so w still stands at the root for the placing one. It
        // steps with no stretch, since the stretch is what these turns are for.
        AxisWalk v = w;
        for (uint32_t k = 0; k < samples; ++k) {
            if (k > 0) ownAxisStep(a, v, StretchPair{});
            hang[k] = std::max(0.0f, dot(v.f.tangent, down));
            turns[k] = curlTurns(c.frequency, profiled ? v.parc : v.arc, L.gValue2[0], c.key);
        }
        curlStretchOf(L, hang, turns, samples, stretch);
    }
    auto pairOf = [&](uint32_t k) { return weighed ? StretchPair{stretch[k], stretch[k + 1]} : StretchPair{}; };
    for (uint32_t i = 1; i < c.n; ++i) {
        CurlPlace at;
        // With at most 32 points the points are the samples, and point i is the end of segment i -
        // 1. Its step is worked out here once, used for the point and then handed to ownAxisShift;
        // the last point has no next segment to shift to.
        if (samples == c.n) {
            while (w.k + 1 < i) ownAxisStep(a, w, pairOf(w.k));
            const uint32_t k = i - 1;
            const StretchPair pair = pairOf(k);
            const HermiteSegment seg(w.x0, w.x1, w.d0, w.d1);
            at.frame = reflectFrame(w.x0, w.f, w.x1, tangentOf(w.d1, w.f.tangent));
            const float arc = w.arc + segmentArc(seg, 1.0f);
            const bool spaced = curlSpacedBy(L, pair);
            const float sp = spaced ? w.parc + profiledSegmentArc(a, seg, 1.0f, k, samples, pair) : w.parc;
            at.w = spaced ? sp : arc;
            if (i + 1 < c.n) ownAxisShift(a, w, at.frame, arc, sp);
        } else {
            const float x = paramAt(i, c.n) * 31.0f;
            uint32_t k = 0;
            if (x > 0.0f) k = std::min(static_cast<uint32_t>(std::floor(x)), 30u);
            while (w.k < k) ownAxisStep(a, w, pairOf(w.k));
            const AxisPlace p = axisWalkAt(a, w, x - static_cast<float>(k), pairOf(k));
            at.frame = p.frame;
            at.w = p.spaced;
        }
        at.q = 0.0f;
        if (weighed) {
            // The stretch is read linearly between samples; the cap at samples - 2 keeps k + 1 in
            // range at the tip.
            const float x = paramAt(i, c.n) * static_cast<float>(samples - 1);
            uint32_t k = 0;
            if (x > 0.0f) k = std::min(static_cast<uint32_t>(std::floor(x)), samples - 2);
            at.q = stretch[k] + (stretch[k + 1] - stretch[k]) * (x - static_cast<float>(k));
        }
        storePoint(a, c.begin + i, loadPoint(a, c.begin + i) + curlOffset(a, c, i, at));
    }
}

// Gathers the four random values of a strand's curl and sends it to its clump's axis or its own.
// Strands of one clump take them from the clump's record, so they share phase, size variation,
// frequency, wave plane and spacing noise and wind together. The root is stored as loaded.
void curlStrand(const KernelArgs& a, uint32_t s) {
    const Look& L = *a.look;
    if (s >= L.gStrandCount) return;
    CurlStrand c;
    c.s = s;
    c.begin = strandBegin(a, s);
    c.n = strandCountOf(a, s);
    if (c.n == 0) return;
    storePoint(a, c.begin, loadPoint(a, c.begin));
    if (c.n == 1) return;
    c.strandRadius = fieldPerPoint(a, 0) ? 0.0f : fieldAt(a, 0, L.gValue[0], s, 0);
    const uint32_t clump = L.gFlag[2] != 0 ? a.gAux0.words[s] : kNoClump;
    Float4 u;
    if (clump != kNoClump) {
        const float* r = floats(a.gAux2) + 8 * uint64_t(clump) + 4;
        u = {r[0], r[1], r[2], r[3]};
    } else {
        u = strandData(a, s);
    }
    const float randomness = L.gValue[2];
    c.phase = saturated(kCurlTwoPi * saturated(L.gValue[3] + floatOf(L.gFlag[1]) * u.x));
    c.vary = 1.0f + randomness * (-1.0f + 2.0f * u.y);
    // Half the randomness that the radius gets: at randomness 0.5, a random value from 0 to 1
    // spans factors of 0.5 to 1.5 there and 0.75 to 1.25 here. curlAxesOf repeats this formula and
    // the key below for a clump; if they differed, its stretch would be measured from other turns
    // than those drawn here.
    c.frequency = saturated(L.gValue[1] * (1.0f + (0.5f * randomness) * (-1.0f + 2.0f * u.z)));
    c.plane = kCurlTwoPi * u.w;
    c.key = curlSpacingKey(u.x, u.y, u.z, u.w);
    if (clump != kNoClump) {
        for (uint32_t i = 1; i < c.n; ++i) {
            const CurlPlace at = clumpAxisAt(a, clump, paramAt(i, c.n));
            storePoint(a, c.begin + i, loadPoint(a, c.begin + i) + curlOffset(a, c, i, at));
        }
        return;
    }
    curlOwnAxis(a, c);
}

void curlThread(const KernelArgs& a, const ThreadId& id) {
    const uint64_t t = threadIndex(*a.look, id, 64);
    // Thread 5 takes strands 20 to 23. The product is 64-bit so that it cannot wrap back into
    // valid strands.
    const uint64_t first = t * kStrandsPerThread;
    for (uint32_t k = 0; k < kStrandsPerThread; ++k) {
        const uint64_t s = first + k;
        if (s >= a.look->gStrandCount) return;
        curlStrand(a, static_cast<uint32_t>(s));
    }
}

// ---- Clump axes ------------------------------------------------------------

void curlAxesOf(const KernelArgs& a, uint32_t c) {
    const Look& L = *a.look;
    const uint32_t K = L.gFlag[0];
    const uint32_t* lists = a.gAux0.words;
    const uint32_t from = lists[c], to = lists[c + 1];
    float* out = outFloats(a.gOut) + uint64_t(kAxisRecord) * c;
    Vec3f samples[kCurlAxisSamples], slopes[kCurlAxisSamples];
    const float members = static_cast<float>(to - from);
    for (uint32_t k = 0; k < kCurlAxisSamples; ++k) {
        // The same fraction t on each strand, so that strands of unlike point counts average at
        // matching places.
        const float t = static_cast<float>(k) / 31.0f;
        Vec3f sum(0.0f, 0.0f, 0.0f);
        for (uint32_t m = from; m < to; ++m) {
            const uint32_t s = lists[K + 1 + uint64_t(m)];
            const uint32_t n = strandCountOf(a, s);
            if (n >= 1) sum = sum + curvePointAt(a, strandBegin(a, s), n, t);
        }
        samples[k] = Vec3f(sum.x / members, sum.y / members, sum.z / members);
    }
    for (uint32_t k = 0; k < kCurlAxisSamples; ++k) {
        if (k == 0)
            slopes[k] = slopeOf3(samples[0], samples[1], samples[2], 0);
        else if (k == kCurlAxisSamples - 1)
            slopes[k] = slopeOf3(samples[29], samples[30], samples[31], 2);
        else
            slopes[k] = slopeOf3(samples[k - 1], samples[k], samples[k + 1], 1);
    }
    for (uint32_t k = 0; k < kCurlAxisSamples; ++k) {
        float* p = out + 3 * k;
        p[0] = samples[k].x, p[1] = samples[k].y, p[2] = samples[k].z;
        float* d = out + 96 + 3 * k;
        d[0] = slopes[k].x, d[1] = slopes[k].y, d[2] = slopes[k].z;
    }
    const float* record = floats(a.gAux1) + 8 * uint64_t(c);
    const Vec3f normal(record[0], record[1], record[2]);
    const float randomness = L.gValue[2];
    const float frequency = saturated(L.gValue[1] * (1.0f + (0.5f * randomness) * (-1.0f + 2.0f * record[6])));
    const uint32_t key = curlSpacingKey(record[4], record[5], record[6], record[7]);
    const Vec3f t0 = tangentOf(slopes[0], Vec3f(0.0f, 0.0f, 1.0f));
    Frame f = curlFirstFrame(normal, t0, tangentOf(samples[1] - samples[0], t0));
    const bool profiled = curlProfiled(L);
    const bool weighed = curlWeighed(L);
    const Vec3f down = weightDirection(L);
    float arc = 0.0f, parc = 0.0f;
    float hang[kCurlAxisSamples], turns[kCurlAxisSamples];
    for (uint32_t j = 0; j < kCurlAxisSamples; ++j) {
        if (j > 0) {
            const HermiteSegment seg(samples[j - 1], samples[j], slopes[j - 1], slopes[j]);
            arc = arc + segmentArc(seg, 1.0f);
            if (profiled) parc = parc + profiledSegmentArc(a, seg, 1.0f, j - 1, kCurlAxisSamples, StretchPair{});
            f = reflectFrame(samples[j - 1], f, samples[j], tangentOf(slopes[j], f.tangent));
        }
        float* g = out + 192 + 9 * j;
        const Vec3f cols[3] = {f.tangent, f.normal, f.binormal};
        for (int r = 0; r < 3; ++r) g[3 * r] = cols[r].x, g[3 * r + 1] = cols[r].y, g[3 * r + 2] = cols[r].z;
        out[480 + j] = arc;
        // A first value, which the second loop replaces under weight. Without weight it is final
        // and the stretch block is not written; clumpAxisAt reads that block only when curlWeighed
        // holds.
        out[512 + j] = profiled ? parc : arc;
        if (weighed) {
            hang[j] = std::max(0.0f, dot(f.tangent, down));
            turns[j] = curlTurns(frequency, profiled ? parc : arc, L.gValue2[0], key);
        }
    }
    if (!weighed) return;
    float stretch[kCurlAxisSamples];
    curlStretchOf(L, hang, turns, kCurlAxisSamples, stretch);
    // The spaced arc lengths again, with the profile and the stretch together.
    parc = 0.0f;
    out[512] = 0.0f;
    out[544] = stretch[0];
    // The stretch came from the turns before stretching and is not worked out again from these new
    // arcs, so one more pass is enough.
    for (uint32_t j = 1; j < kCurlAxisSamples; ++j) {
        const HermiteSegment seg(samples[j - 1], samples[j], slopes[j - 1], slopes[j]);
        parc =
            parc + profiledSegmentArc(a, seg, 1.0f, j - 1, kCurlAxisSamples, StretchPair{stretch[j - 1], stretch[j]});
        out[512 + j] = parc;
        out[544 + j] = stretch[j];
    }
}

// Lanes 0 and 32 of a group each build one clump's axis; the others idle.
void curlAxesThread(const KernelArgs& a, const ThreadId& id) {
    const uint32_t lane = id.local.x;
    if (lane != 0 && lane != 32) return;
    const uint64_t group = threadIndex(*a.look, id, 64) / 64;
    // Two clumps per group: group 3 builds clumps 6 and 7.
    const uint64_t c = 2 * group + (lane == 32 ? 1 : 0);
    if (c >= a.look->gFlag[0]) return;
    curlAxesOf(a, static_cast<uint32_t>(c));
}

}  // namespace

void curlRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, curlThread>(args, range); }

void curlAxesRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, curlAxesThread>(args, range); }

}  // namespace quorvane::gpu::kernel
