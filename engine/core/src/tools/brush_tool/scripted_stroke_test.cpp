#include <quorvane/tools/scripted_stroke.h>

#include <quorvane/session/flow.h>
#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/session_stroke_host.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace {

GroomData groom(bool withScalp) {
    GroomData data;
    if (withScalp) data.scalp = std::make_shared<const ScalpMesh>(testing::flatScalp());
    data.hierarchyJson = testing::primaries({0.0f, 1.0f}).toJson();
    return data;
}

template <typename E, typename Call>
std::string messageOf(Call call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ScriptedStroke, GuideStrokesCommitTheirHierarchy) {
    GroomSession session(groom(true));
    SessionStrokeHost host(session);
    BrushToolSettings comb;
    comb.parseBrushKind("comb");
    EXPECT_EQ(scriptedStroke(host, comb, {}), 0u);
    ASSERT_EQ(host.edits().size(), 1u);
    EXPECT_EQ(host.edits()[0].label, "comb");
    // The unchanged hierarchy, as rooted on the scalp.
    const GuideHierarchy same = GuideHierarchy::fromJson(host.edits()[0].texts[StrokeEdit::GuideData].after);
    const GuideHierarchy stored = testing::primaries({0.0f, 1.0f});
    ASSERT_EQ(same.guides.size(), 2u);
    for (size_t i = 0; i < 2; ++i) testing::expectSamePoints(same.guides[i].points, stored.guides[i].points);

    comb.brush.radius = 0.5f;
    scriptedStroke(host, comb, {Vec3f(0, 0.5f, 0), Vec3f(0.3f, 0.5f, 0)});
    const GuideHierarchy combed = GuideHierarchy::fromJson(host.edits()[1].texts[StrokeEdit::GuideData].after);
    EXPECT_GT(combed.guides[0].points.back().x, 0.01f);
    EXPECT_EQ(combed.guides[1].points.back().x, 1.0f);
}

TEST(ScriptedStroke, FlowLaysAndErasesPins) {
    GroomSession session(groom(true));
    SessionStrokeHost host(session);
    BrushToolSettings flow;
    flow.parseBrushKind("flow");
    flow.brush.radius = 0.5f;
    const std::vector<Vec3f> path = {Vec3f(-1, 0.1f, 0), Vec3f(1, 0.1f, 0)};
    scriptedStroke(host, flow, path);
    const FlowSet laid = FlowSet::fromJson(session.data().flowJson);
    ASSERT_FALSE(laid.pins.empty());
    flow.brush.strength = -1.0f;
    scriptedStroke(host, flow, path);
    EXPECT_LT(FlowSet::fromJson(session.data().flowJson).pins.size(), laid.pins.size());
}

TEST(ScriptedStroke, VertexMapsAreMadeAndPainted) {
    GroomSession session(groom(true));
    SessionStrokeHost host(session);
    BrushToolSettings paint;
    paint.parseBrushKind("paint");
    paint.paint_kind = "vertices";
    paint.brush.attribute = "clump";
    paint.brush.radius = 1.5f;
    // The groom has no map "clump": the stroke makes it for the cage's
    // vertices and counts those it changed; its undo removes the map again.
    const size_t changed = scriptedStroke(host, paint, {Vec3f(0, 0, 0)});
    const ScalpMap& clump = session.scalpMaps().maps.at("clump");
    EXPECT_EQ(clump.kind, "vertices");
    ASSERT_EQ(clump.values.size(), session.scalp()->points.size());
    EXPECT_EQ(changed, static_cast<size_t>(std::count_if(clump.values.begin(), clump.values.end(),
                                                          [](float v) { return v > 0.0f; })));
    EXPECT_GT(changed, 1u);
    ASSERT_TRUE(host.undo());
    EXPECT_EQ(session.scalpMaps().maps.count("clump"), 0u);
    // A zero radius still paints the vertex under it.
    paint.brush.attribute = "tiny";
    paint.brush.radius = 0.0f;
    EXPECT_EQ(scriptedStroke(host, paint, {Vec3f(1, 0, 1)}), 1u);
    paint.brush.attribute.clear();
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { scriptedStroke(host, paint, {Vec3f()}); }),
              "-attribute names the map to paint");
    paint.paint_kind = "texture";
    paint.brush.attribute = "dirt";
    EXPECT_EQ(messageOf<std::runtime_error>([&] { scriptedStroke(host, paint, {Vec3f()}); }),
              "no paint for texture map dirt (SessionStrokeHost::setTexturePaint)");
}

TEST(ScriptedStroke, RefusalsThrow) {
    GroomSession session(groom(false));
    SessionStrokeHost host(session);
    BrushToolSettings comb;
    comb.parseBrushKind("comb");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { scriptedStroke(host, comb, {Vec3f()}); }),
              "the groom has no scalp mesh");
    EXPECT_TRUE(host.edits().empty());
}

// Every kind of stroke refuses a point that is not a number, before it
// reads the groom: nothing is placed at a made-up closest point.
TEST(ScriptedStroke, PointsThatAreNoNumbersAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const char* kind : {"comb", "place", "draw", "flow", "part", "paint"}) {
        for (const Vec3f& bad : {Vec3f(nan, 0.5f, 0), Vec3f(0, inf, 0), Vec3f(0, 0, -inf)}) {
            SCOPED_TRACE(kind);
            GroomSession session(groom(true));
            SessionStrokeHost host(session);
            BrushToolSettings settings;
            settings.parseBrushKind(kind);
            settings.paint_kind = "vertices";
            settings.brush.radius = 0.5f;
            EXPECT_EQ(messageOf<std::invalid_argument>(
                          [&] { scriptedStroke(host, settings, {Vec3f(0, 0.5f, 0), bad, Vec3f(0.3f, 0.5f, 0)}); }),
                      "stroke points are finite numbers");
            EXPECT_TRUE(host.edits().empty());
        }
    }
}

}  // namespace
}  // namespace quorvane
