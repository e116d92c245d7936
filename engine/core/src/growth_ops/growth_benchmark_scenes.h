#pragma once

// The scenes of the growth benchmark, shared with the test that pins its
// output: the tessellated head patch (a wavy 316 x 316 grid, 20 units across,
// 200k triangles) under a 71 x 71 guide lattice, and the worst case, a
// 100 x 100 square of two triangles under 100 x 50 guides; both grow 1M
// strands.

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::growth_scenes {

// A wavy n x n patch, side units across, in triangles.
inline std::shared_ptr<ScalpMesh> wavyPatch(int n, float side) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = static_cast<float>(i) / static_cast<float>(n);
            const float y = static_cast<float>(j) / static_cast<float>(n);
            points.push_back(Vec3f(x, y, 0.05f * std::sin(20.0f * x) * std::cos(15.0f * y)) * side);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }
    return std::make_shared<ScalpMesh>(points, triangles);
}

// The scene's scalp, made anew: a new object has none of the caches a scalp
// keeps (its search tree, its clearance field).
inline std::shared_ptr<const ScalpMesh> makeScalp(int64_t which) {
    if (which == 0) return wavyPatch(316, 20.0f);
    constexpr float kSide = 100.0f;
    auto m = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {kSide, 0, 0}, {kSide, kSide, 0}, {0, kSide, 0}},
                                         std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    m->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return m;
}

struct Scene {
    std::shared_ptr<const ScalpMesh> scalp;
    double density;
    int columns, rows;
    float width, height, rise;
};

inline const Scene& sceneOf(int64_t which) {
    static const Scene head = [] {
        Scene s;
        s.scalp = makeScalp(0);
        s.density = 1e6 / s.scalp->totalArea;
        s.columns = s.rows = 71;
        s.width = s.height = 20.0f;
        s.rise = 3.0f;
        return s;
    }();
    static const Scene square = [] {
        Scene s;
        s.scalp = makeScalp(1);
        s.density = 100.0;
        s.columns = 100;
        s.rows = 50;
        s.width = s.height = 100.0f;
        s.rise = 3.0f;
        return s;
    }();
    return which == 0 ? head : square;
}

// The guide lattice: 16 points each, rising along the scalp's normal and
// bending a little.
inline std::shared_ptr<const GuideSet> guides(int64_t which = 0, float bend = 0.0f) {
    const Scene& sc = sceneOf(which);
    auto set = std::make_shared<GuideSet>();
    for (int y = 0; y < sc.rows; ++y)
        for (int x = 0; x < sc.columns; ++x) {
            const Vec3f at((x + 0.5f) * sc.width / sc.columns, (y + 0.5f) * sc.height / sc.rows, 0.0f);
            const SurfacePoint hit = sc.scalp->closestPoint(at + Vec3f(0.0f, 0.0f, 0.0f));
            std::vector<Vec3f> points;
            for (int j = 0; j < 16; ++j) {
                const float t = j / 15.0f;
                points.push_back(hit.position + hit.normal * (sc.rise * t) +
                                 Vec3f(bend * t * t + 0.2f * t * t, 0.1f * t, 0.0f));
            }
            Guide& g = set->addGuide(static_cast<uint64_t>(1 + x + sc.columns * y), std::move(points));
            g.root = hit.root;
        }
    return set;
}

// Every position's bits, in order: the output a faster path must keep.
inline uint64_t positionsHash(const StrandSet& s) {
    uint64_t h = hash64(s.pointCount());
    for (const Vec3f& p : s.positions()) h = hashCombineFloat(hashCombineFloat(hashCombineFloat(h, p.x), p.y), p.z);
    return h;
}

}  // namespace quorvane::growth_scenes
