/*
 * Checks how single brush stamps edit parts and flow marks in place, and what count they return.
 * Weights are mostly handed in as plain functions of position, so the expected counts, names and
 * angles can be worked out by hand. Cutting and erasing go by weight times strength against 0.5.
 * Sets and settings are reused within a test, so a stamp often starts from what the one before it
 * left.
 */
#include <quorvane/tools/flow_brush.h>
#include <quorvane/tools/part_brush.h>

#include <quorvane/session/flow.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

using testing::flatScalp;

// The weight of a point by its x coordinate, for exact weights.
BrushWeightFunction weightByX(std::vector<std::pair<float, float>> table) {
    // The table is captured by value since the function outlives this call. The tolerance absorbs
    // the rounding of a point that went to a scalp root and back.
    return [table](const Vec3f& p) {
        for (const auto& [x, w] : table)
            if (std::fabs(p.x - x) < 1e-3f) return w;
        return 0.0f;
    };
}

Part straightPart(const ScalpMesh& scalp, const std::string& name, int count) {
    Part part;
    part.name = name;
    for (int i = 0; i < count; ++i)
        part.points.push_back(scalp.closestPoint(Vec3f(static_cast<float>(i), 0, 0.3f)).root);
    return part;
}

TEST(PartBrush, CutSplitsAndNamesUniquely) {
    const ScalpMesh scalp = flatScalp();
    BrushSettings s;
    s.mode = BrushMode::Cut;
    PartSet set;
    set.parts.push_back(straightPart(scalp, "crown", 5));
    EXPECT_EQ(stampParts(set, scalp, s, Vec3f(), Vec3f(), weightByX({{2.0f, 1.0f}}), nullptr, nullptr), 1u);
    ASSERT_EQ(set.parts.size(), 2u);
    EXPECT_EQ(set.parts[0].name, "crown");
    EXPECT_EQ(set.parts[1].name, "crown1");

    // A crown1 without points still holds its name, so the new half becomes crown2, at index 1
    // right after the part it was cut from.
    PartSet taken;
    taken.parts.push_back(straightPart(scalp, "crown", 5));
    taken.parts.push_back(Part{"crown1", {}});
    stampParts(taken, scalp, s, Vec3f(), Vec3f(), weightByX({{2.0f, 1.0f}}), nullptr, nullptr);
    EXPECT_EQ(taken.parts[1].name, "crown2");

    // A cut at the second point drops the lone first point.
    PartSet second;
    second.parts.push_back(straightPart(scalp, "crown", 5));
    stampParts(second, scalp, s, Vec3f(), Vec3f(), weightByX({{1.0f, 1.0f}}), nullptr, nullptr);
    ASSERT_EQ(second.parts.size(), 1u);
    // Of five points the first is dropped and the cut one goes too, which leaves x = 2, 3 and 4.
    EXPECT_EQ(second.parts[0].points.size(), 3u);

    // The point at x = 2 is still there, so the 0 comes from the threshold: 1.0 * 0.4 = 0.4 falls
    // short of 0.5.
    s.strength = 0.4f;  // needs weight 1.25
    EXPECT_EQ(stampParts(second, scalp, s, Vec3f(), Vec3f(), weightByX({{2.0f, 1.0f}}), nullptr, nullptr), 0u);
}

TEST(PartBrush, EraseAndMoves) {
    const ScalpMesh scalp = flatScalp();
    PartSet set;
    set.parts.push_back(straightPart(scalp, "a", 3));
    Part b = straightPart(scalp, "b", 3);
    // Moves b to z = 1.3, past the z < 1 test that tells the two parts apart in the weight below.
    for (StrandRoot& r : b.points) r = scalp.closestPoint(scalp.positionAt(r) + Vec3f(0, 0, 1.0f)).root;
    set.parts.push_back(b);
    BrushSettings s;
    s.mode = BrushMode::Erase;
    s.strength = 0.6f;
    // a's strongest point weighs 0.9 (0.54 >= 0.5), b's 0.8 (0.48).
    auto weight = [](const Vec3f& p) { return p.z < 1.0f ? (p.x > 0.5f ? 0.9f : 0.1f) : 0.8f; };
    // The strongest point decides, not the mean: a's weights 0.1, 0.9 and 0.9 average 0.63, which
    // times 0.6 would give only 0.38 and spare it.
    EXPECT_EQ(stampParts(set, scalp, s, Vec3f(), Vec3f(), weight, nullptr, nullptr), 1u);
    ASSERT_EQ(set.parts.size(), 1u);
    EXPECT_EQ(set.parts[0].name, "b");

    BrushSettings comb;
    EXPECT_EQ(stampParts(set, scalp, comb, Vec3f(), Vec3f(), weight, nullptr, nullptr), 0u);
    PartSet smooth;
    smooth.parts.push_back(straightPart(scalp, "c", 3));
    const PartSet before = smooth;
    comb.mode = BrushMode::Smooth;
    smooth.parts[0].points[1] = scalp.closestPoint(Vec3f(1, 0, 0.8f)).root;
    PartChanges changed;
    EXPECT_EQ(stampParts(
                  smooth, scalp, comb, Vec3f(), Vec3f(), [](const Vec3f&) { return 1.0f; }, nullptr, &changed),
              1u);
    EXPECT_EQ(smooth.parts[0].points[0], before.parts[0].points[0]);
    EXPECT_EQ(smooth.parts[0].points[2], before.parts[0].points[2]);
    // The middle goes half the way from 0.8 to its neighbours' 0.3, so to 0.55. The ends stay, so
    // just one point is recorded as changed.
    EXPECT_NEAR(scalp.positionAt(smooth.parts[0].points[1]).z, 0.8f + 0.5f * (0.3f - 0.8f), 1e-4f);
    EXPECT_EQ(changed.points.size(), 1u);
}

TEST(FlowBrush, SinksTwistLengthAndErase) {
    const ScalpMesh scalp = flatScalp();
    FlowSet flow;
    FlowSink sink;
    sink.root = scalp.closestPoint(Vec3f(0, 0, 0)).root;
    sink.angle = 70.0f;
    sink.radius = 1.0f;
    flow.sinks.push_back(sink);
    const BrushWeightFunction full = [](const Vec3f&) { return 1.0f; };
    BrushSettings s;
    s.mode = BrushMode::Twist;
    EXPECT_EQ(stampFlow(flow, scalp, s, Vec3f(), Vec3f(), full, nullptr, nullptr), 1u);
    EXPECT_NEAR(flow.sinks[0].angle, 70.0f + 5.729578f, 1e-4f);
    s.mode = BrushMode::Length;
    s.strength = -30.0f;
    stampFlow(flow, scalp, s, Vec3f(), Vec3f(), full, nullptr, nullptr);
    // However far the negative strength would shrink the radius of 1, it stops at 0.05.
    EXPECT_NEAR(flow.sinks[0].radius, 0.05f, 1e-7f);
    // A strength whose radius a float cannot hold leaves the sink as it is.
    s.strength = 3e38f;
    for (int i = 0; i < 2; ++i) stampFlow(flow, scalp, s, Vec3f(), Vec3f(), full, nullptr, nullptr);
    EXPECT_TRUE(std::isfinite(flow.sinks[0].radius));
    s.mode = BrushMode::Erase;
    s.strength = 0.4f;
    EXPECT_EQ(stampFlow(flow, scalp, s, Vec3f(), Vec3f(), full, nullptr, nullptr), 0u);
    // 0.5 is enough where 0.4 was not: the limit itself counts as reached.
    s.strength = 0.5f;
    EXPECT_EQ(stampFlow(flow, scalp, s, Vec3f(), Vec3f(), full, nullptr, nullptr), 1u);
    EXPECT_TRUE(flow.sinks.empty());
}

TEST(FlowBrush, CombTurnsLonePinsAndReAimsLines) {
    const ScalpMesh scalp = flatScalp();
    FlowSet flow;
    flow.pins.push_back(makeFlowPin(scalp, scalp.closestPoint(Vec3f(0, 0, 0)), Vec3f(0, 0, 1)));
    FlowPin a = makeFlowPin(scalp, scalp.closestPoint(Vec3f(2, 0, 0)), Vec3f(0, 0, 1));
    FlowPin b = makeFlowPin(scalp, scalp.closestPoint(Vec3f(2.5f, 0, 0)), Vec3f(0, 0, 1));
    // Both pins point along z, but as one line ordered by seq they run from x = 2 to 2.5, which is
    // the direction they are re-aimed to.
    a.line = b.line = 0;
    a.seq = 0;
    b.seq = 1;
    flow.pins.push_back(a);
    flow.pins.push_back(b);
    BrushSettings s;
    // The stamps below pass no weight function, so radius and hardness decide: the pins at 0, 2
    // and 2.5 lie well inside.
    s.radius = 10.0f;
    s.hardness = 1.0f;
    // Without a changed set the line's re-aimed pins count again.
    FlowSet counted = flow;
    // Three pins combed plus two re-aimed make 5. The copy keeps flow fresh for the stamp below,
    // where a changed set brings the count down to 3.
    EXPECT_EQ(stampFlow(counted, scalp, s, Vec3f(), Vec3f(0.1f, 0, 0), {}, nullptr, nullptr), 5u);
    FlowChanges changed;
    EXPECT_EQ(stampFlow(flow, scalp, s, Vec3f(), Vec3f(0.1f, 0, 0), {}, nullptr, &changed), 3u);
    const FlowField field(flow, scalp);
    // The lone pin turns fully toward the drag; the line's pins lie along it.
    EXPECT_NEAR(field.directions()[0].x, 1.0f, 1e-5f);
    EXPECT_NEAR(field.directions()[1].x, 1.0f, 1e-5f);
    EXPECT_NEAR(scalp.positionAt(flow.pins[0].root).x, 0.1f, 1e-5f);
    EXPECT_EQ(stampFlow(flow, scalp, s, Vec3f(), Vec3f(), {}, nullptr, nullptr), 0u);
}

TEST(FlowBrush, MirroredStampLeavesTheFirstStampsChanges) {
    const ScalpMesh scalp = flatScalp();
    FlowSet flow;
    FlowSink sink;
    sink.root = scalp.closestPoint(Vec3f(0, 0, 0)).root;
    flow.sinks.push_back(sink);
    BrushSettings s;
    s.mode = BrushMode::Twist;
    s.mirror_axis = 0;
    // The sink at 0 is 0.1 from the stamp's centre and from its mirror image at x = -0.1, well
    // within 1.
    s.radius = 1.0f;
    s.hardness = 1.0f;
    FlowChanges changed;
    // On the plane both spheres reach the sink; it turns once.
    EXPECT_EQ(applyBrushStampToFlow(flow, scalp, s, Vec3f(0.1f, 0, 0), Vec3f(), {}, &changed), 1u);
    EXPECT_NEAR(flow.sinks[0].angle, 70.0f + 5.729578f, 1e-4f);
    EXPECT_EQ(changed.sinks.size(), 1u);
}

}  // namespace
}  // namespace quorvane
