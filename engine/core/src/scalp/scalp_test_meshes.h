#pragma once

// Small meshes shared by the scalp tests.

#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvane::scalp_testing {

// The unit quad 0-1-2-3 (counter-clockwise in z = 0) as two triangles.
inline ScalpMesh quadMesh() { return ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}); }

// An n × n grid of quads (two triangles each) over [-1, 1]², z = height(x, y).
template <typename Height>
ScalpMesh gridMesh(int n, Height height) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n);
            const float y = -1.0f + 2.0f * static_cast<float>(j) / static_cast<float>(n);
            points.push_back({x, y, height(x, y)});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }
    }
    return ScalpMesh(std::move(points), std::move(triangles));
}

inline ScalpMesh bumpyGrid(int n) {
    return gridMesh(n, [](float x, float y) { return 0.3f * std::sin(3.0f * x) * std::cos(2.0f * y); });
}

// A closed cube of six quads, each stored as two triangles with polygons [2 × 6].
inline ScalpMesh cubeMesh() {
    std::vector<Vec3f> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::vector<ScalpMesh::Triangle> t;
    for (const auto& q : quads) {
        t.push_back({q[0], q[1], q[2]});
        t.push_back({q[0], q[2], q[3]});
    }
    ScalpMesh mesh(std::move(p), std::move(t));
    mesh.setPolygons(std::vector<int32_t>(6, 2));
    return mesh;
}

// A piece covering the given triangles and points, at the whole mesh's level.
inline ScalpPiece testPiece(const char* name, uint64_t firstTriangle, uint64_t triangleCount, uint64_t firstPoint,
                            uint64_t pointCount) {
    ScalpPiece piece;
    piece.name = name;
    piece.firstTriangle = firstTriangle;
    piece.triangleCount = triangleCount;
    piece.firstPoint = firstPoint;
    piece.pointCount = pointCount;
    return piece;
}

// A deterministic generator for test inputs.
struct TestRandom {
    uint64_t state;
    explicit TestRandom(uint64_t seed) : state(seed) {}
    float uniform(float lo, float hi) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const float u = static_cast<float>(state >> 40) * 0x1p-24f;
        return lo + (hi - lo) * u;
    }
};

// A cap of `around` triangles about a pole, each with a pole vertex of its
// own at one place (a split pole), and the ring's seam split too: a point
// above the pole is as near to every one of them, to the bit.
inline ScalpMesh splitCap(int around) {
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int i = 0; i <= around; ++i) {
        const float a = 6.2831853f * float(i % around) / float(around);
        p.push_back(Vec3f(0.3f * std::cos(a), 0.3f * std::sin(a), 0.95f));
    }
    for (int i = 0; i < around; ++i) {
        p.push_back(Vec3f(0.0f, 0.0f, 1.0f));
        t.push_back({static_cast<int32_t>(p.size() - 1), i, i + 1});
    }
    return ScalpMesh(std::move(p), std::move(t));
}

}  // namespace quorvane::scalp_testing
