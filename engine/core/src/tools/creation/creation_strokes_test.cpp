/*
 * Runs creation strokes on a flat scalp, with symmetry off and on, and checks what they add by
 * count, order and place. The strokes append to their containers, so later expectations in a test
 * build on what earlier calls left there. The last test covers soloing guides, which writes a
 * freeze value to them.
 */
#include <quorvane/tools/creation_strokes.h>

#include <quorvane/session/flow.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_solo.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace quorvane {
namespace {

using testing::flatScalp;
using testing::primaries;
using testing::standingGuide;

// Gives the message of a thrown std::invalid_argument for comparing. Any other exception passes
// through and fails the test.
std::string invalidArgument(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(CreationStrokes, StrokeGroupsByLevel) {
    GuideHierarchy h;
    h.addGroup("primary", 0);
    BrushSettings brush;
    brush.level = 2;
    EXPECT_EQ(invalidArgument([&] { strokeGuideGroup(h, brush); }), "no guides at level 1 to be the parents");
    brush.level = 1;
    EXPECT_EQ(strokeGuideGroup(h, brush), "primary_children");
    // The second call finds the group the first added, by its depth, so there are still two.
    EXPECT_EQ(strokeGuideGroup(h, brush), "primary_children");
    EXPECT_EQ(h.groups.size(), 2u);
    brush.group = "elsewhere";
    EXPECT_EQ(strokeGuideGroup(h, brush), "elsewhere");
    GuideHierarchy empty;
    EXPECT_EQ(strokeGuideGroup(empty, BrushSettings()), "primary");
}

TEST(CreationStrokes, SymmetricPlacingSkipsThePlane) {
    const ScalpMesh scalp = flatScalp();
    BrushToolSettings settings;
    settings.brush.mirror_axis = 0;
    GuideHierarchy h;
    // The twin would be 0.00002 away, under the 0.0001 limit, so one guide is placed.
    EXPECT_EQ(placeGuideStroke(h, scalp, settings, scalp.closestPoint(Vec3f(0.00001f, 0, 0)), false), 1u);
    EXPECT_EQ(h.guides.size(), 1u);
    GuideHierarchy two;
    EXPECT_EQ(placeGuideStroke(two, scalp, settings, scalp.closestPoint(Vec3f(0.1f, 0, 0)), false), 2u);
    ASSERT_EQ(two.guides.size(), 2u);
    EXPECT_NEAR(two.guides[1].points[0].x, -0.1f, 1e-5f);

    GuideHierarchy drawn;
    drawGuideStroke(drawn, scalp, settings, {Vec3f(0.5f, 0, 0), Vec3f(0.5f, 1, 0)});
    EXPECT_EQ(drawn.guides.size(), 2u);

    PartSet parts;
    // On the plane x = 0 the path is its own mirror image, which leaves one part. The next stroke
    // at x = 1 adds two.
    drawPartStroke(parts, scalp, settings, {Vec3f(0, 0, -1), Vec3f(0, 0, 1)});
    EXPECT_EQ(parts.parts.size(), 1u);
    drawPartStroke(parts, scalp, settings, {Vec3f(1, 0, -1), Vec3f(1, 0, 1)});
    ASSERT_EQ(parts.parts.size(), 3u);
    EXPECT_EQ(parts.parts[2].name, "part2");
}

TEST(CreationStrokes, FlowPinsLaidCombedAndErased) {
    const ScalpMesh scalp = flatScalp();
    BrushToolSettings settings;
    std::vector<Vec3f> path;
    for (int i = 0; i <= 10; ++i) path.emplace_back(0.1f * static_cast<float>(i), 0, 0);
    // With zero weight nothing is combed or erased, so only the laying shows.
    const PathWeight none = [](const Vec3f&, std::size_t) { return 0.0f; };
    std::vector<FlowPin> pins;
    brushFlowPins(pins, scalp, settings, path, none, 0.3f, false);
    ASSERT_EQ(pins.size(), 4u);  // at 0, 0.3, 0.6, 0.9
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].line, 0);
        EXPECT_EQ(pins[i].seq, static_cast<int32_t>(i));
    }
    // Erasing drops exactly the pins with weight, and lays nothing.
    const PathWeight nearStart = [](const Vec3f& p, std::size_t) { return p.x < 0.4f ? 1.0f : 0.0f; };
    brushFlowPins(pins, scalp, settings, path, nearStart, 0.3f, true);
    EXPECT_EQ(pins.size(), 2u);

    // Mirrored passes lay on lines of their own.
    settings.brush.mirror_axis = 0;
    // The plane at x = -1 sends the path to -2 through -3, clear of the first line, so both passes
    // lay four pins.
    settings.brush.mirror_center = -1.0f;
    std::vector<FlowPin> both;
    brushFlowPins(both, scalp, settings, path, none, 0.3f, false);
    ASSERT_EQ(both.size(), 8u);
    EXPECT_EQ(both[0].line, 0);
    EXPECT_EQ(both[7].line, 1);

    FlowSet flow;
    settings.flow_sink = "whorl";
    settings.brush.mirror_center = 0.0f;
    brushFlowSinks(flow, scalp, settings, {Vec3f(0, 0, 0)}, 0.5f, false);
    EXPECT_EQ(flow.sinks.size(), 1u);
    // Twins 2 apart are well past a quarter of the radius. The mirrored sink comes last, with its
    // angle negated.
    brushFlowSinks(flow, scalp, settings, {Vec3f(1, 0, 0)}, 0.5f, false);
    ASSERT_EQ(flow.sinks.size(), 3u);
    EXPECT_EQ(flow.sinks[2].angle, -70.0f);
    settings.flow_sink = "spiral";
    // 23 characters cover the fixed start; the rest of the message is left open.
    EXPECT_EQ(invalidArgument([&] { brushFlowSinks(flow, scalp, settings, {Vec3f()}, 0.5f, false); }).substr(0, 23),
              "flow sink: unknown kind");
}

TEST(GuideSolo, SoloFreesDescendantsAndRepeatsAsNoChange) {
    GuideHierarchy h = primaries({0.0f, 1.0f});
    const uint64_t parent = h.guides[0].id;
    const uint64_t other = h.guides[1].id;
    const int32_t kids = h.addGroup("kids", h.findGroup("primary"));
    const uint64_t child = h.addChildGuide(kids, parent, standingGuide(0.1f, 0.0f));
    EXPECT_TRUE(applySolo(h, {parent}, "freeze"));
    EXPECT_EQ(h.findGuide(parent)->attributes.at("freeze"), 0.0f);
    EXPECT_EQ(h.findGuide(child)->attributes.at("freeze"), 0.0f);
    EXPECT_EQ(h.findGuide(other)->attributes.at("freeze"), 1.0f);
    EXPECT_FALSE(applySolo(h, {parent}, "freeze"));
    // Solo reaches down to descendants but not up: the child's own parent is now frozen.
    EXPECT_TRUE(applySolo(h, {child}, "freeze"));
    EXPECT_EQ(h.findGuide(parent)->attributes.at("freeze"), 1.0f);
    // An empty list takes the attribute away altogether, so a repeat finds nothing to change.
    EXPECT_TRUE(applySolo(h, {}, "freeze"));
    EXPECT_FALSE(h.hasAttributes());
    EXPECT_FALSE(applySolo(h, {}, "freeze"));
}

}  // namespace
}  // namespace quorvane
