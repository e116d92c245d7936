#include <quorvane/scalp_mesh.h>

#include "scalp_bvh_detail.h"
#include "scalp_mesh_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Inlined: the traversal calls it twice for every inner node it opens.
inline __attribute__((always_inline)) float boxDistanceSquared(const ScalpMesh::BvhBox& box, const Vec3f& p) {
    const float dx = std::max(std::max(box.min.x - p.x, p.x - box.max.x), 0.0f);
    const float dy = std::max(std::max(box.min.y - p.y, p.y - box.max.y), 0.0f);
    const float dz = std::max(std::max(box.min.z - p.z, p.z - box.max.z), 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

float squaredLimit(float maxDistance) {
    if (std::isnan(maxDistance)) return detail::kMaxFloat;
    return maxDistance < 1.8446743e19f ? maxDistance * maxDistance : detail::kMaxFloat;
}

float minNoNan(float a, float b) { return b < a ? b : a; }

// Nodes still to visit with the squared distance to their boxes; the nearer
// child is popped next, on a tie child `first`.
class NearestFirstStack {
public:
    struct Entry {
        uint32_t node;
        float boxDistance;
    };

    NearestFirstStack(const ScalpMesh::FittedBvh& tree, const Vec3f& p) : tree_(tree), p_(p) {
        entries_[top_++] = Entry{0, boxDistanceSquared(tree.bounds[0], p)};
    }
    bool empty() const { return top_ == 0; }
    Entry pop() { return entries_[--top_]; }
    void pushChildren(const ScalpMesh::BvhNode& node) {
        const float d0 = boxDistanceSquared(tree_.bounds[node.first], p_);
        const float d1 = boxDistanceSquared(tree_.bounds[node.first + 1], p_);
        if (d1 < d0) {
            entries_[top_++] = Entry{node.first, d0};
            entries_[top_++] = Entry{node.first + 1, d1};
        } else {
            entries_[top_++] = Entry{node.first + 1, d1};
            entries_[top_++] = Entry{node.first, d0};
        }
    }

private:
    const ScalpMesh::FittedBvh& tree_;
    const Vec3f p_;
    Entry entries_[detail::kTreeStackSize];
    int top_ = 0;
};

// The Voronoi region test, inlined into the queries' leaf loops.
inline __attribute__((always_inline)) BarycentricUv closestOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b,
                                                                       const Vec3f& c) {
    const Vec3f ab = b - a;
    const Vec3f ac = c - a;
    const Vec3f ap = p - a;
    const float d1 = dot(ab, ap);
    const float d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return {0.0f, 0.0f};
    const Vec3f bp = p - b;
    const float d3 = dot(ab, bp);
    const float d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return {1.0f, 0.0f};
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return {d1 / (d1 - d3), 0.0f};
    const Vec3f cp = p - c;
    const float d5 = dot(ab, cp);
    const float d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return {0.0f, 1.0f};
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return {0.0f, d2 / (d2 - d6)};
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {1.0f - w, w};
    }
    const float denom = 1.0f / (va + vb + vc);
    return {vb * denom, vc * denom};
}

struct Candidate {
    BarycentricUv uv;
    Vec3f point;
    float distanceSquared;
};

Candidate candidateOn(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& p) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    const Vec3f& a = mesh.points[t[0]];
    const Vec3f& b = mesh.points[t[1]];
    const Vec3f& c = mesh.points[t[2]];
    Candidate out;
    out.uv = closestOnTriangle(p, a, b, c);
    out.point = barycentricMix(a, b, c, out.uv.u, out.uv.v);
    const Vec3f d = p - out.point;
    out.distanceSquared = dot(d, d);
    return out;
}

}  // namespace

BarycentricUv closestPointOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    return closestOnTriangle(p, a, b, c);
}

SurfacePoint ScalpMesh::closestPointIn(const FittedBvh& tree, const Vec3f& p, float maxDistance,
                                       float* distance) const {
    SurfacePoint result;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    float best = squaredLimit(maxDistance);
    float nearestRejected = kInf;

    // A triangle whose own box lies clearly farther than `best` is skipped:
    // its candidate could neither win (wins need a strictly smaller squared
    // distance) nor, before the first hit, lower `nearestRejected`. Clearly:
    // the computed candidate point sits within r |p - box| + tau of the box,
    // r a few hundred ulps (the interior weights' rounding grows with the
    // query's distance, by at most L^2 / 2A, which is at most 8, squared)
    // and tau = 2e-3 L + 4e-6 of the largest |coordinate| (the edge and
    // vertex weights lie in [0, 1], so only ulps of the coordinates there).
    // x > (sqrt(best) (1 + 2e-3) + 2 tau)^2 then proves the computed squared
    // distance > best, and 1.02 best + 405 tau^2 bounds that square from
    // above (2ab <= 0.01 a^2 + 100 b^2); the tree's slack is the largest
    // 405 tau^2 of its triangles. Slivers have unbounded boxes.
    const bool bounded = tree.triangleBounds.size() == tree.tree->triangleOrder.size();
    NearestFirstStack stack(tree, p);
    const BvhTree& t = *tree.tree;
    while (!stack.empty()) {
        const NearestFirstStack::Entry e = stack.pop();
        if (!(e.boxDistance < best)) {
            nearestRejected = minNoNan(nearestRejected, e.boxDistance);
            continue;
        }
        const BvhNode& node = t.nodes[e.node];
        if (node.count > 0) {
            // Set once a leaf: a hit in it lowers the true bound, so the
            // stale one only skips less.
            const float skipAbove =
                bounded ? 1.02f * (any ? best : std::max(best, nearestRejected)) + tree.triangleSlack : kInf;
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                if (boxDistanceSquared(tree.triangleBounds[i], p) > skipAbove) continue;
                const uint32_t tri = t.triangleOrder[i];
                const Candidate c = candidateOn(*this, tri, p);
                if (c.distanceSquared < best) {
                    best = c.distanceSquared;
                    any = true;
                    bestTriangle = tri;
                    bestUv = c.uv;
                } else {
                    nearestRejected = minNoNan(nearestRejected, c.distanceSquared);
                }
            }
        } else {
            stack.pushChildren(node);
        }
    }
    if (any) result = detail::surfacePointOn(*this, bestTriangle, bestUv.u, bestUv.v);
    if (distance) *distance = any ? std::sqrt(best) : std::sqrt(nearestRejected);
    return result;
}

SurfacePoint ScalpMesh::closestPoint(const Vec3f& position, float maxDistance) const {
    return closestPoint(position, maxDistance, nullptr);
}

SurfacePoint ScalpMesh::closestPoint(const Vec3f& p, float maxDistance, float* distance) const {
    // A mesh filled field by field has no tree: it answers nothing found.
    if (triangles.empty() || !lazyBvh) {
        if (distance) *distance = kInf;
        return SurfacePoint();
    }
    if (const FittedBvh* settled = detail::settledBvh(*this)) return closestPointIn(*settled, p, maxDistance, distance);
    const FittedBvh& main = bvh();

    // A refitted tree answers correctly, but may resolve near-ties in another
    // order than a tree built for this pose: accept only clear-cut answers.
    const float q = detail::queryTolerance(main, p);
    const float limit = squaredLimit(maxDistance);
    auto widen = [&](float r) {
        if (r < detail::kMaxFloat) {
            const float s = std::sqrt(r) + q;
            return s * s;
        }
        return r;
    };
    float radius = widen(std::min(limit, detail::kMaxFloat));
    float best = detail::kMaxFloat;
    float second = detail::kMaxFloat;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    bool ambiguous = false;

    NearestFirstStack stack(main, p);
    const BvhTree& t = *main.tree;
    while (!stack.empty() && !ambiguous) {
        const NearestFirstStack::Entry e = stack.pop();
        if (e.boxDistance > radius) {
            second = minNoNan(second, e.boxDistance);
            continue;
        }
        const BvhNode& node = t.nodes[e.node];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const Candidate c = candidateOn(*this, tri, p);
                if (c.distanceSquared < best) {
                    if (!detail::pointNearTriangleBox(*this, tri, c.point, q)) {
                        ambiguous = true;
                        break;
                    }
                    second = minNoNan(second, best);
                    best = c.distanceSquared;
                    any = true;
                    bestTriangle = tri;
                    bestUv = c.uv;
                    radius = widen(std::min(limit, c.distanceSquared));
                } else {
                    second = minNoNan(second, c.distanceSquared);
                }
            }
        } else {
            stack.pushChildren(node);
        }
    }
    if (!ambiguous) {
        const float m = any ? std::sqrt(best) + q : 0.0f;
        const bool clearOfTies = !any || second > m * m;
        const bool clearOfLimit =
            limit >= detail::kMaxFloat || !any || std::fabs(std::sqrt(best) - std::sqrt(limit)) > q;
        if (clearOfTies && clearOfLimit) {
            if (limit > best) {
                if (distance) *distance = std::sqrt(best);
                return detail::surfacePointOn(*this, bestTriangle, bestUv.u, bestUv.v);
            }
            if (distance) *distance = std::sqrt(std::max(limit, std::min(second, best)));
            return SurfacePoint();
        }
    }
    return closestPointIn(freshBvh(), p, maxDistance, distance);
}

SurfacePoint ScalpMesh::closestPointBruteForce(const Vec3f& p) const {
    float best = detail::kMaxFloat;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    for (uint32_t tri = 0; tri < triangles.size(); ++tri) {
        const Candidate c = candidateOn(*this, tri, p);
        if (c.distanceSquared < best) {
            best = c.distanceSquared;
            any = true;
            bestTriangle = tri;
            bestUv = c.uv;
        }
    }
    return any ? detail::surfacePointOn(*this, bestTriangle, bestUv.u, bestUv.v) : SurfacePoint();
}

}  // namespace quorvane
