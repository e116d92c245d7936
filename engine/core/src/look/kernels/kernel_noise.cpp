// Noise and NoisePoints displace points by smooth or kinky fractal noise, in
// the strand's own noise space or in the world; Flyaway makes strays of a
// share of the strands. The root never moves.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernel_noise.h"
#include "kernels.h"

#include <quorvane/expr/noise.h>

namespace quorvane::gpu::kernel {
namespace {

Vec3f offsetOf(const Float4& d) { return Vec3f(d.x, d.y, d.z); }

// A strand takes part when its draw, the w of its record, lies below the fraction: at 0.55 a draw
// of 0.5 moves and one of 0.55 does not. From a fraction of 1 up the draw is not looked at. The
// callers read an exact 0 as "store the point as it came".
float noiseAmplitude(const KernelArgs& a, uint32_t s, uint32_t i, uint32_t n, uint32_t p) {
    const Look& L = *a.look;
    const float fraction = fieldAt(a, 1, L.gValue[2], s, 0);
    if (fraction < 1.0f && strandData(a, s).w >= fraction) return 0.0f;
    const float amplitude = fieldAt(a, 0, L.gValue[0], s, fieldPerPoint(a, 0) ? p : 0);
    return amplitude * rampAlong(a, i, n);
}

bool worldSpace(const Look& L) { return L.gFlag[1] == 1; }
bool kinky(const Look& L) { return L.gFlag[2] == 1; }

// The smooth noise's octave spacing: lattice cells per strand segment.
float noiseSpacing(const KernelArgs& a, uint32_t begin, uint32_t n) {
    const Look& L = *a.look;
    const float segments = static_cast<float>(n - 1);
    // Example: a strand 2 long with gValue[1] at 4 and five points has 2 * 4 / 4 = 2 cells per
    // segment; in strand space the length drops out and it is 1. Needs n of 2 or more, or the
    // division is by zero, so callers deal with roots and single points first.
    if (worldSpace(L)) return strandLength(a, begin, n) * L.gValue[1] / segments;
    return L.gValue[1] / segments;
}

Vec3f noiseAt(const KernelArgs& a, uint32_t s, uint32_t i, uint32_t n, uint32_t p, const Vec3f& v, float spacing) {
    const Look& L = *a.look;
    const float amp = noiseAmplitude(a, s, i, n, p);
    // Returning v itself keeps its bits; adding a zero displacement could still turn -0 into +0.
    if (amp == 0.0f) return v;
    const float t = paramAt(i, n);
    const Vec3f offset = offsetOf(strandData(a, s));
    // The space flag is not asked here. noiseThread sends kinky world noise to noiseKinkyWorld, so
    // that pair arrives only from noisePointsThread and gets the strand-space kink, without the
    // arc length from the root.
    if (kinky(L)) return v + kinkAt(L, offset, t * L.gValue[1]) * amp;
    const Vec3f q = worldSpace(L) ? saturated(v * L.gValue[1]) : offset + Vec3f(0.0f, 0.0f, t * L.gValue[1]);
    return v + vectorNoise(L, q, spacing) * amp;
}

// Knots sit at whole values of arc length times gValue[1], all hung on the scaled root position.
// With gValue[1] at 1.7, a point 1.0 along the strand lies 0.7 of the way from knot 1 to knot 2.
void noiseKinkyWorld(const KernelArgs& a, uint32_t s, uint32_t begin, uint32_t n) {
    const Look& L = *a.look;
    const Vec3f base = saturated(loadPoint(a, begin) * L.gValue[1]);
    float arc = 0.0f;
    Vec3f previous = loadPoint(a, begin);
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f v = loadPoint(a, begin + i);
        arc = arc + len3(v - previous);
        const float amp = noiseAmplitude(a, s, i, n, begin + i);
        storePoint(a, begin + i, amp == 0.0f ? v : v + kinkAt(L, base, saturated(arc * L.gValue[1])) * amp);
        // The loaded point, not the displaced one, so the arc measures the strand before the
        // noise.
        previous = v;
    }
}

// Strand-space smooth noise moves along z only with the same octave weights
// at every point, so the cached sampler serves the whole strand.
void noiseSmoothStrand(const KernelArgs& a, uint32_t s, uint32_t begin, uint32_t n) {
    const Look& L = *a.look;
    const int octaves = static_cast<int>(octaveCount(L));
    float weights[kMaxOctaves];
    // Spacing depends on the strand alone, so the weights are worked out once and not for each
    // point as vectorNoise does.
    octaveWeights(noiseSpacing(a, begin, n), octaves, weights);
    uint64_t seeds[kMaxOctaves];
    for (int o = 0; o < octaves; ++o) seeds[o] = octaveSeed(L, static_cast<uint32_t>(o));
    VectorNoiseSampler sampler(seeds, octaves, weights);
    const Vec3f offset = offsetOf(strandData(a, s));
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f v = loadPoint(a, begin + i);
        const float amp = noiseAmplitude(a, s, i, n, begin + i);
        if (amp == 0.0f) {
            storePoint(a, begin + i, v);
            continue;
        }
        const float t = paramAt(i, n);
        storePoint(a, begin + i, v + sampler.sample(offset + Vec3f(0.0f, 0.0f, t * L.gValue[1])) * amp);
    }
}

void noiseThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    // The root is stored before the paths split, because their loops all start at point 1.
    storePoint(a, begin, loadPoint(a, begin));
    if (n < 2) return;
    if (worldSpace(L) && kinky(L)) return noiseKinkyWorld(a, s, begin, n);
    if (!worldSpace(L) && !kinky(L)) return noiseSmoothStrand(a, s, begin, n);
    // Two cases are left: smooth in world space and kinky in strand space. Kinky noise ignores the
    // spacing, so its strand length is not measured.
    const float spacing = kinky(L) ? 0.0f : noiseSpacing(a, begin, n);
    for (uint32_t i = 1; i < n; ++i)
        storePoint(a, begin + i, noiseAt(a, s, i, n, begin + i, loadPoint(a, begin + i), spacing));
}

void noisePointsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!pointOfThread(a, id, 256, p)) return;
    const PointPlace at = pointAt(a, p);
    const Vec3f v = loadPoint(a, p);
    // This also catches single-point strands, so noiseSpacing below sees at least two points.
    if (at.index == 0) {
        storePoint(a, p, v);
        return;
    }
    const float spacing = kinky(*a.look) ? 0.0f : noiseSpacing(a, at.begin, at.count);
    storePoint(a, p, noiseAt(a, at.strand, at.index, at.count, p, v, spacing));
}

void flyawayThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const Float4 d = strandData(a, s);
    // Written as a negated "less than" so that a NaN draw or fraction also copies the strand. A
    // fraction of 0 picks no strand with a draw of 0 or more.
    if (!(d.w < fieldAt(a, 1, L.gValue[1], s, 0)) || n < 2) {
        copyStrand(a, begin, n);
        return;
    }
    const float stray = fieldAt(a, 0, L.gValue[0], s, 0);
    // The length draws follow the gStrandCount strand records: with 3 strands, strand 1 reads
    // record gDataBlock + 4.
    const float extend = L.gValue2[1] * recordAt(a, L.gDataBlock + uint64_t(L.gStrandCount) + s).x;
    const float standOut = L.gValue2[0];
    const Vec3f root = loadPoint(a, begin);
    const Vec3f rootDir = (loadPoint(a, begin + 1) - root).normalized();
    storePoint(a, begin, root);
    for (uint32_t i = 1; i < n; ++i) {
        const float t = paramAt(i, n);
        const Vec3f wander = vectorNoise(L, offsetOf(d) + Vec3f(0.0f, 0.0f, t * L.gValue[2]), 0.0f);
        // Points are resampled along the input strand: with extend at 0.5 the tip is taken at 1.5
        // and the middle point at 0.75.
        const Vec3f along = pointAlongIn(a, begin, n, t * (1.0f + extend));
        const float fade = smoothstepStd(L.gValue[3], 1.0f, t);
        // standOut blends from free wander at 0 to a push along the root direction at 1. That push
        // keeps at least half its weight where the noise vanishes.
        const Vec3f away = wander * (1.0f - standOut) + rootDir * (standOut * (0.5f + 0.5f * len3(wander)));
        storePoint(a, begin + i, along + away * (stray * fade));
    }
}

}  // namespace

void noiseRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, noiseThread>(args, range); }

// The group size equals the one noisePointsThread passes to pointOfThread; change both together.
void noisePointsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<256, noisePointsThread>(args, range);
}

void flyawayRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, flyawayThread>(args, range); }

}  // namespace quorvane::gpu::kernel
