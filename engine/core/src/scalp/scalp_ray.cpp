/*
 * Casts rays against a mesh through its bounding-box tree and packs that tree with the mesh data
 * into one word buffer for the GPU. `intersectRay` rejects unusable input, then takes a settled
 * tree if there is one and searches it directly with `intersectRayIn`. Otherwise it runs a guarded
 * search on the refitted tree and accepts a clear hit or a clear miss. Doubtful cases are repeated
 * on the fresh tree, so refitting speeds up queries without changing which triangle they report.
 */
#include <quorvane/scalp/scalp_mesh.h>

#include "scalp_bvh_detail.h"
#include "scalp_mesh_detail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Tiny components become ±1e30 instead of an infinite inverse, which avoids 0 × infinity in the
// box test. For d = (0, 0, -2) this gives (1e30, 1e30, -0.5): an origin between the x planes gets
// a huge interval around 0, and one outside gets an interval that excludes the box.
Vec3f inverseDirection(const Vec3f& d) {
    auto inv = [](float c) { return std::fabs(c) > 1e-30f ? 1.0f / c : std::copysign(1e30f, c); };
    return Vec3f(inv(d.x), inv(d.y), inv(d.z));
}

// Entry t of the ray into the box, +infinity when it misses before `limit`.
float rayBoxEntry(const Vec3f& min, const Vec3f& max, const Vec3f& o, const Vec3f& inv, float limit) {
    // Starting at 0 drops boxes behind the origin and gives entry 0 when the origin is inside.
    float tmin = 0.0f;
    float tmax = limit;
    for (int axis = 0; axis < 3; ++axis) {
        float t0 = (detail::axisOf(min, axis) - detail::axisOf(o, axis)) * detail::axisOf(inv, axis);
        float t1 = (detail::axisOf(max, axis) - detail::axisOf(o, axis)) * detail::axisOf(inv, axis);
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > tmin) tmin = t0;  // a NaN bound leaves the interval unchanged
        if (t1 < tmax) tmax = t1;
        // The strict test keeps boxes with no thickness, where both planes give the same t, as for
        // a flat mesh in z = 0.
        if (tmin > tmax) return kInf;
    }
    return tmin;
}

// Nodes still to visit, the root first; child `first + 1` is popped first.
class NodeStack {
public:
    NodeStack() { nodes_[top_++] = 0; }
    bool empty() const { return top_ == 0; }
    uint32_t pop() { return nodes_[--top_]; }
    // Siblings are stored next to each other, so one index names both. The visiting order is fixed
    // by the tree and does not depend on the ray.
    void pushChildren(const ScalpMesh::BvhNode& node) {
        nodes_[top_++] = node.first;
        nodes_[top_++] = node.first + 1;
    }

private:
    // Replacing a node by its two children adds one entry per level, so the array must hold at
    // least one more entry than the tree has levels below the root.
    uint32_t nodes_[detail::kTreeStackSize];
    int top_ = 0;
};

struct RayHit {
    float t = -1.0f;  // negative: a miss
    // Weights of the second and third corner; the first corner has 1 - u - v.
    float u = 0.0f;
    float v = 0.0f;
};

// Möller-Trumbore; near-parallel rays miss, relative to the sizes involved.
RayHit rayTriangle(const Vec3f& o, const Vec3f& d, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    RayHit miss;
    const Vec3f e1 = b - a;
    const Vec3f e2 = c - a;
    const Vec3f p = cross(d, e2);
    const float det = dot(e1, p);
    // Scaling by the three lengths makes the test independent of mesh size and ray length. With
    // <=, a triangle without area (0 <= 0) also misses, before the division by `det`. The absolute
    // value lets hits count from both sides.
    if (std::fabs(det) <= 1e-7f * d.length() * e1.length() * e2.length()) return miss;
    const Vec3f s = o - a;
    const float u = dot(s, p) / det;
    // The bounds are inclusive, so a ray through a shared edge can hit both triangles at the same
    // t.
    if (u < 0.0f || u > 1.0f) return miss;
    const Vec3f q = cross(s, e1);
    const float v = dot(d, q) / det;
    if (v < 0.0f || u + v > 1.0f) return miss;
    const float t = dot(e2, q) / det;
    if (t < 0.0f) return miss;
    return RayHit{t, u, v};
}

RayHit rayOn(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& o, const Vec3f& d) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    return rayTriangle(o, d, mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]]);
}

}  // namespace

// Plain search in the given tree. The caller must have ruled out an empty mesh and a zero
// direction.
bool ScalpMesh::intersectRayIn(const FittedBvh& tree, const Vec3f& o, const Vec3f& d, SurfacePoint* hit,
                               float* tOut) const {
    const Vec3f inv = inverseDirection(d);
    float best = detail::kMaxFloat;
    bool any = false;
    uint32_t bestTriangle = 0;
    float bestU = 0.0f, bestV = 0.0f;
    NodeStack stack;
    const BvhTree& t = *tree.tree;
    while (!stack.empty()) {
        const uint32_t index = stack.pop();
        const BvhBox& box = tree.bounds[index];
        if (rayBoxEntry(box.min, box.max, o, inv, best) == kInf) continue;
        const BvhNode& node = t.nodes[index];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const RayHit h = rayOn(*this, tri, o, d);
                // The strict comparison keeps the first triangle visited at equal t. The winner of
                // a tie thus depends on the tree's layout, which is why `intersectRay` does not
                // settle ties on a refitted tree.
                if (h.t >= 0.0f && h.t < best) {
                    best = h.t;
                    any = true;
                    bestTriangle = tri;
                    bestU = h.u;
                    bestV = h.v;
                }
            }
        } else {
            stack.pushChildren(node);
        }
    }
    if (!any) return false;
    if (hit) *hit = detail::surfacePointOn(*this, bestTriangle, bestU, bestV);
    if (tOut) *tOut = best;
    return true;
}

bool ScalpMesh::intersectRay(const Vec3f& o, const Vec3f& d, SurfacePoint* hit, float* tOut) const {
    if (triangles.empty() || !lazyBvh) return false;
    const float length = d.length();
    // A zero direction has no meaningful t, and `length` is a divisor below.
    if (length == 0.0f) return false;
    if (const FittedBvh* settled = detail::settledBvh(*this)) return intersectRayIn(*settled, o, d, hit, tOut);
    const FittedBvh& main = bvh();

    // Guarded search on the refitted tree: boxes widened by the tolerance make
    // a miss final; hits near an edge or near a tie go to a fresh tree.
    const Vec3f inv = inverseDirection(d);
    const float q = detail::queryTolerance(main, o);
    // `q` is a distance while t counts direction lengths, so it is converted: q = 0.001 with a
    // direction of length 2 gives 0.0005.
    const float tq = q / length;
    const Vec3f widen(q, q, q);
    float best = detail::kMaxFloat;
    float second = detail::kMaxFloat;
    bool any = false;
    uint32_t bestTriangle = 0;
    float bestU = 0.0f, bestV = 0.0f;
    bool ambiguous = false;
    NodeStack stack;
    const BvhTree& t = *main.tree;
    while (!stack.empty() && !ambiguous) {
        const uint32_t index = stack.pop();
        const BvhBox& box = main.bounds[index];
        // Boxes slightly behind the best hit must still be opened. Cutting at `best` itself could
        // skip a near-equal hit, and `second` would not reveal the tie.
        const float limit = best < detail::kMaxFloat ? best + tq : detail::kMaxFloat;
        if (rayBoxEntry(box.min - widen, box.max + widen, o, inv, limit) == kInf) continue;
        const BvhNode& node = t.nodes[index];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const RayHit h = rayOn(*this, tri, o, d);
                if (h.t < 0.0f) continue;
                if (h.t < best) {
                    // Box culling can be relied on just for hits that land within `q` of their
                    // triangle's box. A hit computed further away ends the search, and the fresh
                    // tree decides.
                    if (!detail::pointNearTriangleBox(*this, tri, o + d * h.t, q)) {
                        ambiguous = true;
                        break;
                    }
                    second = best;
                    best = h.t;
                    any = true;
                    bestTriangle = tri;
                    bestU = h.u;
                    bestV = h.v;
                } else {
                    // `second` tracks the runner-up. Hits at 5, 3 and 4 give best 5, then best 3
                    // with second 5, then second 4.
                    second = std::min(second, h.t);
                }
            }
        } else {
            stack.pushChildren(node);
        }
    }
    if (!ambiguous) {
        if (!any) return false;
        // The smallest of the three weights shows how near an edge the hit is. Rounding there
        // could give the hit to the neighbouring triangle.
        const bool nearEdge = bestU < 1e-4f || bestV < 1e-4f || (1.0f - bestU - bestV) < 1e-4f;
        // With a single hit `second` is still the largest float, so no tie is seen.
        const bool nearTie = best + tq >= second;
        if (!nearEdge && !nearTie) {
            if (hit) *hit = detail::surfacePointOn(*this, bestTriangle, bestU, bestV);
            if (tOut) *tOut = best;
            return true;
        }
    }
    return intersectRayIn(freshBvh(), o, d, hit, tOut);
}

// The seven header words are the node count and the word offsets of nodes, boxes, triangle order,
// points, normals and triangles. Returns null for a mesh without triangles or without a tree.
std::shared_ptr<const std::vector<uint32_t>> ScalpMesh::packForGpu() const {
    if (triangles.empty() || !lazyBvh) return nullptr;
    const FittedBvh& tree = freshBvh();
    auto words = std::make_shared<std::vector<uint32_t>>(7, 0u);
    auto append = [&](const void* data, size_t wordCount) {
        const size_t at = words->size();
        words->resize(at + wordCount);
        // An empty vector may return a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (wordCount > 0) std::memcpy(words->data() + at, data, wordCount * sizeof(uint32_t));
    };
    // The arrays are copied as raw bytes, so padding in any of these types would shift everything
    // after it.
    static_assert(sizeof(BvhNode) == 2 * sizeof(uint32_t), "nodes pack as two words");
    static_assert(sizeof(BvhBox) == 6 * sizeof(float), "boxes pack as six floats");
    static_assert(sizeof(Triangle) == 3 * sizeof(int32_t), "triangles pack as three words");
    (*words)[0] = static_cast<uint32_t>(tree.tree->nodes.size());
    (*words)[1] = static_cast<uint32_t>(words->size());
    append(tree.tree->nodes.data(), 2 * tree.tree->nodes.size());
    (*words)[2] = static_cast<uint32_t>(words->size());
    append(tree.bounds.data(), 6 * tree.bounds.size());
    (*words)[3] = static_cast<uint32_t>(words->size());
    append(tree.tree->triangleOrder.data(), tree.tree->triangleOrder.size());
    (*words)[4] = static_cast<uint32_t>(words->size());
    append(points.data(), 3 * points.size());
    (*words)[5] = static_cast<uint32_t>(words->size());
    // The length comes from the normals' own count. If there are none, this block is empty and the
    // triangles start at the same offset.
    append(pointNormals.data(), 3 * pointNormals.size());
    (*words)[6] = static_cast<uint32_t>(words->size());
    append(triangles.data(), 3 * triangles.size());
    return words;
}

}  // namespace quorvane
