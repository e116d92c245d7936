// Points whose squared distances pass what a float holds (some 1.8e19 units
// away) still find their nearest: the closest scalp point in every form of
// its search, the mapping of a point, the point index's nearest, scattered
// values, flow pins, the part-line side and the parent a placed or demoted
// child follows.

#include <quorvane/foundation/point_index.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/interpolate_scattered.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/session/flow.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/tools/guide_placing.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A unit square in z = 0: face 0 below its diagonal (x > y), face 1 above.
std::shared_ptr<const ScalpMesh> square() {
    return std::make_shared<const ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                             std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
}

// Two right triangles in z = 0 a million units apart: at 1e20 units a double
// still tells them apart (where it cannot tell a point a unit to the side).
std::shared_ptr<const ScalpMesh> twoIslands() {
    return std::make_shared<const ScalpMesh>(
        std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1e6f, 0, 0}, {1e6f + 1.0f, 0, 0}, {1e6f, 1, 0}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {3, 4, 5}});
}

TEST(FarPoints, EveryNearestSearchFindsTheNearest) {
    const std::shared_ptr<const ScalpMesh> built = twoIslands();
    // The same islands refitted from another pose's tree.
    std::vector<Vec3f> moved = built->points;
    for (Vec3f& p : moved) p.y += 5.0f;
    const ScalpMesh other(moved, built->triangles);
    other.closestPoint(Vec3f());
    const ScalpMesh refitted = other.withPoints(built->points);
    ASSERT_TRUE(refitted.bvhIsRefitted());
    const ScalpMapping mapping(built, built, TransferSettings());

    const struct {
        Vec3f p;
        int32_t face;
        Vec3f on;
        float distance;
    } far[] = {
        {{1e20f, 0.25f, 0.0f}, 1, {1e6f + 1.0f, 0.0f, 0.0f}, 1e20f},
        {{-1e20f, 0.25f, 0.0f}, 0, {0.0f, 0.25f, 0.0f}, 1e20f},
        {{0.25f, -3e38f, -3e38f}, 0, {0.25f, 0.0f, 0.0f}, kInf},  // past a float even unsquared
    };
    for (const auto& c : far) {
        const std::string at = std::to_string(c.p.x) + " " + std::to_string(c.p.y) + " " + std::to_string(c.p.z);
        for (const ScalpMesh* mesh : {built.get(), &refitted}) {
            float distance = 0.0f;
            const SurfacePoint s = mesh->closestPoint(c.p, kInf, &distance);
            EXPECT_EQ(s.root.face, c.face) << at;
            EXPECT_NEAR((s.position - c.on).length(), 0.0f, 1e-6f) << at;
            EXPECT_FLOAT_EQ(distance, c.distance) << at;
            // Beyond a limit there is still no answer, at its true distance.
            EXPECT_EQ(mesh->closestPoint(c.p, 10.0f, &distance).root.face, -1) << at;
            EXPECT_FLOAT_EQ(distance, c.distance) << at;
        }
        EXPECT_EQ(built->closestPointBruteForce(c.p).root.face, c.face) << at;
        EXPECT_EQ(mapping.mapPoint(c.p).target.root.face, c.face) << at;
    }

    // The point index, with and without its whole tree, and the values
    // scattered over its points.
    const std::vector<Vec3f> points = {{1e6f, 0, 0}, {0, 0, 0}, {2e6f, 0, 0}};
    const PointIndex index(points);
    for (const float x : {-1e20f, 1e20f}) {
        const std::vector<std::size_t> order =
            x < 0 ? std::vector<std::size_t>{1, 0, 2} : std::vector<std::size_t>{2, 0, 1};
        std::size_t found[3];
        float squares[3];
        ASSERT_EQ(index.nearest(Vec3f(x, 0, 0), 3, found, squares), 3u);
        EXPECT_EQ(std::vector<std::size_t>(found, found + 3), order) << x;
        EXPECT_EQ(squares[0], kInf);
        std::size_t count = 0;
        const Vec3f query(x, 0, 0);
        PointIndex::nearestWithoutTree(points, &query, 1, 3, found, squares, &count);
        EXPECT_EQ(std::vector<std::size_t>(found, found + count), order) << x;
        EXPECT_EQ(index.nearestOne(query, nullptr), order[0]) << x;
    }
    // As far as this, the three weigh alike.
    EXPECT_NEAR(interpolateScattered(points, {3.0f, 6.0f, 9.0f}, {Vec3f(-1e20f, 0, 0)})[0], 6.0f, 1e-4f);

    // Two flow pins: from as far as this they weigh alike, as from a point
    // as far from either.
    FlowSet flow;
    FlowPin along;
    along.root = {0, 0.9f, 0.1f};
    along.local = {1.0f, 0.0f, 0.0f};
    FlowPin across = along;
    across.root = {1, 0.1f, 0.9f};
    across.local = {0.0f, 0.0f, 1.0f};
    flow.pins = {along, across};
    const FlowField field(flow, *square());
    ASSERT_FALSE(field.empty());
    const Vec3f up(0, 0, 1);
    const Vec3f alike = field.directionAt(Vec3f(50, 50, 0), up);
    ASSERT_GT(alike.length(), 0.5f);
    for (const Vec3f& p : {Vec3f(1e20f, 0.0f, 0.0f), Vec3f(0.0f, -1e20f, 0.0f)})
        EXPECT_NEAR((field.directionAt(p, up) - alike).length(), 0.0f, 1e-5f) << p.x;

    // The side of a part line along the square's lower edge.
    PartSet parts;
    parts.parts.push_back({"edge", {StrandRoot{0, 0.0f, 0.0f}, StrandRoot{0, 1.0f, 0.0f}}});
    const PartLines lines(parts, *square());
    ASSERT_FALSE(lines.empty());
    for (const float y : {-1e20f, 1e20f}) {
        const PartLines::Side side = lines.sideAt(Vec3f(0.5f, y, 0.0f));
        EXPECT_EQ(side.part, 0) << y;
        EXPECT_EQ(side.side, y < 0 ? 1 : -1) << y;
        EXPECT_FLOAT_EQ(side.distance, 1e20f) << y;
    }

    // A child placed near the origin follows the nearer of two parents that
    // both stand farther than a float's square holds.
    GuideHierarchy h;
    const int32_t primary = h.addGroup("primary", 0);
    h.addGuide(primary, testing::standingGuide(-3e19f, 0.0f), TubeProfile());
    const uint64_t nearer = h.addGuide(primary, testing::standingGuide(2e19f, 0.0f), TubeProfile());
    h.addGroup("kids", primary);
    PlaceSettings settings;
    settings.group = "kids";
    const uint64_t child = placeGuide(h, built.get(), settings, built->closestPoint(Vec3f(0.5f, 0.5f, 0.0f)));
    EXPECT_EQ(h.findGuide(child)->parent, nearer);
    // And a group demoted below them: its guide follows the nearer too.
    const int32_t loose = h.addGroup("loose", 0);
    const uint64_t follower = h.addGuide(loose, testing::standingGuide(0.5f, 0.0f), TubeProfile());
    h.demoteGroup(loose, primary);
    EXPECT_EQ(h.findGuide(follower)->parent, nearer);
}

}  // namespace
}  // namespace quorvane
