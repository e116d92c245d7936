/*
 * Checks the clearance numbers, the records and the strand walks on small meshes whose results can
 * be worked out by hand. The scalps are a collinear triangle of chosen diagonal, a 4 x 4 sheet and
 * a strip of 16 squares, at rest or lifted from a rest pose. The tests build settings, turn them
 * into records in host or grid mode, and run the walk over strands placed on the mesh. Refusals
 * show as a null result, mostly checked together with the reason text.
 */
#include <quorvane/growth/interpolate_clearance.h>
#include <quorvane/graph/param.h>
#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/rest_pose_collision.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvane {
namespace {

// The three points lie on one line, so the triangle has no area; only the bounding box matters to
// the measurements. With d = 0 the points coincide, which gives a scalp that has a triangle but no
// size.
ScalpMesh triangleWithDiagonal(float d) {
    // The box of (0,0,0) and (d,0,0): its diagonal is d.
    return ScalpMesh({{0, 0, 0}, {d, 0, 0}, {d * 0.5f, 0, 0}}, {{0, 1, 2}});
}

TEST(InterpolateClearance, NumbersFollowTheRoundedScalpSize) {
    const ScalpMesh scalp = triangleWithDiagonal(100.0f);
    const ClearanceSettings s = clearanceSettings(&scalp);
    ASSERT_TRUE(s.sized);
    // 8 * log2(100) is 53.15, which rounds to 53 eighths.
    EXPECT_FLOAT_EQ(s.size, static_cast<float>(std::exp2(53.0 / 8.0)));
    EXPECT_NEAR(s.size, 98.70f, 0.005f);
    // The offset is 98.70 / 2048 and the reach 98.70 / 8.
    EXPECT_NEAR(s.offset, 0.0482f, 0.00005f);
    EXPECT_NEAR(s.reach, 12.34f, 0.005f);
    // log2(98.70 / 256) is -1.375 and rounds to -1, so the cell is 2^-1 and the grid step twice
    // that.
    EXPECT_EQ(s.cell, 0.5f);
    EXPECT_EQ(s.gridStep, 1.0f);
    EXPECT_FLOAT_EQ(s.band, s.size / 8.0f * 1.001f + 0.000001f);
    std::string reason;
    // Host mode needs neither a scalp nor a collider to make a record; the raw pointer overload
    // used above leaves the collider unset.
    const auto record = makeInterpolateClearance(s, nullptr, reason, true);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->hostMode);
    EXPECT_EQ(record->grid->size(), 20u);
    EXPECT_EQ(record->offset, s.offset);
}

TEST(InterpolateClearance, NoSizeNoClearance) {
    const ScalpMesh flat = triangleWithDiagonal(0.0f);
    const ClearanceSettings s = clearanceSettings(&flat);
    EXPECT_FALSE(s.sized);
    std::string reason;
    EXPECT_FALSE(makeInterpolateClearance(s, nullptr, reason, true));
    EXPECT_EQ(reason, "its scalp has no size");
    EXPECT_FALSE(clearanceSettings(nullptr).sized);

    ParamSet params;
    params.set("take", ParamValue{std::string("shape")});
    params.set("keepClearance", ParamValue{true});
    const ScalpMesh scalp = triangleWithDiagonal(1.0f);
    EXPECT_TRUE(keepsClearance(params, &scalp));
    // Only the take changes here, so the refusal comes from it and not from keepClearance, which
    // is still true.
    params.set("take", ParamValue{std::string("length")});
    EXPECT_FALSE(keepsClearance(params, &scalp));
    EXPECT_FALSE(keepsClearance(ParamSet(), &scalp));
}

// A 4 x 4 grid of unit squares in z = 0.
std::shared_ptr<ScalpMesh> gridSheet() {
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int y = 0; y <= 4; ++y)
        for (int x = 0; x <= 4; ++x) p.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Rows hold 5 points, so a + 1 is the right neighbour, a + 5 the point above and a + 6
            // the opposite corner. The first square splits along its diagonal into 0, 1, 6 and 0,
            // 6, 5.
            const int a = y * 5 + x;
            t.push_back({a, a + 1, a + 6});
            t.push_back({a, a + 6, a + 5});
        }
    return std::make_shared<ScalpMesh>(std::move(p), std::move(t));
}

TEST(InterpolateClearance, TheColliderIsTheFieldInRestAndTheRestDataWhenDeformed) {
    const std::shared_ptr<const ScalpMesh> still = gridSheet();
    const ClearanceSettings s = clearanceSettings(still);
    ASSERT_TRUE(s.collider);
    EXPECT_TRUE(s.collider->field);
    EXPECT_FALSE(s.collider->restPose);
    std::string reason;
    const auto record = makeInterpolateClearance(s, still, reason, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->collider, s.collider);
    StrandSet strands;
    strands.addStrand(1, {{0.9f, 0.1f, 0.0f}, {0.9f, 0.1f, 1.0f}});
    // The still scalp has no rest pose to walk into, so the call is refused before it looks at the
    // strands.
    EXPECT_FALSE(clearanceWalk(*record, strands, reason));
    EXPECT_EQ(reason, "no deformed scalp's walk");
    // Rest points equal to the points: not deformed.
    auto same = gridSheet();
    same->setRestPoints(same->points);
    EXPECT_FALSE(clearanceSettings(std::shared_ptr<const ScalpMesh>(same)).collider->restPose);

    // Lifted by 0.5 from its rest pose: walked from the rest data.
    auto moved = gridSheet();
    // The rest copy must be taken before the points are lifted, or both poses would be equal and
    // the scalp would not count as deformed.
    std::vector<Vec3f> rest = moved->points;
    for (Vec3f& p : moved->points) p.z += 0.5f;
    moved->setRestPoints(rest);
    const std::shared_ptr<const ScalpMesh> deformed = moved;
    const ClearanceSettings d = clearanceSettings(deformed);
    ASSERT_TRUE(d.collider);
    ASSERT_TRUE(d.collider->restPose);
    const auto walked = makeInterpolateClearance(d, deformed, reason, true);
    StrandSet three;
    three.addStrand(1, {{0.9f, 0.1f, 0.5f}, {0.9f, 0.1f, 1.5f}});
    // The empty strand sits between two others to show that cursors stay lined up with strand
    // indices.
    three.addStrand(2, {});
    three.addStrand(3, {{0.2f, 0.7f, 0.5f}, {0.2f, 0.7f, 1.5f}});
    // The walk starts from each strand's root, so the roots must lie on the deformed mesh. The
    // point (0.9, 0.1) falls in triangle 0, 1, 6 with corner 1 nearest; (0.2, 0.7) falls in
    // triangle 0, 6, 5 with corner 5 nearest.
    three.mutableRoots()[0] = deformed->closestPoint({0.9f, 0.1f, 0.5f}).root;
    three.mutableRoots()[2] = deformed->closestPoint({0.2f, 0.7f, 0.5f}).root;
    const auto cursors = clearanceWalk(*walked, three, reason);
    ASSERT_TRUE(cursors);
    // The nearest corners of the roots' triangles; a strand without points keeps -1.
    EXPECT_EQ(*cursors, (std::vector<int32_t>{1, -1, 5}));

    // Grid mode, as the GPU preview asks: the dense field, and on the deformed
    // scalp the rest field with the walk over the deformed mesh.
    const auto still_grid = makeInterpolateClearance(s, still, reason, false);
    ASSERT_TRUE(still_grid) << reason;
    EXPECT_FALSE(still_grid->hostMode);
    ASSERT_TRUE(still_grid->grid);
    // Compared by content, since the expected data comes from a separate kernelData call.
    EXPECT_EQ(*still_grid->grid, *s.collider->field->kernelData(s.gridOffset, s.band));
    EXPECT_FALSE(still_grid->walkGraph);
    // In grid mode the record of a still scalp keeps no collider at all, which leads to the same
    // reason as in host mode.
    EXPECT_FALSE(clearanceWalk(*still_grid, strands, reason));
    EXPECT_EQ(reason, "no deformed scalp's walk");
    const auto walked_grid = makeInterpolateClearance(d, deformed, reason, false);
    ASSERT_TRUE(walked_grid) << reason;
    ASSERT_TRUE(walked_grid->grid);
    ASSERT_TRUE(walked_grid->walkGraph);
    EXPECT_EQ(*walked_grid->walkGraph, *d.collider->restPose->kernelData());
    // The lifted sheet has no face without area, so the guide length of 1 cannot cause a refusal,
    // and both modes must give the same cursors.
    const auto gridCursors = clearanceWalk(*walked_grid, three, reason, 1.0f);
    ASSERT_TRUE(gridCursors) << reason;
    EXPECT_EQ(*gridCursors, *cursors);
}

// Grid mode over a deformed scalp refuses strands whose roots come near a
// point whose posed faces have no area (its frame cannot carry points into
// the rest pose); the host's walk takes them, and strands far away pass.
TEST(InterpolateClearance, GridModeRefusesStrandsNearADegenerateFace) {
    // A strip of 16 unit squares along x, lifted by 0.5 from its rest pose.
    std::vector<Vec3f> rest;
    std::vector<ScalpMesh::Triangle> triangles;
    // Points come in pairs: 2 * x at y = 0 and 2 * x + 1 at y = 1.
    for (int x = 0; x <= 16; ++x) {
        rest.emplace_back(static_cast<float>(x), 0.0f, 0.0f);
        rest.emplace_back(static_cast<float>(x), 1.0f, 0.0f);
    }
    for (int x = 0; x < 16; ++x) {
        // The square at x = 0 has corners 0, 2, 3 and 1, and both of its triangles use corners 0
        // and 3.
        const int a = 2 * x;
        triangles.push_back({a, a + 2, a + 3});
        triangles.push_back({a, a + 3, a + 1});
    }
    const auto lifted = [&](bool fold) {
        std::vector<Vec3f> posed = rest;
        for (Vec3f& p : posed) p.z += 0.5f;
        // Corner 0 folded onto point 3: both of its faces lose their area.
        if (fold) posed[0] = posed[3];
        auto mesh = std::make_shared<ScalpMesh>(posed, triangles);
        // The rest points stay unfolded in both cases, so the lengths are the same with and
        // without the fold. The rest diagonal is sqrt(257), about 16.03, which rounds to a size of
        // 16 and gives a band of about 2.002.
        mesh->setRestPoints(rest);
        return std::shared_ptr<const ScalpMesh>(mesh);
    };
    const auto strandAt = [](const ScalpMesh& mesh, float x) {
        StrandSet s;
        s.addStrand(1, {{x, 0.5f, 0.5f}, {x, 0.5f, 0.6f}});
        s.mutableRoots()[0] = mesh.closestPoint({x, 0.5f, 0.5f}).root;
        return s;
    };
    std::string reason;
    for (bool fold : {false, true}) {
        SCOPED_TRACE(fold ? "folded" : "whole");
        const std::shared_ptr<const ScalpMesh> deformed = lifted(fold);
        const ClearanceSettings d = clearanceSettings(deformed);
        ASSERT_TRUE(d.collider && d.collider->restPose);
        const auto grid = makeInterpolateClearance(d, deformed, reason, false);
        ASSERT_TRUE(grid && grid->walkGraph) << reason;
        const auto host = makeInterpolateClearance(d, deformed, reason, true);
        ASSERT_TRUE(host) << reason;
        // The folded corner is posed at (1, 1, 0.5), about 0.71 from the near root and 14.5 from
        // the far one. The guide and band terms alone put the limit at 1.01 * (0.4 + 2.002), about
        // 2.43.
        const StrandSet near = strandAt(*deformed, 1.5f), far = strandAt(*deformed, 15.5f);
        // The same near strand must pass on the whole strip, which shows that the fold causes the
        // refusal.
        EXPECT_EQ(clearanceWalk(*grid, near, reason, 0.1f) != nullptr, !fold);
        if (fold) {
            EXPECT_EQ(reason, "its strands come near a degenerate face of the deformed scalp");
        }
        // Host mode skips the distance test, so the near strand passes even on the folded strip.
        EXPECT_TRUE(clearanceWalk(*host, near, reason, 0.1f)) << reason;
        EXPECT_TRUE(clearanceWalk(*grid, far, reason, 0.1f)) << reason;
    }
}

TEST(InterpolateClearance, TheGpuPreviewAsksThroughClearanceFor) {
    ParamSet params;
    params.set("take", ParamValue{std::string("shape")});
    params.set("keepClearance", ParamValue{true});
    const std::shared_ptr<const ScalpMesh> sheet = gridSheet();
    std::string reason;
    const auto record = clearanceFor(params, sheet, reason, false);
    ASSERT_TRUE(record) << reason;
    EXPECT_FALSE(record->hostMode);
    EXPECT_TRUE(record->grid);
    // The same options and scalp serve both modes; only the last argument decides which record is
    // made.
    EXPECT_TRUE(clearanceFor(params, sheet, reason, true)->hostMode);
    params.set("keepClearance", ParamValue{false});
    EXPECT_FALSE(clearanceFor(params, sheet, reason, false));
    EXPECT_EQ(reason, "it does not keep clearance");
    params.set("keepClearance", ParamValue{true});
    // A null scalp already fails the option test, so the reason is not the one about size.
    EXPECT_FALSE(clearanceFor(params, nullptr, reason, false));
    EXPECT_EQ(reason, "it does not keep clearance");
    // A scalp with triangles but no size.
    const auto flat = std::make_shared<const ScalpMesh>(triangleWithDiagonal(0.0f));
    // This scalp has a triangle and passes the option test, so the refusal comes later, from the
    // unsized settings.
    EXPECT_FALSE(clearanceFor(params, flat, reason, false));
    EXPECT_EQ(reason, "its scalp has no size");
}

}  // namespace
}  // namespace quorvane
