// The closest-point query tests a leaf's triangles side by side; its answers
// must stay those of the plain tree walk bit for bit: triangle, weights and
// distance, found or not.

#include <quorvane/scalp/scalp_mesh.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Answer {
    int32_t face = -1;
    float u = 0.0f;
    float v = 0.0f;
    float distance = 0.0f;
};

float boxDistanceSquared(const ScalpMesh::BvhBox& box, const Vec3f& p) {
    const float dx = std::max(std::max(box.min.x - p.x, p.x - box.max.x), 0.0f);
    const float dy = std::max(std::max(box.min.y - p.y, p.y - box.max.y), 0.0f);
    const float dz = std::max(std::max(box.min.z - p.z, p.z - box.max.z), 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

// The walk one triangle at a time: nearest child first (the first on a
// tie), every triangle of an opened leaf tested in the tree's order.
Answer referenceClosest(const ScalpMesh& mesh, const Vec3f& p, float maxDistance) {
    const ScalpMesh::FittedBvh& tree = mesh.bvh();
    const ScalpMesh::BvhTree& t = *tree.tree;
    auto minNoNan = [](float a, float b) { return b < a ? b : a; };
    float best = 3.4028235e38f;
    if (!std::isnan(maxDistance) && maxDistance < 1.8446743e19f) best = maxDistance * maxDistance;
    float nearestRejected = kInf;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    struct Entry {
        uint32_t node;
        float boxDistance;
    };
    std::vector<Entry> stack{{0, boxDistanceSquared(tree.bounds[0], p)}};
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        if (!(e.boxDistance < best)) {
            nearestRejected = minNoNan(nearestRejected, e.boxDistance);
            continue;
        }
        const ScalpMesh::BvhNode& node = t.nodes[e.node];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const ScalpMesh::Triangle& corners = mesh.triangles[tri];
                const Vec3f& a = mesh.points[corners[0]];
                const Vec3f& b = mesh.points[corners[1]];
                const Vec3f& c = mesh.points[corners[2]];
                const BarycentricUv uv = closestPointOnTriangle(p, a, b, c);
                const Vec3f d = p - barycentricMix(a, b, c, uv.u, uv.v);
                const float d2 = dot(d, d);
                if (d2 < best) {
                    best = d2;
                    any = true;
                    bestTriangle = tri;
                    bestUv = uv;
                } else {
                    nearestRejected = minNoNan(nearestRejected, d2);
                }
            }
        } else {
            const float d0 = boxDistanceSquared(tree.bounds[node.first], p);
            const float d1 = boxDistanceSquared(tree.bounds[node.first + 1], p);
            if (d1 < d0) {
                stack.push_back({node.first, d0});
                stack.push_back({node.first + 1, d1});
            } else {
                stack.push_back({node.first + 1, d1});
                stack.push_back({node.first, d0});
            }
        }
    }
    Answer out;
    if (any) {
        out.face = static_cast<int32_t>(bestTriangle);
        out.u = bestUv.u;
        out.v = bestUv.v;
    }
    out.distance = any ? std::sqrt(best) : std::sqrt(nearestRejected);
    return out;
}

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct Random {
    uint64_t s;
    float next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(s >> 40) * 0x1p-24f;
    }
    float in(float lo, float hi) { return lo + (hi - lo) * next(); }
};

// The query's answer against the reference's, bit for bit; true when it
// found a triangle.
bool expectSameAnswer(const ScalpMesh& mesh, const Vec3f& p, float limit) {
    const Answer want = referenceClosest(mesh, p, limit);
    float distance = -1.0f;
    const SurfacePoint got = mesh.closestPoint(p, limit, &distance);
    EXPECT_EQ(got.root.face, want.face) << "limit " << limit;
    EXPECT_EQ(bitsOf(got.root.u), bitsOf(want.u)) << "limit " << limit;
    EXPECT_EQ(bitsOf(got.root.v), bitsOf(want.v)) << "limit " << limit;
    EXPECT_EQ(bitsOf(distance), bitsOf(want.distance)) << "limit " << limit;
    return want.face >= 0;
}

// Queries near and far from the mesh, each with no limit, a random limit, a
// limit just inside and just outside its own answer, and limits too small to
// find anything; every answer must equal the reference's bit for bit.
void expectSameAnswers(const ScalpMesh& mesh, float reach, uint64_t seed, int queries, int& found, int& missed) {
    ASSERT_FALSE(mesh.bvhIsRefitted());
    Random r{seed};
    for (int q = 0; q < queries; ++q) {
        const float spread = (q % 4 == 0) ? 5.0f * reach : ((q % 4 == 1) ? 0.01f * reach : 0.3f * reach);
        const Vec3f p(r.in(-1.3f, 1.3f) * reach, r.in(-1.3f, 1.3f) * reach, r.in(-spread, spread));
        const Answer open = referenceClosest(mesh, p, kInf);
        const float d = open.distance;
        const float limits[] = {kInf, r.in(0.0f, 1.5f) * reach, d * 1.0001f + 1e-6f, d * 1.00001f, d, d * 0.9999f,
                                0.5f * d, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f};
        for (float limit : limits) {
            (expectSameAnswer(mesh, p, limit) ? found : missed) += 1;
            ASSERT_FALSE(::testing::Test::HasFailure()) << "query " << q;
        }
    }
}

TEST(ScalpClosestPoint, KeepsEveryAnswerOnAWavyGrid) {
    // Wavy like a head patch: leaf boxes loose over steep, curving triangles.
    const ScalpMesh mesh = scalp_testing::gridMesh(
        80, [](float x, float y) { return 0.12f * std::sin(9.0f * x) * std::cos(7.0f * y); });
    int found = 0, missed = 0;
    expectSameAnswers(mesh, 1.0f, 7, 3000, found, missed);
    EXPECT_GT(found, 10000);
    EXPECT_GT(missed, 5000);
}

TEST(ScalpClosestPoint, NonFiniteQueriesKeepTheirAnswers) {
    const ScalpMesh mesh = scalp_testing::bumpyGrid(12);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3f points[] = {{nan, 0.2f, 0.1f}, {0.1f, nan, 0.0f}, {0.3f, 0.2f, nan}, {kInf, 0.0f, 0.0f},
                            {0.0f, -kInf, 0.5f}, {0.2f, 0.1f, kInf}};
    for (const Vec3f& p : points) {
        for (float limit : {kInf, 1.0f, 0.0f, nan}) expectSameAnswer(mesh, p, limit);
    }
    // A finite point whose squares pass a float's range is no such query: it
    // has its closest point, and beyond a limit its true distance.
    const Vec3f far(1e30f, -1e30f, 1e30f);
    for (float limit : {kInf, nan})
        EXPECT_EQ(mesh.closestPoint(far, limit).root.face, mesh.closestPointBruteForce(far).root.face);
    EXPECT_GE(mesh.closestPoint(far).root.face, 0);
    for (float limit : {1.0f, 0.0f}) {
        float distance = 0.0f;
        EXPECT_EQ(mesh.closestPoint(far, limit, &distance).root.face, -1);
        EXPECT_FLOAT_EQ(distance, 1.7320508e30f);
    }
}

TEST(ScalpClosestPoint, KeepsEveryAnswerFarFromTheOrigin) {
    // Large coordinates: rounding of the closest point grows with them.
    std::vector<Vec3f> points;
    const ScalpMesh grid = scalp_testing::bumpyGrid(40);
    for (const Vec3f& p : grid.points) points.push_back(p * 0.01f + Vec3f(3000.0f, -2000.0f, 500.0f));
    const ScalpMesh mesh(points, grid.triangles);
    int found = 0, missed = 0;
    Random r{11};
    for (int q = 0; q < 2000; ++q) {
        const Vec3f p = Vec3f(3000.0f, -2000.0f, 500.0f) +
                        Vec3f(r.in(-0.013f, 0.013f), r.in(-0.013f, 0.013f), r.in(-0.005f, 0.005f));
        for (float limit : {kInf, 0.002f, 0.0001f, 0.0f}) {
            (expectSameAnswer(mesh, p, limit) ? found : missed) += 1;
            ASSERT_FALSE(::testing::Test::HasFailure()) << "query " << q;
        }
    }
    EXPECT_GT(found, 2000);
    EXPECT_GT(missed, 500);
}

TEST(ScalpClosestPoint, SliversAndDegenerateTrianglesKeepTheirAnswers) {
    // Needles, zero-area and repeated-corner triangles among regular ones:
    // the lanes' divisions by zero and NaNs must come out as one at a time.
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    Random r{23};
    for (int k = 0; k < 600; ++k) {
        const Vec3f a(r.in(-1, 1), r.in(-1, 1), r.in(-0.2f, 0.2f));
        const Vec3f along(r.in(-0.1f, 0.1f), r.in(-0.1f, 0.1f), r.in(-0.1f, 0.1f));
        Vec3f b = a + along, c;
        switch (k % 4) {
            case 0: c = a + Vec3f(r.in(-0.1f, 0.1f), r.in(-0.1f, 0.1f), r.in(-0.1f, 0.1f)); break;
            case 1: c = a + along * 0.5f + Vec3f(1e-6f, -1e-6f, 1e-6f); break;  // needle
            case 2: c = a + along * 2.0f; break;                                // collinear
            default: b = a, c = a + along; break;                               // repeated corner
        }
        const int32_t base = static_cast<int32_t>(points.size());
        points.insert(points.end(), {a, b, c});
        triangles.push_back({base, base + 1, base + 2});
    }
    const ScalpMesh mesh(points, triangles);
    int found = 0, missed = 0;
    expectSameAnswers(mesh, 1.0f, 29, 1500, found, missed);
    EXPECT_GT(found, 5000);
}

TEST(ScalpClosestPoint, TriangleCornersFollowTheTreeOrder) {
    const ScalpMesh mesh = scalp_testing::bumpyGrid(6);
    const ScalpMesh::FittedBvh& tree = mesh.bvh();
    const size_t n = tree.tree->triangleOrder.size();
    ASSERT_EQ(tree.cornerStride, n + 3);
    ASSERT_EQ(tree.triangleCorners.size(), 9 * tree.cornerStride);
    for (size_t i = 0; i < n; ++i) {
        const ScalpMesh::Triangle& t = mesh.triangles[tree.tree->triangleOrder[i]];
        for (int k = 0; k < 3; ++k) {
            const Vec3f& p = mesh.points[t[k]];
            EXPECT_EQ(tree.triangleCorners[(3 * k) * tree.cornerStride + i], p.x);
            EXPECT_EQ(tree.triangleCorners[(3 * k + 1) * tree.cornerStride + i], p.y);
            EXPECT_EQ(tree.triangleCorners[(3 * k + 2) * tree.cornerStride + i], p.z);
        }
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {


// Points nearest to the split pole or the split seam are as near to every
// triangle there, to the bit: the lowest index answers, as the plain scan
// over every triangle in order does, through a built or a refitted tree.
TEST(ScalpClosestPoint, OfTrianglesExactlyAsNearTheLowestAnswers) {
    const ScalpMesh cap = scalp_testing::splitCap(24);
    cap.bvh();
    const ScalpMesh posed = cap.withPoints(cap.points);  // its tree refitted from the cap's
    int ties = 0;
    for (int k = 0; k < 200; ++k) {
        const float a = 0.031f * float(k), r = 0.0004f * float(k % 7);
        const Vec3f abovePole(r * std::cos(a), r * std::sin(a), 1.0f + 0.05f + 0.001f * float(k % 11));
        const Vec3f outsideSeam(0.3f + 0.01f * float(k % 5), 0.0f, 0.95f - 0.001f * float(k % 13));
        for (const Vec3f& q : {abovePole, outsideSeam}) {
            const SurfacePoint plain = cap.closestPointBruteForce(q);
            for (const ScalpMesh* mesh : {&cap, &posed}) {
                const SurfacePoint got = mesh->closestPointLowestOnTies(q);
                ASSERT_EQ(got.root.face, plain.root.face) << q.x << " " << q.y << " " << q.z;
                EXPECT_EQ(got.root.u, plain.root.u);
                EXPECT_EQ(got.root.v, plain.root.v);
                ties += mesh->closestPoint(q).root.face != got.root.face;
            }
        }
    }
    EXPECT_GT(ties, 0) << "no tree answered another triangle exactly as near: nothing was tested";
}

}  // namespace
}  // namespace quorvane
