// Wind turns each segment toward a wind that gusts, sways and flutters, then
// chains the turned segments from the root, so segment lengths are kept.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernel_noise.h"
#include "kernels.h"

#include <algorithm>

namespace quorvane::gpu::kernel {
namespace {

constexpr float kThreePi = 9.424778f;

// Distance along the wind becomes an angle on a circle, so a looping wind's
// gusts come back along the wind and, as the phase turns, in time.
Float4v windLoopPoint(const Look& L, const Vec3f& spot, const Vec3f& dir) {
    // The integer slots carry the bits of floats. In the looped form gFlag[0] is the phase and
    // gFlag[1] the angle per unit of distance, so gusts repeat every 2π / gFlag[1] along the wind.
    const Vec3f across(floatOf(L.gFlag2[0]), floatOf(L.gFlag2[1]), floatOf(L.gFlag2[2]));
    const float radius = floatOf(L.gFlag2[3]);
    const float angle = dot(spot, dir) * floatOf(L.gFlag[1]) - floatOf(L.gFlag[0]);
    return {Vec3f(dot(spot, across), dot(spot, cross(dir, across)), radius * cosOf(angle)), radius * sinOf(angle)};
}

// A NaN length fails the comparison too and yields the fallback.
Vec3f unitOr(const Vec3f& v, const Vec3f& fallback) { return len3(v) > 1e-6f ? v.normalized() : fallback; }

// Gust and noise are sampled once, at the root, so a strand is blown as a whole; just the
// flutter's wave and the ramp vary along it.
void windThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const float base = n >= 2 ? fieldAt(a, 0, L.gValue[0], s, 0) : 0.0f;
    const Vec3f dir(L.gValue2[0], L.gValue2[1], L.gValue2[2]);
    // Written as a negation so that a NaN strength also copies the strand. Strands of fewer than
    // two points arrive with 0 and leave here, before the root is loaded.
    if (!(base > 0.0f) || dot(dir, dir) == 0.0f) {
        copyStrand(a, begin, n);
        return;
    }
    const Vec3f root = loadPoint(a, begin);
    const bool looped = L.gFlag[3] != 0;
    const float gust = L.gValue[1];
    const float turbulence = L.gValue[3];
    Vec3f q;
    Float4v q4{};
    if (looped)
        q4 = windLoopPoint(L, root * L.gValue[2], dir);
    else
        q = root * L.gValue[2] - Vec3f(floatOf(L.gFlag[0]), floatOf(L.gFlag[1]), floatOf(L.gFlag[2]));
    const float g = gust > 0.0f ? (looped ? windGust4(L, q4) : windGust(L, q)) : 0.0f;
    // With base 0.5, gust 0.8 and g −0.5 this is 0.5 · (1 − 0.6) = 0.2. The floor at 0 keeps a
    // strong negative gust from reversing the wind.
    const float amount = base * std::max(0.0f, 1.0f + gust * 1.5f * g);
    if (!(amount > 0.0f)) {
        copyStrand(a, begin, n);  // a lull
        return;
    }
    Vec3f windDir = dir;
    if (gust > 0.0f) {
        const Vec3f noise = looped ? latticeNoise4(q4.xyz + Vec3f(17.3f, -4.1f, 9.7f), q4.w + 2.9f, octaveSeed(L, 2), 3)
                                   : latticeNoise(q + Vec3f(17.3f, -4.1f, 9.7f), octaveSeed(L, 2), 3);
        windDir = unitOr(dir + noise * (0.35f * gust), dir);
    }
    Vec3f flutter(0.0f, 0.0f, 0.0f);
    float phase = 0.0f;
    if (turbulence > 0.0f) {
        const Vec3f noise =
            looped ? latticeNoise4(q4.xyz * 4.0f + Vec3f(-3.7f, 11.9f, 5.3f), q4.w * 4.0f + -7.1f, octaveSeed(L, 3), 3)
                   : latticeNoise(q * 4.0f + Vec3f(-3.7f, 11.9f, 5.3f), octaveSeed(L, 3), 3);
        flutter = noise * turbulence;
        // Shifts the flutter per strand, so neighbours with different data do not wave in step.
        phase = strandData(a, s).x;
    }
    Vec3f previous = root;
    storePoint(a, begin, previous);
    for (uint32_t i = 1; i < n; ++i) {
        const float t = paramAt(i, n);
        Vec3f target = windDir;
        // The factor t holds the flutter at 0 by the root and lets it grow toward the tip.
        if (turbulence > 0.0f)
            target = unitOr(windDir + flutter * (t * sinOf(kThreePi * t - L.gValue2[3] + phase)), windDir);
        const float w = clampf(amount * rampAlong(a, i, n), 0.0f, 1.0f);
        const Vec3f seg = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        const float len = len3(seg);
        // A segment without length has no direction to turn; skipping it avoids a division by 0
        // and leaves its point on the previous one.
        if (len > 0.0f)
            previous = previous + turnedToward(Vec3f(seg.x / len, seg.y / len, seg.z / len), target, w) * len;
        storePoint(a, begin + i, previous);
    }
}

}  // namespace

void windRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, windThread>(args, range); }

}  // namespace quorvane::gpu::kernel
