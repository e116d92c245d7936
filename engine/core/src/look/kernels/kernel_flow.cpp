// Flow lays each strand along the scalp in the flow field's direction, one
// segment at a time from the root at its input length, easing its heading
// toward the field over a tenth of the strand, lifting it off the surface by
// an angle that may fall off toward the tip and snapping each step back onto
// the scalp. On the CPU the field and the scalp are the host's.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/foundation/frame.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

// π/180 as the nearest float.
constexpr float kRadiansPerDegree = 0.01745329238474369f;

Vec3f offAxis(const Vec3f& v, const Vec3f& axis) { return v - axis * dot(v, axis); }

// The heading a segment wants: the field's, else the strand's own direction
// off the surface, turned about the normal by the strand's spin.
Vec3f flowHeading(const Vec3f& field, const Vec3f& rootN, const Vec3f& N, const Vec3f& own, float spin) {
    Vec3f d;
    if (len3(field) < 1e-6f) {
        const float limit = 0.001f * len3(own);
        if (!(len3(offAxis(own, rootN)) > limit && len3(offAxis(own, N)) > limit)) return Vec3f();
        d = offAxis(own, N);
    } else {
        d = field;
    }
    d = d.normalized();
    if (spin != 0.0f) d = (d * cosOf(spin) + cross(N, d) * sinOf(spin)).normalized();
    return d;
}

struct RootRecord {
    uint32_t face;
    float u, v;
    Vec3f normal, direction;
};

RootRecord rootRecord(const KernelArgs& a, uint32_t s) {
    const uint32_t* w = a.gAux0.words + 12 * static_cast<uint64_t>(s);
    return {w[0], floatOf(w[1]), floatOf(w[2]), Vec3f(floatOf(w[4]), floatOf(w[5]), floatOf(w[6])),
            Vec3f(floatOf(w[8]), floatOf(w[9]), floatOf(w[10]))};
}

void flowThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s), n = strandCountOf(a, s);
    copyStrand(a, begin, n);
    if (n < 2) return;
    // Without its host record the stage runs with neither field nor scalp.
    const FlowInputs* host = hostAt<FlowInputs>(a.hosts, L.gFlag2[2], HostKind::Flow);
    const FlowDirections* field = host && L.gFlag[0] != 0 ? host->directions.get() : nullptr;
    const ScalpMesh* scalp = host && L.gFlag2[1] != 0 ? host->scalp : nullptr;
    const RootRecord record = rootRecord(a, s);
    const bool onScalp = record.face != 0xFFFFFFFFu && scalp != nullptr;

    const Vec3f p0 = loadPoint(a, begin);
    const Vec3f N0 = onScalp ? record.normal : (loadPoint(a, begin + 1) - p0).normalized();
    const float spin = L.gValue[2] > 0.0f ? L.gValue[2] * strandData(a, s).x : 0.0f;
    const float lift = fieldAt(a, 0, L.gValue[0], s, 0) * kRadiansPerDegree;
    const float bend = L.gValue[1];
    const float length = strandLength(a, begin, n);
    const float ease = std::max(0.1f * length, 1e-6f);

    StrandRoot at{static_cast<int32_t>(record.face), record.u, record.v};
    Vec3f first;
    if (onScalp)
        first = record.direction;
    else if (field)
        first = field->directionAt(p0, N0);
    Vec3f dir = flowHeading(first, N0, N0, loadPoint(a, begin + n - 1) - p0, spin);
    if (len3(dir) < 0.5f) dir = anyPerpendicular(N0);

    const uint32_t m = std::max(n - 1, 2u);
    Vec3f skin = p0, N = N0;
    float height = 0.0f;
    for (uint32_t i = 1; i < n; ++i) {
        const float angle = saturated(lift * (1.0f - bend * paramAt(i - 1, m)));
        const Vec3f own = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        const float len = len3(own);
        Vec3f wanted;
        if (field) wanted = onScalp ? field->directionNear(at, skin, N) : field->directionAt(skin, N);
        Vec3f want = flowHeading(wanted, N0, N, own, spin);
        if (len3(want) < 0.5f) want = dir;
        const float k = 1.0f - static_cast<float>(std::exp(-static_cast<double>(len / ease)));
        const Vec3f t = offAxis(dir + (want - dir) * k, N);
        Vec3f heading = len3(t) > 1e-6f ? t.normalized() : want;
        Vec3f next = skin + heading * (len * cosOf(angle));
        height += len * sinOf(angle);
        if (onScalp) {
            // Of triangles exactly as near, the lowest: on a split seam or
            // pole each names a normal of its own, and the GPU's walk, which
            // meets them in another order, keeps the lowest too.
            const SurfacePoint hit = scalp->closestPointLowestOnTies(next, 2.0f * len + 1e-6f);
            if (hit.root.face >= 0) {
                const Vec3f back = next - hit.position;
                const float apart = len3(back);
                // An offset that runs mostly along the heading lands past an edge.
                if (apart <= 0.001f * len || std::fabs(dot(back, heading)) <= 0.5f * apart) {
                    next = hit.position;
                    N = hit.normal;
                    at = hit.root;
                    const Vec3f along = offAxis(heading, N);
                    heading = len3(along) < 1e-6f ? want : along.normalized();
                }
            }
        }
        storePoint(a, begin + i, next + N * height);
        skin = next;
        dir = heading;
    }
}

}  // namespace

void flowRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, flowThread>(args, range); }

}  // namespace quorvane::gpu::kernel
