/*
 * Exercises mirroring on small shapes whose results can be worked out by hand: a flat scalp for
 * the topology case, a single triangle for the plane case, and three guides in a row for finding
 * mirror guides. Each test first builds a symmetry map from settings and then feeds it to the
 * functions under test, including inputs for which the symmetry is inactive.
 */
#include <quorvane/tools/brush_symmetry.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::flatScalp;
using testing::primaries;

TEST(BrushSymmetry, TopologyMirrorsAcrossTheScalp) {
    const ScalpMesh scalp = flatScalp();
    BrushSettings s;
    s.topology_symmetry = true;
    s.mirror_axis = 0;  // the topology wins
    const SymmetryMap map = symmetryMapOf(s, &scalp);
    ASSERT_TRUE(map.active());
    EXPECT_EQ(map.axis, -1);
    const Vec3f m = map.mirrorPoint(Vec3f(1.5f, 0.0f, 0.5f));
    EXPECT_NEAR(m.x, -1.5f, 1e-4f);
    EXPECT_NEAR(m.z, 0.5f, 1e-4f);
    const MirrorStamp stamp =
        mirrorStampOf(s, &scalp, Vec3f(1.5f, 0.0f, 0.5f), Vec3f(0.1f, 0, 0), [](const Vec3f&) { return 1.0f; }, {});
    ASSERT_TRUE(stamp.active);
    EXPECT_FALSE(static_cast<bool>(stamp.weight));  // the sphere of the radius
    EXPECT_NEAR(stamp.drag.x, -0.1f, 1e-4f);
    // Without a scalp the topology case yields an inactive stamp, and the seam query below returns
    // nothing instead of reading an empty mesh.
    EXPECT_FALSE(mirrorStampOf(s, nullptr, Vec3f(), Vec3f(), {}, {}).active);
    EXPECT_TRUE(symmetrySeamLines(ScalpMesh(), symmetryMapOf(s, nullptr), 0.1f).empty());

    // The seam: the edges along x = 0, lifted along the normal.
    const std::vector<Vec3f> seam = symmetrySeamLines(scalp, map, 0.01f);
    // Each seam edge contributes two points, so an edge reported by both of its triangles would
    // show up here as a larger count.
    ASSERT_EQ(seam.size(), 16u);  // 8 edges
    for (const Vec3f& p : seam) {
        EXPECT_NEAR(p.x, 0.0f, 1e-6f);
        EXPECT_NEAR(p.y, 0.01f, 1e-6f);
    }
}

TEST(BrushSymmetry, PlaneSeamsAndMirroredWeights) {
    // One triangle with a corner on the plane and the others either side.
    const ScalpMesh tri({Vec3f(0, 0, 0), Vec3f(-1, 0, 1), Vec3f(1, 0, 1)}, {{0, 1, 2}});
    BrushSettings s;
    s.mirror_axis = 0;
    const std::vector<Vec3f> seam = symmetrySeamLines(tri, symmetryMapOf(s, &tri), 0.0f);
    ASSERT_EQ(seam.size(), 2u);
    EXPECT_EQ(seam[0], Vec3f(0, 0, 0));
    EXPECT_EQ(seam[1], Vec3f(0, 0, 1));

    const BrushWeightFunction w = mirroredWeight([](const Vec3f& p) { return p.x; }, 0, 1.0f);
    // The query x = 3 is reflected across x = 1 to -1, and the wrapped function returns that
    // coordinate.
    EXPECT_EQ(w(Vec3f(3, 0, 0)), -1.0f);
    EXPECT_FALSE(static_cast<bool>(mirroredWeight({}, 0, 1.0f)));
    Vec3f lo, hi;
    const BrushReachFunction r = mirroredReach(
        [&](const Vec3f& a, const Vec3f& b) {
            lo = a;
            hi = b;
            return true;
        },
        0, 0.0f);
    r(Vec3f(1, 0, 0), Vec3f(2, 1, 1));
    // The x span 1 to 2 becomes -2 to -1 with its ends back in order, while y and z pass through
    // unchanged.
    EXPECT_EQ(lo, Vec3f(-2, 0, 0));
    EXPECT_EQ(hi, Vec3f(-1, 1, 1));
}

TEST(BrushSymmetry, MirrorGuides) {
    GuideHierarchy h = primaries({-1.0f, 0.0f, 1.0f});
    const uint64_t a = h.guides[0].id, mid = h.guides[1].id, b = h.guides[2].id;
    BrushSettings s;
    s.mirror_axis = 0;
    const SymmetryMap map = symmetryMapOf(s, nullptr);
    EXPECT_EQ(withMirrorGuides(h, {a}, map), (std::vector<uint64_t>{a, b}));
    // Both guides are already given, so each one's mirror is a repeat and the list does not grow.
    EXPECT_EQ(withMirrorGuides(h, {a, b}, map), (std::vector<uint64_t>{a, b}));
    EXPECT_EQ(withMirrorGuides(h, {mid}, map), (std::vector<uint64_t>{mid}));
    EXPECT_EQ(mirrorGuideOf(h, a, map), b);
    EXPECT_EQ(mirrorGuideOf(h, mid, map), mid);
    // An unknown id and an inactive map both give 0, which differs from a guide that mirrors to
    // itself.
    EXPECT_EQ(mirrorGuideOf(h, 99, map), 0u);
    EXPECT_EQ(mirrorGuideOf(h, a, SymmetryMap()), 0u);
}

}  // namespace
}  // namespace quorvane
