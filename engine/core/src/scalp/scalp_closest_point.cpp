#include <quorvane/scalp_mesh.h>

#include "scalp_bvh_detail.h"
#include "scalp_mesh_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kStackSize = 64;  // median splits keep the depth logarithmic

float boxDistanceSquared(const ScalpMesh::BvhBox& box, const Vec3f& p) {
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
    out.uv = closestPointOnTriangle(p, a, b, c);
    out.point = detail::barycentricMix(a, b, c, out.uv.u, out.uv.v);
    const Vec3f d = p - out.point;
    out.distanceSquared = dot(d, d);
    return out;
}

bool insideTriangleBox(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& q, float tolerance) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    const Vec3f& a = mesh.points[t[0]];
    const Vec3f& b = mesh.points[t[1]];
    const Vec3f& c = mesh.points[t[2]];
    for (int axis = 0; axis < 3; ++axis) {
        const float va = detail::axisOf(a, axis), vb = detail::axisOf(b, axis), vc = detail::axisOf(c, axis);
        const float lo = std::min(va, std::min(vb, vc)) - tolerance;
        const float hi = std::max(va, std::max(vb, vc)) + tolerance;
        const float vq = detail::axisOf(q, axis);
        if (!(vq >= lo && vq <= hi)) return false;
    }
    return true;
}

SurfacePoint found(const ScalpMesh& mesh, uint32_t triangle, BarycentricUv uv, const Vec3f& point) {
    SurfacePoint out;
    out.root = StrandRoot{static_cast<int32_t>(triangle), uv.u, uv.v};
    out.position = point;
    out.normal = mesh.normalAt(out.root);
    return out;
}

}  // namespace

BarycentricUv closestPointOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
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

SurfacePoint ScalpMesh::closestPointIn(const FittedBvh& tree, const Vec3f& p, float maxDistance,
                                       float* distance) const {
    SurfacePoint result;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    Vec3f bestPoint;
    float best = squaredLimit(maxDistance);
    float nearestRejected = kInf;

    struct Entry {
        uint32_t node;
        float boxDistance;
    };
    Entry stack[kStackSize];
    int top = 0;
    stack[top++] = Entry{0, boxDistanceSquared(tree.bounds[0], p)};
    const BvhTree& t = *tree.tree;
    while (top > 0) {
        const Entry e = stack[--top];
        if (!(e.boxDistance < best)) {
            nearestRejected = minNoNan(nearestRejected, e.boxDistance);
            continue;
        }
        const BvhNode& node = t.nodes[e.node];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const Candidate c = candidateOn(*this, tri, p);
                if (c.distanceSquared < best) {
                    best = c.distanceSquared;
                    any = true;
                    bestTriangle = tri;
                    bestUv = c.uv;
                    bestPoint = c.point;
                } else {
                    nearestRejected = minNoNan(nearestRejected, c.distanceSquared);
                }
            }
        } else {
            const float d0 = boxDistanceSquared(tree.bounds[node.first], p);
            const float d1 = boxDistanceSquared(tree.bounds[node.first + 1], p);
            // The nearer child is popped next; on a tie, child `first`.
            if (d1 < d0) {
                stack[top++] = Entry{node.first, d0};
                stack[top++] = Entry{node.first + 1, d1};
            } else {
                stack[top++] = Entry{node.first + 1, d1};
                stack[top++] = Entry{node.first, d0};
            }
        }
    }
    if (any) result = found(*this, bestTriangle, bestUv, bestPoint);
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
    const FittedBvh& main = bvh();
    if (!main.refitted) return closestPointIn(main, p, maxDistance, distance);
    if (lazyBvh->freshBuilt.load(std::memory_order_acquire)) {
        return closestPointIn(lazyBvh->fresh, p, maxDistance, distance);
    }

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
    Vec3f bestPoint;
    bool ambiguous = false;

    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    const BvhTree& t = *main.tree;
    while (top > 0 && !ambiguous) {
        const uint32_t index = stack[--top];
        const float b = boxDistanceSquared(main.bounds[index], p);
        if (b > radius) {
            second = minNoNan(second, b);
            continue;
        }
        const BvhNode& node = t.nodes[index];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const Candidate c = candidateOn(*this, tri, p);
                if (c.distanceSquared < best) {
                    if (!insideTriangleBox(*this, tri, c.point, q)) {
                        ambiguous = true;
                        break;
                    }
                    second = minNoNan(second, best);
                    best = c.distanceSquared;
                    any = true;
                    bestTriangle = tri;
                    bestUv = c.uv;
                    bestPoint = c.point;
                    radius = widen(std::min(limit, c.distanceSquared));
                } else {
                    second = minNoNan(second, c.distanceSquared);
                }
            }
        } else {
            const float d0 = boxDistanceSquared(main.bounds[node.first], p);
            const float d1 = boxDistanceSquared(main.bounds[node.first + 1], p);
            if (d1 < d0) {
                stack[top++] = node.first;
                stack[top++] = node.first + 1;
            } else {
                stack[top++] = node.first + 1;
                stack[top++] = node.first;
            }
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
                return found(*this, bestTriangle, bestUv, bestPoint);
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
    Vec3f bestPoint;
    for (uint32_t tri = 0; tri < triangles.size(); ++tri) {
        const Candidate c = candidateOn(*this, tri, p);
        if (c.distanceSquared < best) {
            best = c.distanceSquared;
            any = true;
            bestTriangle = tri;
            bestUv = c.uv;
            bestPoint = c.point;
        }
    }
    return any ? found(*this, bestTriangle, bestUv, bestPoint) : SurfacePoint();
}

}  // namespace quorvane
