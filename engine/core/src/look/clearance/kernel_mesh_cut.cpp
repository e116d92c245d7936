// MeshCut cuts strands against a closed mesh packed as a bounding-volume
// hierarchy: strands rooted on the removed side collapse onto their root,
// the others end where they first cross the mesh, less an offset.

#include "clearance_push.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

// Both searches keep fixed stacks; a deeper hierarchy is searched only in part.
constexpr uint32_t kStackEntries = 48;

// Reads the packed words in place, without owning them. Words 1 to 6 of the header give the word
// offset where each section starts. A node takes two words, a box six floats, a triangle three
// vertex indices, and the products are formed in 64 bits so that a large index does not wrap.
struct CutMesh {
    const uint32_t* w;
    uint32_t nodes, boxes, order, positions, normals, triangles;

    explicit CutMesh(const BufferView& v)
        : w(v.words), nodes(w[1]), boxes(w[2]), order(w[3]), positions(w[4]), normals(w[5]), triangles(w[6]) {}

    float f(uint64_t word) const { return floatOf(w[word]); }
    Vec3f vec(uint64_t word) const { return Vec3f(f(word), f(word + 1), f(word + 2)); }
    // With a count above zero the node is a leaf and this is its first entry in the order list.
    // With a count of zero it is the left child, and the right child is the node after it.
    uint32_t first(uint32_t node) const { return w[nodes + 2 * uint64_t(node)]; }
    uint32_t count(uint32_t node) const { return w[nodes + 2 * uint64_t(node) + 1]; }
    Vec3f lo(uint32_t node) const { return vec(boxes + 6 * uint64_t(node)); }
    Vec3f hi(uint32_t node) const { return vec(boxes + 6 * uint64_t(node) + 3); }
    uint32_t triangle(uint32_t k) const { return w[order + uint64_t(k)]; }
    uint32_t corner(uint32_t t, int k) const { return w[triangles + 3 * uint64_t(t) + k]; }
    Vec3f position(uint32_t v) const { return vec(positions + 3 * uint64_t(v)); }
    Vec3f normal(uint32_t v) const { return vec(normals + 3 * uint64_t(v)); }
};

// Distance from p to the interval, 0 within it: for 2 to 5 and p = 7, the larger of -5 and 2 gives
// 2.
float gap(float lo, float hi, float p) { return std::max(std::max(lo - p, p - hi), 0.0f); }

float boxDistance2(const CutMesh& m, uint32_t node, const Vec3f& p) {
    const Vec3f lo = m.lo(node), hi = m.hi(node);
    const float gx = gap(lo.x, hi.x, p.x), gy = gap(lo.y, hi.y, p.y), gz = gap(lo.z, hi.z, p.z);
    return (gx * gx + gy * gy) + gz * gz;
}

// Finds the mesh point closest to p and looks at which side of the blended vertex normal p lies.
// Only a point more than hair behind the surface is inside, so one on the surface counts as
// outside.
bool cutInside(const CutMesh& m, const Vec3f& p, float hair) {
    struct Entry {
        uint32_t node;
        float distance;
    };
    Entry stack[kStackEntries];
    uint32_t top = 0;
    stack[top++] = {0, boxDistance2(m, 0, p)};
    float best = 3.4028235e38f;
    bool found = false;
    uint32_t face = 0;
    UV bestUv{0.0f, 0.0f};
    while (top > 0) {
        const Entry e = stack[--top];
        // The stored distance is squared, like best. It is tested again here because best may have
        // shrunk since the entry was pushed.
        if (e.distance >= best) continue;
        const uint32_t first = m.first(e.node), count = m.count(e.node);
        if (count > 0) {
            for (uint32_t k = first; k < first + count; ++k) {
                const uint32_t t = m.triangle(k);
                const Vec3f a = m.position(m.corner(t, 0)), b = m.position(m.corner(t, 1)),
                            c = m.position(m.corner(t, 2));
                const UV uv = closestBarycentric(p, a, b, c);
                const Vec3f q = (a * (1.0f - uv.u - uv.v) + b * uv.u) + c * uv.v;
                const float d2 = exactDot(q - p, q - p);
                if (d2 < best) {
                    best = d2;
                    found = true;
                    face = t;
                    bestUv = uv;
                }
            }
            continue;
        }
        // Each inner node takes one entry and adds two, so the stack grows by about one a level.
        // When two more do not fit, the whole search ends with the best face so far.
        if (top + 2 > kStackEntries) break;
        const float left = boxDistance2(m, first, p), right = boxDistance2(m, first + 1, p);
        // The nearer child goes on last and so comes off first, which shrinks best early and lets
        // more of the farther boxes be skipped.
        if (left <= right) {
            stack[top++] = {first + 1, right};
            stack[top++] = {first, left};
        } else {
            stack[top++] = {first, left};
            stack[top++] = {first + 1, right};
        }
    }
    if (!found) return false;
    const Vec3f a = m.position(m.corner(face, 0)), b = m.position(m.corner(face, 1)), c = m.position(m.corner(face, 2));
    const float w = 1.0f - bestUv.u - bestUv.v;
    const Vec3f q = (a * w + b * bestUv.u) + c * bestUv.v;
    const Vec3f n = m.normal(m.corner(face, 0)), n1 = m.normal(m.corner(face, 1)), n2 = m.normal(m.corner(face, 2));
    // The same weights that place q blend the corner normals, so the side changes smoothly across
    // edges where a face normal would jump.
    const Vec3f normal = ((n * w + n1 * bestUv.u) + n2 * bestUv.v).normalized();
    return exactDot(p - q, normal) < -hair;
}

// Keeps the result finite for a direction component near zero: in slab an offset of exactly 0
// times infinity would be NaN, while 0 times 1e30 is 0.
float reciprocal(float d) {
    if (std::fabs(d) <= 1e-30f) return d < 0.0f ? -1e30f : 1e30f;
    return 1.0f / d;
}

// Clips the ray to the box on each axis. It meets the box when the last entry comes no later than
// the first exit; a box wholly behind the origin, or beyond the nearest hit so far, fails.
bool slab(const CutMesh& m, uint32_t node, const Vec3f& o, const Vec3f& inv, float best) {
    const Vec3f lo = m.lo(node), hi = m.hi(node);
    const float ax = (lo.x - o.x) * inv.x, bx = (hi.x - o.x) * inv.x;
    const float ay = (lo.y - o.y) * inv.y, by = (hi.y - o.y) * inv.y;
    const float az = (lo.z - o.z) * inv.z, bz = (hi.z - o.z) * inv.z;
    const float nearest = std::max(std::max(std::min(ax, bx), std::min(ay, by)), std::min(az, bz));
    const float farthest = std::min(std::min(std::max(ax, bx), std::max(ay, by)), std::max(az, bz));
    return std::max(0.0f, nearest) <= std::min(farthest, best);
}

// The ray's parameter at the triangle, or a negative value for no hit.
float triangleHit(const Vec3f& o, const Vec3f& d, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const Vec3f e1 = b - a, e2 = c - a;
    const Vec3f p = cross(d, e2);
    const float det = exactDot(e1, p);
    // The bound scales with the three lengths, so it measures angle and shape and not the size of
    // the mesh. Written as a negation, it also turns away NaN and triangles without area.
    if (!(std::fabs(det) > 1e-7f * len3(d) * len3(e1) * len3(e2))) return -1.0f;
    const float inv = 1.0f / det;
    const Vec3f s = o - a;
    const float u = exactDot(s, p) * inv;
    if (!(u >= 0.0f && u <= 1.0f)) return -1.0f;
    const Vec3f q = cross(s, e1);
    const float v = exactDot(d, q) * inv;
    if (!(v >= 0.0f && u + v <= 1.0f)) return -1.0f;
    const float t = exactDot(e2, q) * inv;
    return t >= 0.0f ? t : -1.0f;
}

// Returns the nearest hit in multiples of d, which need not have unit length, or infinity when
// nothing is hit. The children are not sorted; slab still drops boxes that start beyond the best
// hit.
float cutRay(const CutMesh& m, const Vec3f& o, const Vec3f& d) {
    const Vec3f inv(reciprocal(d.x), reciprocal(d.y), reciprocal(d.z));
    uint32_t stack[kStackEntries];
    uint32_t top = 0;
    stack[top++] = 0;
    float best = infinity();
    while (top > 0) {
        const uint32_t node = stack[--top];
        if (!slab(m, node, o, inv, best)) continue;
        const uint32_t first = m.first(node), count = m.count(node);
        if (count > 0) {
            for (uint32_t k = first; k < first + count; ++k) {
                const uint32_t t = m.triangle(k);
                const float hit = triangleHit(o, d, m.position(m.corner(t, 0)), m.position(m.corner(t, 1)),
                                              m.position(m.corner(t, 2)));
                if (hit >= 0.0f && hit < best) best = hit;
            }
            continue;
        }
        if (top + 2 > kStackEntries) break;
        stack[top++] = first;
        stack[top++] = first + 1;
    }
    return best;
}

void meshCutThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    // The flag has to be tested before the mesh header is read. A strand of one point has no first
    // segment, and the read at begin + 1 below would leave the strand.
    if (L.gFlag[1] == 0 || n < 2) {
        copyStrand(a, begin, n);
        return;
    }
    const CutMesh mesh(a.gAux0);
    const Vec3f root = loadPoint(a, begin);
    // The tolerance follows the first segment, but grows with the root's coordinates, where float
    // rounding is coarser. At coordinate 100 with a segment of 1 it is 0.0004, not 0.0001.
    const float hair =
        std::max(0.0001f * len3(loadPoint(a, begin + 1) - root),
                 0.000004f * std::max(std::max(std::fabs(root.x), std::fabs(root.y)), std::fabs(root.z)));
    // A nonzero gFlag[0] keeps the inside. A root on the surface counts as outside, so it
    // collapses in that case and is kept in the other.
    if (cutInside(mesh, root, hair) != (L.gFlag[0] != 0)) {
        for (uint32_t i = 0; i < n; ++i) storePoint(a, begin + i, root);
        return;
    }
    float along = 0.0f;
    float crossing = 0.0f;
    bool crosses = false;
    for (uint32_t i = 1; i < n && !crosses; ++i) {
        const Vec3f from = loadPoint(a, begin + i - 1);
        const Vec3f seg = loadPoint(a, begin + i) - from;
        const float len = len3(seg);
        // A segment without length gives the ray no direction.
        if (len == 0.0f) continue;
        // A root lying on the mesh is not a crossing.
        const float skip = i == 1 ? 0.0001f : 0.0f;
        // Shortening the ray by what was skipped keeps t = 1 at the segment's end, so t <= 1 below
        // still means a hit on this segment.
        const float t = cutRay(mesh, from + seg * skip, seg * (1.0f - skip));
        if (t <= 1.0f) {
            // Turns t back into arc length from the root. With len 2 and t = 0.5 on the first
            // segment, 2 * (0.0001 + 0.49995) gives 1.0001.
            crossing = along + len * (skip + t * (1.0f - skip));
            crosses = true;
        }
        along += len;
    }
    const float length = strandLength(a, begin, n);
    if (!crosses || length == 0.0f) {
        copyStrand(a, begin, n);
        return;
    }
    // A crossing at 5 with offset 2 on a strand of length 10 gives a share of 0.3, so 11 points
    // stand 0.3 apart and end at 3. An offset past the crossing gives 0 and puts every point at
    // the root.
    const float share = clampf(std::min(std::max(crossing - L.gValue[0], 0.0f) / length, 1.0f), 0.0f, 1.0f);
    const float step = length * share / static_cast<float>(n - 1);
    ArcWalk walk = arcWalkStart(a, begin);
    // The point count stays the same: the points are spread evenly along the old path. One walk
    // serves them all, with distances that never decrease.
    for (uint32_t i = 0; i < n; ++i)
        storePoint(a, begin + i, arcWalkAt(a, walk, begin, n, step * static_cast<float>(i)));
}

}  // namespace

void meshCutRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, meshCutThread>(args, range); }

}  // namespace quorvane::gpu::kernel
