#pragma once

// Small scalps and hierarchies the hierarchy tests share.

#include <quorvane/guides/guide_hierarchy.h>
#include <gtest/gtest.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <vector>

namespace quorvane::testing {

// A square grid in the plane y = height from (-half, -half) to (half, half)
// in x and z, normals +y.
inline ScalpMesh flatScalp(float height = 0.0f, int cells = 8, float half = 4.0f) {
    std::vector<Vec3f> points;
    const float step = 2.0f * half / static_cast<float>(cells);
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j)
            points.emplace_back(-half + step * static_cast<float>(i), height, -half + step * static_cast<float>(j));
    std::vector<ScalpMesh::Triangle> triangles;
    auto at = [cells](int i, int j) { return i * (cells + 1) + j; };
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
            triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }
    return ScalpMesh(std::move(points), std::move(triangles));
}

// A straight guide standing on (x, base, z) along +y.
inline std::vector<Vec3f> standingGuide(float x, float z, int count = 5, float length = 1.0f, float base = 0.0f) {
    std::vector<Vec3f> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(x, base + length * static_cast<float>(i) / static_cast<float>(count - 1), z);
    return points;
}

// One root group "primary" with guides at the given x positions (z = 0).
inline GuideHierarchy primaries(const std::vector<float>& xs, int count = 5) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("primary", 0);
    for (float x : xs) h.addGuide(g, standingGuide(x, 0.0f, count), TubeProfile());
    return h;
}

inline void expectSamePoints(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_EQ(a[i].z, b[i].z) << i;
    }
}

inline void expectNear(const Vec3f& a, const Vec3f& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace quorvane::testing
