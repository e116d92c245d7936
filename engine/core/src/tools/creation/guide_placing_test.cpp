/*
 * Exercises guide placement and placement tube settings with numbers small enough to check by
 * hand. Most cases build a flat scalp on which y is the height, fill a fresh hierarchy, place or
 * draw guides, and compare point counts, positions and parents. Failing input is checked through
 * the exact message or its prefix, and several cases also check what is left unchanged after a
 * failure.
 */
#include <quorvane/tools/guide_placing.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using testing::flatScalp;
using testing::standingGuide;

// Returns the message so that a test can compare it. Exceptions of other types pass through and
// fail the test, and the marker text shows that nothing was thrown.
std::string invalidArgument(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(GuidePlacing, FirstGuideOfAnEmptyGroupStandsStraight) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h;
    PlaceSettings settings;
    settings.segments = 6;
    settings.length = 0.6f;
    const uint64_t id = placeGuide(h, &scalp, settings, scalp.closestPoint(Vec3f(0.3f, 0.0f, 0.2f)));
    ASSERT_NE(h.findGroup("primary"), 0);
    const HierarchyGuide* g = h.findGuide(id);
    ASSERT_NE(g, nullptr);
    // Six segments make seven points, spaced 0.1 apart along the normal up to 0.6.
    ASSERT_EQ(g->points.size(), 7u);
    EXPECT_NEAR(g->points.back().y, 0.6f, 1e-5f);
    EXPECT_NEAR(g->points.back().x, 0.3f, 1e-5f);
    EXPECT_EQ(g->tube.width, settings.tube.width);
    // A default surface point has a face below 0, which is how a miss on the scalp is reported.
    EXPECT_EQ(invalidArgument([&] { placeGuide(h, &scalp, settings, SurfacePoint{}); }),
              "placeGuide: not a point on the scalp");
}

TEST(GuidePlacing, NeighboursLendSegmentCountShapeAndAttributes) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h;
    const int32_t g = h.addGroup("primary", 0);
    // The three guides stand at distance 1 from the origin, where the new one goes, so they weigh
    // the same and plain averages apply.
    const uint64_t a = h.addGuide(g, standingGuide(1.0f, 0.0f, 5, 1.0f), TubeProfile());
    h.addGuide(g, standingGuide(-1.0f, 0.0f, 9, 1.0f), TubeProfile());
    h.addGuide(g, standingGuide(0.0f, 1.0f, 9, 1.0f), TubeProfile());
    h.setAttribute(a, "clump", 0.9f);
    h.evaluate(&scalp);
    const uint64_t id = placeGuide(h, &scalp, PlaceSettings(), scalp.closestPoint(Vec3f(0.0f, 0.0f, 0.0f)));
    const HierarchyGuide* placed = h.findGuide(id);
    ASSERT_EQ(placed->points.size(), 8u);  // round(23 / 3) - 1 = 7 segments
    EXPECT_NEAR(polylineLength(placed->points.data(), placed->points.size()), 1.0f, 1e-4f);
    EXPECT_NEAR(placed->attributes.at("clump"), 0.9f, 1e-6f);  // only one neighbour carries it
}

// The child group exists but its parent group is empty, so the failure comes at the last step,
// when the guide would be attached.
TEST(GuidePlacing, ChildWithoutParentGuidesFailsAndKeepsNothingButGroups) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h;
    const int32_t primary = h.addGroup("primary", 0);
    h.addGroup("kids", primary);
    PlaceSettings settings;
    settings.group = "kids";
    EXPECT_EQ(invalidArgument([&] { placeGuide(h, &scalp, settings, scalp.closestPoint(Vec3f())); }),
              "no parent guides to attach a child to in the parent group");
    EXPECT_TRUE(h.guides.empty());

    // A missing group is made as a root group, and stays.
    settings.group = "fresh";
    placeGuide(h, &scalp, settings, scalp.closestPoint(Vec3f()));
    ASSERT_NE(h.findGroup("fresh"), 0);
    EXPECT_EQ(h.group(h.findGroup("fresh"))->parent, 0);
}

// The new root at x = 0.8 is 0.2 from one parent and 1.8 from the other. The child group has no
// guides of its own yet, so the shape comes from the parents while the count comes from the
// settings: 4 segments, 5 points.
TEST(GuidePlacing, ChildrenFollowTheNearestParent) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h;
    const int32_t primary = h.addGroup("primary", 0);
    h.addGuide(primary, standingGuide(-1.0f, 0.0f), TubeProfile());
    const uint64_t near = h.addGuide(primary, standingGuide(1.0f, 0.0f), TubeProfile());
    h.addGroup("kids", primary);
    h.evaluate(&scalp);
    PlaceSettings settings;
    settings.group = "kids";
    settings.segments = 4;
    const uint64_t id = placeGuide(h, &scalp, settings, scalp.closestPoint(Vec3f(0.8f, 0.0f, 0.0f)));
    EXPECT_EQ(h.findGuide(id)->parent, near);
    EXPECT_EQ(h.findGuide(id)->points.size(), 5u);
}

TEST(GuidePlacing, PathPlacementKeepsItsSpacing) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h;
    std::vector<Vec3f> path;
    for (int i = 0; i < 5; ++i) path.emplace_back(0.06f * static_cast<float>(i), 0.0f, 0.0f);
    const std::vector<uint64_t> ids = placeGuides(h, scalp, PlaceSettings(), path);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NEAR(h.findGuide(ids[1])->points[0].x, 0.12f, 1e-5f);
    EXPECT_NEAR(h.findGuide(ids[2])->points[0].x, 0.24f, 1e-5f);
    PlaceSettings dense;
    // With spacing 0 no point is too close, so all five are placed.
    dense.spacing = 0.0f;
    GuideHierarchy h2;
    EXPECT_EQ(placeGuides(h2, scalp, dense, path).size(), 5u);
}

TEST(GuidePlacing, DrawnGuidesNeedALengthAndStartOnTheScalp) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h;
    EXPECT_EQ(invalidArgument([&] {
                  // This stroke is 0.00001 long, under the least length of 0.0001.
                  drawGuide(h, scalp, PlaceSettings(), {Vec3f(0, 0.1f, 0), Vec3f(0.00001f, 0.1f, 0)});
              }),
              "drawGuide: draw a longer stroke");
    EXPECT_EQ(invalidArgument([&] {
                  // A mesh without triangles has no closest point, so the stroke has nowhere to
                  // root.
                  drawGuide(h, ScalpMesh(), PlaceSettings(), {Vec3f(), Vec3f(0, 1, 0)});
              }),
              "drawGuide: the stroke does not start on the scalp");
    PlaceSettings settings;
    settings.segments = 4;
    // The stroke starts 0.3 above the scalp. Its first point is pulled down to y = 0.
    const uint64_t id = drawGuide(h, scalp, settings, {Vec3f(0.5f, 0.3f, 0), Vec3f(0.5f, 1.3f, 0)});
    const HierarchyGuide* g = h.findGuide(id);
    ASSERT_EQ(g->points.size(), 5u);
    EXPECT_NEAR(g->points[0].y, 0.0f, 1e-6f);  // rooted at the closest scalp point
}

// Both segments head below the plane y = 0, so each is turned to run along it. Lengths must
// survive the bending, and the height check allows for rounding.
TEST(GuidePlacing, KeepOffScalpBendsUpAndKeepsLengths) {
    const ScalpMesh scalp = flatScalp();
    const std::vector<Vec3f> lying = {Vec3f(0, 0, 0), Vec3f(0.3f, -0.2f, 0), Vec3f(0.6f, -0.4f, 0)};
    const std::vector<Vec3f> out = keepOffScalp(lying, &scalp, 0.0f);
    EXPECT_EQ(out[0], lying[0]);
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_NEAR((out[i] - out[i - 1]).length(), (lying[i] - lying[i - 1]).length(), 1e-5f);
        EXPECT_GE(out[i].y, -1e-4f);
    }
    EXPECT_EQ(keepOffScalp(lying, nullptr, 0.0f), lying);
}

TEST(PlacementTube, ShapesAndErrors) {
    PlaceSettings s;
    // A name that is not built in is kept as text, and the shape stays Round until placement looks
    // the name up. A built-in name does the reverse: it sets the shape and clears the text.
    parsePlacementTube(s, R"({"shape": "Fan 2", "width": 0.2})");
    EXPECT_EQ(s.tube_shape, "Fan 2");
    EXPECT_EQ(s.tube.shape, TubeShape::Round);
    EXPECT_NEAR(s.tube.widthAt(0.5f), 0.2f, 1e-6f);
    parsePlacementTube(s, R"({"shape": "blade"})");
    EXPECT_EQ(s.tube.shape, TubeShape::Blade);
    EXPECT_TRUE(s.tube_shape.empty());
    // Taken before the bad inputs, to show that a refused text leaves the settings as they were.
    const PlaceSettings before = s;
    EXPECT_EQ(invalidArgument([&] { parsePlacementTube(s, R"({"shape": 3})"); }), "placement tube: shape is a name");
    EXPECT_EQ(invalidArgument([&] { parsePlacementTube(s, R"({"shape": ""})"); }), "placement tube: shape is a name");
    EXPECT_EQ(invalidArgument([&] { parsePlacementTube(s, "[1]"); }), "placement tube: a JSON object");
    EXPECT_EQ(invalidArgument([&] { parsePlacementTube(s, "{"); }).substr(0, 16), "placement tube: ");
    // A leading space makes the name itself invalid. The message is not pinned, just the fact that
    // it is refused.
    EXPECT_NE(invalidArgument([&] { parsePlacementTube(s, R"({"shape": " lead"})"); }), "(no error)");
    EXPECT_EQ(s.tube.shape, before.tube.shape);
    EXPECT_EQ(s.tube.width, before.tube.width);
    // The reader would recurse this deep; the text is refused first.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(invalidArgument([&] { parsePlacementTube(s, deep); }).substr(0, 16), "placement tube: ");

    // Writing the settings out and reading them into fresh ones must give back the same shape and
    // widths.
    PlaceSettings round;
    parsePlacementTube(round, placementTubeText(s));
    EXPECT_EQ(round.tube.shape, s.tube.shape);
    EXPECT_EQ(round.tube.width, s.tube.width);
}

}  // namespace
}  // namespace quorvane
