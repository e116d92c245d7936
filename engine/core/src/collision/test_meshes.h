/*
 * Builds cubes, flat grids and spheres whose point and triangle order is fixed, so tests can name
 * vertices and faces by index. Triangles wind counterclockwise seen from the side their normal
 * points to, and the order of the corners must be kept for that. The shared meshes are const; only
 * planeMesh returns a value that a test can still change.
 */
#pragma once

// Small meshes the collision tests share.

#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorvane::testing {

// The closed cube [lo, hi]^3 with outward normals.
inline std::shared_ptr<const ScalpMesh> cube(float lo = 0.0f, float hi = 1.0f) {
    std::vector<Vec3f> p;
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is binary
    // 101, so (hi, lo, hi).
    for (int i = 0; i < 8; ++i) p.emplace_back(i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo);
    // Two triangles per side, in the order low z, high z, low y, high y, low x, high x.
    std::vector<ScalpMesh::Triangle> t = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
}

// A square grid in z = height with n x n quads and normals along +z.
inline ScalpMesh planeMesh(float lo, float hi, int n, float height = 0.0f) {
    // There are n + 1 points per side with x running fastest, and n must be at least 1 because it
    // divides the steps.
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            p.emplace_back(lo + (hi - lo) * float(i) / float(n), lo + (hi - lo) * float(j) / float(n), height);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // For n = 10 the first quad has a = 0, b = 1, c = 11, d = 12. Both triangles share the
            // diagonal from a to d, and quad q owns triangles 2q and 2q + 1.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            t.push_back({a, b, d});
            t.push_back({a, d, c});
        }
    return ScalpMesh(std::move(p), std::move(t));
}

inline std::shared_ptr<const ScalpMesh> plane(float lo, float hi, int n, float height = 0.0f) {
    return std::make_shared<const ScalpMesh>(planeMesh(lo, hi, n, height));
}

// A UV sphere with outward normals.
inline std::shared_ptr<const ScalpMesh> sphere(float radius, int rings, int segments, Vec3f centre = Vec3f()) {
    const float pi = 3.14159265358979f;
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    p.push_back(centre + Vec3f(0, 0, radius));
    // The poles are single points, so only rings - 1 circles are made. It takes at least 2 rings
    // and 3 segments to close the surface.
    for (int r = 1; r < rings; ++r) {
        const float theta = pi * float(r) / float(rings);
        for (int s = 0; s < segments; ++s) {
            const float phi = 2.0f * pi * float(s) / float(segments);
            p.push_back(centre + Vec3f(radius * std::sin(theta) * std::cos(phi),
                                       radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta)));
        }
    }
    p.push_back(centre + Vec3f(0, 0, -radius));
    const int south = int(p.size()) - 1;
    // Point 0 is the north pole, hence the 1. The modulo joins the last segment to the first: with
    // 8 segments ring(1, 8) is ring(1, 0), point 1.
    auto ring = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; ++s) t.push_back({0, ring(1, s), ring(1, s + 1)});
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s) {
            t.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
            t.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        }
    // The order along the circle is the reverse of the north cap, which keeps the normals outward
    // at the other pole.
    for (int s = 0; s < segments; ++s) t.push_back({south, ring(rings - 1, s + 1), ring(rings - 1, s)});
    return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
}

}  // namespace quorvane::testing
