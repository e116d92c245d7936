// Blend mixes two versions of the same strands along a profile; Part combs
// strands away from the nearest parting line; Tangle pulls each strand toward
// its partner over a bump-shaped stretch and re-chains it to its lengths.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/foundation/frame.h>

#include <algorithm>

namespace quorvane::gpu::kernel {
namespace {

// The mix is clamped to 0..1 before the ramp multiplies it. A per-point field is read at point p,
// otherwise the strand's single value is read with index 0.
float mixShare(const KernelArgs& a, uint32_t s, uint32_t i, uint32_t n, uint32_t p) {
    const float mix = fieldAt(a, 0, a.look->gValue[0], s, fieldPerPoint(a, 0) ? p : 0);
    return clampf(mix, 0.0f, 1.0f) * rampAlong(a, i, n);
}

Vec3f blendAt(const KernelArgs& a, uint32_t s, uint32_t i, uint32_t n, uint32_t p) {
    const float f = mixShare(a, s, i, n, p);
    const Vec3f pa = loadPoint(a, p);
    const Vec3f pb = pointOf(a.gAux0, p);
    // a + (b − a)·1 can miss b by a rounding: a full mix gives b itself.
    return f == 1.0f ? pb : pa + (pb - pa) * f;
}

// With gFlag[0] clear, or on strands too short to have a segment, points are blended by position,
// which can shorten segments. Otherwise direction and length are mixed apart and the strand is
// rebuilt from its root. For segments (1,0,0) and (0,1,0) at f = 0.5 the mixed way is 0.707 long,
// and it is scaled back to the mixed length 1.
void blendThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (a.look->gFlag[0] == 0 || n < 2) {
        for (uint32_t i = 0; i < n; ++i) storePoint(a, begin + i, blendAt(a, s, i, n, begin + i));
        return;
    }
    Vec3f at = blendAt(a, s, 0, n, begin);
    storePoint(a, begin, at);
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t p = begin + i;
        const float f = mixShare(a, s, i, n, p);
        const Vec3f segA = loadPoint(a, p) - loadPoint(a, p - 1);
        const Vec3f segB = pointOf(a.gAux0, p) - pointOf(a.gAux0, p - 1);
        const Vec3f way = segA + (segB - segA) * f;
        const float la = len3(segA);
        const float length = la + (len3(segB) - la) * f;
        const float wl = len3(way);
        // Opposite segments cancel near a half mix. The tiny way is then added unscaled, because
        // dividing by its length would blow up.
        const Vec3f step = wl > 1e-12f ? way * (length / wl) : way;
        // The ends of the mix snap to a or b exactly, so the chain restarts there.
        if (f == 0.0f)
            at = loadPoint(a, p);
        else if (f == 1.0f)
            at = pointOf(a.gAux0, p);
        else
            at = at + step;
        storePoint(a, p, at);
    }
}

// The position blend with one thread per point instead of per strand. pointAt supplies the strand,
// index and count that the ramp needs; gFlag[0] is not consulted here.
void blendPointsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!pointOfThread(a, id, 256, p)) return;
    const PointPlace at = pointAt(a, p);
    storePoint(a, p, blendAt(a, at.strand, at.index, at.count, p));
}

// Each strand has four floats in gAux0: the direction away from the line, then the distance to it.
// A negative distance, or one at or past the width, leaves the strand as a plain copy.
void partThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const float* record = floats(a.gAux0) + 4 * static_cast<uint64_t>(s);
    const Vec3f away(record[0], record[1], record[2]);
    const float d = record[3];
    const float width = a.look->gValue[1];
    float amount = 0.0f;
    if (n >= 2 && d >= 0.0f && d < width) {
        // The range test above ensures width > 0 here. Halfway out, fall is 0.5 and its square
        // leaves a quarter of the strength, so the effect fades smoothly to zero at the width.
        const float fall = 1.0f - d / width;
        amount = clampf(fieldAt(a, 0, a.look->gValue[0], s, 0), 0.0f, 1.0f) * (fall * fall);
    }
    if (!(amount > 0.0f) || (away.x == 0.0f && away.y == 0.0f && away.z == 0.0f)) {
        copyStrand(a, begin, n);
        return;
    }
    const Vec3f target = away.normalized();
    Vec3f p = loadPoint(a, begin);
    storePoint(a, begin, p);
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f seg = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        const float len = len3(seg);
        // A zero-length segment has no direction to turn; p stays put, so the two points still
        // coincide in the output.
        if (len > 0.0f) {
            const float w = clampf(amount * rampAlong(a, i, n), 0.0f, 1.0f);
            p = p + turnedToward(Vec3f(seg.x / len, seg.y / len, seg.z / len), target, w) * len;
        }
        storePoint(a, begin + i, p);
    }
}

// Works in two passes over the output: the first pulls points toward the partner, the second walks
// from the root and restores the input segment lengths. The record holds the partner's index, then
// u and the weight as float bits.
void tangleThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    // The second pass reads points back with loadOut, so those outside the bump must already be in
    // the output.
    copyStrand(a, begin, n);
    if (n < 2) return;
    const uint32_t* record = a.gAux0.words + 4 * static_cast<uint64_t>(s);
    const uint32_t partner = record[0];
    // A partner past the strands or of fewer than two points has no segment
    // to sample: the strand stays as it is.
    if (partner >= L.gStrandCount) return;
    const uint32_t pb = strandBegin(a, partner);
    const uint32_t pn = strandCountOf(a, partner);
    if (pn < 2) return;
    const float u = floatOf(record[1]);
    const float weight = floatOf(record[2]);
    const float half = 0.5f * L.gValue[2];
    const float lo = std::min(L.gValue[1] + half, 1.0f);
    // Places the bump's centre between lo and a point near the tip, and max keeps that range from
    // inverting. With gValue[1] = 0.2, gValue[2] = 0.4 and u = 0.5: half = 0.2, lo = 0.4, the
    // upper end is 0.9 and the centre 0.65, so the bump spans 0.45 to 0.85.
    const float centre = lo + (std::max(1.0f - half / 2.0f, lo) - lo) * u;
    const float k = clampf(fieldAt(a, 0, L.gValue[0], s, 0), 0.0f, 1.0f);
    const float reach = L.gValue[3];
    bool moved = false;
    for (uint32_t i = 1; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        const float x = (t - centre) / half;
        // Also skips the NaN of a zero span.
        if (!(std::fabs(x) < 1.0f)) continue;
        const float bump = (1.0f - x * x) * (1.0f - x * x);
        const Vec3f src = loadPoint(a, begin + i);
        const Vec3f to = pointAlongIn(a, pb, pn, t) - src;
        // The pull is full up to half the reach and gone at the reach, so distant partners don't
        // drag a strand across. A reach of zero or less removes the limit.
        const float held = reach > 0.0f ? 1.0f - smoothstepStd(0.5f * reach, reach, len3(to)) : 1.0f;
        const float w = weight * k * bump * held;
        if (w > 0.0f) {
            storePoint(a, begin + i, src + to * w);
            moved = true;
        }
    }
    // An untouched strand keeps its exact copy instead of picking up rounding from the chain
    // below.
    if (!moved) return;
    Vec3f previous = loadPoint(a, begin);
    for (uint32_t i = 1; i < n; ++i) {
        // Measured from the re-chained previous point to the pulled, not yet re-chained one.
        // Points past the bump therefore shift along with the chain.
        const Vec3f d = loadOut(a, begin + i) - previous;
        const Vec3f seg = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        const float dl = len3(d);
        previous = dl > 1e-12f ? previous + d * (len3(seg) / dl) : previous + seg;
        storePoint(a, begin + i, previous);
    }
}

}  // namespace

void blendRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, blendThread>(args, range); }
void blendPointsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<256, blendPointsThread>(args, range);
}
void partRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, partThread>(args, range); }
void tangleRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, tangleThread>(args, range); }

}  // namespace quorvane::gpu::kernel
