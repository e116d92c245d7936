// Length keeps a share of each strand, resampled to its point count;
// RestoreLength gives strands back a reference's lengths or spreads their
// points evenly; Longest measures the longest of a list of strands.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>

namespace quorvane::gpu::kernel {
namespace {

// One thread resamples one strand: the kept length is cut into n - 1 equal steps and the points
// are read off the input polyline at those distances, so the point count stays while the spacing
// along the arc evens out. A strand of length 4 with 5 points and a keep of 0.5 gets a step of 4 *
// 0.5 / 4 = 0.5.
void lengthThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    float keep = fieldAt(a, 0, L.gValue[0], s, 0);
    if (L.gValue[3] > 0.0f) {
        const float fraction = fieldAt(a, 1, L.gValue[1], s, 0);
        const Float4 d = strandData(a, s);
        // A fraction of 1 or more takes every strand, whatever d.w holds. With a cut range of 0.2
        // to 0.6 and d.x = 0.5 the cut is 0.4, so keep is multiplied by 0.6.
        if (fraction >= 1.0f || d.w < fraction) keep *= 1.0f - (L.gValue[2] + (L.gValue[3] - L.gValue[2]) * d.x);
    }
    keep = std::max(0.0f, keep);
    // With n = 0 the unsigned n - 1 below would wrap, and with n = 1 the step would divide by
    // zero.
    if (n < 2) {
        copyStrand(a, begin, n);
        return;
    }
    const float step = strandLength(a, begin, n) * std::min(keep, 1.0f) / static_cast<float>(n - 1);
    ArcWalk walk = arcWalkStart(a, begin);
    for (uint32_t i = 0; i < n; ++i)
        storePoint(a, begin + i, arcWalkAt(a, walk, begin, n, step * static_cast<float>(i)));
}

// Flag 0 picks the way: 2 spreads the points evenly and reads no reference, 1 scales the strand as
// a whole, and any other value sets each segment's length in turn.
void restoreLengthThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    // The copy comes first because the early returns leave the strand as it is, and because the
    // loops start at point 1 and so never write the root.
    copyStrand(a, begin, n);
    if (n < 2) return;
    const uint32_t mode = L.gFlag[0];
    if (mode == 2) {
        const float step = strandLength(a, begin, n) / static_cast<float>(n - 1);
        ArcWalk walk = arcWalkStart(a, begin);
        for (uint32_t i = 1; i < n; ++i)
            storePoint(a, begin + i, arcWalkAt(a, walk, begin, n, step * static_cast<float>(i)));
        return;
    }
    const bool fromStage = L.gFlag[1] != 0;
    float whole = 0.0f;
    if (fromStage) {
        // The sum over a stage's points cannot go below zero; only the stored form, which keeps
        // the whole length in the root's slot, can mark a strand as having no reference.
        for (uint32_t i = 1; i < n; ++i) whole += len3(pointOf(a.gAux0, begin + i) - pointOf(a.gAux0, begin + i - 1));
    } else {
        whole = floats(a.gAux0)[begin];
    }
    // A strand without a reference keeps its shape.
    if (whole < 0.0f) return;
    const Vec3f root = loadPoint(a, begin);
    if (mode == 1) {
        const float own = strandLength(a, begin, n);
        // Written as a negated comparison so that a NaN length also leaves before the division.
        if (!(own > 1e-8f)) return;
        const float scale = whole / own;
        for (uint32_t i = 1; i < n; ++i) storePoint(a, begin + i, root + (loadPoint(a, begin + i) - root) * scale);
        return;
    }
    // Only segment lengths need the reference's first vector.
    Vec3f first;
    if (fromStage) {
        first = pointOf(a.gAux0, begin + 1) - pointOf(a.gAux0, begin);
    } else {
        const float* f = floats(a.gAux1) + 4 * static_cast<uint64_t>(s);
        first = Vec3f(f[0], f[1], f[2]);
    }
    // Each segment is aimed from the point already placed, not from the input's previous point.
    // With input x at 0, 1, 3 and targets 2 and 2, point 1 lands at 2 and point 2 at 4.
    Vec3f previous = root;
    Vec3f before = root;
    for (uint32_t i = 1; i < n; ++i) {
        const float target = fromStage ? len3(pointOf(a.gAux0, begin + i) - pointOf(a.gAux0, begin + i - 1))
                                       : floats(a.gAux0)[begin + i];
        Vec3f d = loadPoint(a, begin + i) - previous;
        // A zero-length segment keeps the direction of the one placed before.
        if (len3(d) <= 1e-8f) d = i > 1 ? previous - before : first;
        const float dl = len3(d);
        const Vec3f placed = dl > 1e-8f ? previous + d * (target / dl) : previous;
        storePoint(a, begin + i, placed);
        before = previous;
        previous = placed;
    }
}

// The CPU form reduces in one thread, in list order; the other lanes idle.
void longestThread(const KernelArgs& a, const ThreadId& id) {
    if (threadIndex(*a.look, id, 256) != 0) return;
    const uint32_t first = a.look->gAux[0];
    const uint32_t count = a.look->gAux[1];
    float longest = 0.0f;
    for (uint32_t j = 0; j < count; ++j) {
        // The list names strands by index, starting at entry `first`; an empty list leaves the
        // result at 0.
        const uint32_t s = a.gAux0.words[static_cast<uint64_t>(first) + j];
        longest = std::max(longest, strandLength(a, strandBegin(a, s), strandCountOf(a, s)));
    }
    outFloats(a.gOut)[0] = longest;
}

}  // namespace

// The lane count here must equal the one the thread function passes on when it works out its
// index, or strands would be skipped or run twice.
void lengthRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, lengthThread>(args, range); }
void restoreLengthRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, restoreLengthThread>(args, range);
}
void longestRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<256, longestThread>(args, range); }

}  // namespace quorvane::gpu::kernel
