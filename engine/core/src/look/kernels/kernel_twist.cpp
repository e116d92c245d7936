// Twist turns each strand about an axis by an angle growing from root to tip;
// TwistAxes makes one axis per clump, the mean of its members.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

constexpr uint32_t kAxisPoints = 32;
constexpr uint32_t kNoAxis = 0xFFFFFFFFu;
constexpr float kTwoPi = 6.28318530718f;

Vec3f axisPoint(const KernelArgs& a, uint32_t axis, uint32_t k) {
    return pointOf(a.gAux1, uint64_t(axis) * kAxisPoints + k);
}

// The lengths follow the points of all the axes: with 4 axes, the length of axis 1 is float 96 * 4
// + 1 = 385.
float axisLength(const KernelArgs& a, uint32_t axis, uint32_t axes) {
    return floats(a.gAux1)[uint64_t(3 * kAxisPoints) * axes + axis];
}

Vec3f twistAxisAt(const KernelArgs& a, uint32_t axis, float t) {
    const float x = clampf(t, 0.0f, 1.0f) * static_cast<float>(kAxisPoints - 1);
    uint32_t j = 0;
    // Stopping at 30 keeps point j + 1 inside the axis. At t = 1, x is 31, so j = 30 and f = 1
    // give exactly the last point.
    if (x > 0.0f) j = std::min(static_cast<uint32_t>(std::floor(x)), kAxisPoints - 2);
    const float f = x - static_cast<float>(j);
    return axisPoint(a, axis, j) * (1.0f - f) + axisPoint(a, axis, j + 1) * f;
}

// The axis whose first point lies nearest `root`, the lower index on ties.
uint32_t nearestTwistAxis(const KernelArgs& a, const Vec3f& root, uint32_t axes) {
    uint32_t best = kNoAxis;
    float bestD = 3.4028235e38f;
    for (uint32_t i = 0; i < axes; ++i) {
        const Vec3f d = axisPoint(a, i, 0) - root;
        const float d2 = (d.x * d.x + d.y * d.y) + d.z * d.z;
        // The strict comparison keeps the lower index on ties. A distance that is NaN or infinite
        // never wins, so kNoAxis can come back, and the caller then copies the strand.
        if (d2 < bestD) {
            bestD = d2;
            best = i;
        }
    }
    return best;
}

void twistThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const uint32_t axes = L.gFlag[1];
    // Four words a strand: the planned axis, then the bits of the root's x, y and z at planning.
    const uint32_t* record = a.gAux0.words + 4 * uint64_t(s);
    uint32_t axis = record[0];
    if (n >= 2 && L.gFlag[0] != 0 && axes > 0) {
        const Vec3f root = loadPoint(a, begin);
        // Compares bits, not values, so any change of the root, even 0 to -0, triggers the search.
        // With gFlag[0] at 0 the planned axis stands.
        if (bitsOf(root.x) != record[1] || bitsOf(root.y) != record[2] || bitsOf(root.z) != record[3])
            axis = nearestTwistAxis(a, root, axes);
    }
    float rate = 0.0f;
    // The test axis < axes also rejects kNoAxis. A quarter turn per unit on an axis of length 1
    // gives a rate of about 1.5708 radians at the tip.
    if (n >= 2 && axis < axes)
        rate = saturated(saturated(kTwoPi * fieldAt(a, 0, L.gValue[0], s, 0)) * axisLength(a, axis, axes));
    // Copying keeps the strand's exact bits, where a rotation by zero could still round them.
    if (rate == 0.0f) {
        copyStrand(a, begin, n);
        return;
    }
    const float h = L.gValue2[0];
    storePoint(a, begin, loadPoint(a, begin));
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f p = loadPoint(a, begin + i);
        const float t = paramAt(i, n);
        const Vec3f center = twistAxisAt(a, axis, t);
        // The direction is taken across a window of h either side, cut off at the ends, so at t =
        // 1 it looks backward only.
        const Vec3f tangent = twistAxisAt(a, axis, std::min(t + h, 1.0f)) - twistAxisAt(a, axis, std::max(t - h, 0.0f));
        const float l = len3(tangent);
        // Too short to normalise: dividing by it would give a meaningless or infinite direction,
        // so the point stays.
        if (l < 1e-8f) {
            storePoint(a, begin + i, p);
            continue;
        }
        const Vec3f unit(tangent.x / l, tangent.y / l, tangent.z / l);
        // The angle grows linearly with t before the ramp scales it; the root, at t = 0, was
        // stored unturned above.
        const float angle = saturated(saturated(rate * t) * rampAlong(a, i, n));
        storePoint(a, begin + i, center + twistAbout(unit, p - center, angle));
    }
}

// The first lane of each half computes its clump's whole axis and length.
void twistAxesThread(const KernelArgs& a, const ThreadId& id) {
    if (id.local.x % 32 != 0) return;
    const uint64_t t = threadIndex(*a.look, id, 64);
    // Two clumps share a group of 64 lanes: lane 32 of group 3 works on clump 7. With an odd count
    // the last half has no clump and returns below.
    const uint64_t c = 2 * (t / 64) + (id.local.x / 32);
    const uint32_t clumps = a.look->gFlag[1];
    if (c >= clumps) return;
    const uint32_t* lists = a.gAux0.words;
    // The list starts with clumps + 1 offsets, so c + 1 is valid for the last clump too; the
    // member indices follow them.
    const uint32_t first = lists[c];
    const uint32_t last = lists[c + 1];
    float* out = outFloats(a.gOut);
    Vec3f previous;
    float length = 0.0f;
    for (uint32_t k = 0; k < kAxisPoints; ++k) {
        const float at = static_cast<float>(k) / static_cast<float>(kAxisPoints - 1);
        Vec3f sum(0.0f, 0.0f, 0.0f);
        for (uint32_t m = first; m < last; ++m) {
            const uint32_t member = lists[uint64_t(clumps) + 1 + m];
            const uint32_t mb = strandBegin(a, member);
            const uint32_t mn = strandCountOf(a, member);
            // A single point pulls the whole axis toward itself. A strand without points adds
            // nothing to the sum but still counts in the divisor.
            if (mn >= 2)
                sum = sum + pointAlongIn(a, mb, mn, at);
            else if (mn == 1)
                sum = sum + loadPoint(a, mb);
        }
        Vec3f point(0.0f, 0.0f, 0.0f);
        // An empty clump stays at the origin, which avoids 0 / 0, and its length becomes 0.
        if (last > first) {
            const float count = static_cast<float>(last - first);
            point = Vec3f(sum.x / count, sum.y / count, sum.z / count);
        }
        // Each clump writes only its own 96 floats and one length, so threads never share an
        // output word.
        float* f = out + uint64_t(3 * kAxisPoints) * c + 3 * k;
        f[0] = point.x;
        f[1] = point.y;
        f[2] = point.z;
        if (k > 0) length += len3(point - previous);
        previous = point;
    }
    out[uint64_t(3 * kAxisPoints) * clumps + c] = length;
}

}  // namespace

void twistRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, twistThread>(args, range); }

void twistAxesRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, twistAxesThread>(args, range); }

}  // namespace quorvane::gpu::kernel
