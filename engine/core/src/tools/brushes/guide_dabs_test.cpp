#include <quorvane/tools/guide_brush.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/polyline.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

HierarchyGuide guideOf(std::vector<Vec3f> points, uint64_t id = 1) {
    HierarchyGuide g;
    g.id = id;
    g.points = std::move(points);
    return g;
}

std::vector<Vec3f> straight(int count, float length) {
    std::vector<Vec3f> p;
    for (int i = 0; i < count; ++i) p.emplace_back(0.0f, length * static_cast<float>(i) / (count - 1), 0.0f);
    return p;
}

BrushWeighting constantWeight(float w) {
    BrushWeighting weighting;
    weighting.radius = 1.0f;
    weighting.weight = [w](const Vec3f&) { return w; };
    return weighting;
}

GuideDab dab(const HierarchyGuide& g, BrushMode mode, float strength, const BrushWeighting& weighting,
             const Vec3f& drag = Vec3f(), BrushSettings s = BrushSettings()) {
    s.mode = mode;
    s.strength = strength;
    return dabGuide(g, nullptr, s, weighting, 1.0f, Vec3f(), drag);
}

TEST(GuideDabs, ShapingModes) {
    const BrushWeighting full = constantWeight(1.0f);
    // Comb with no drag changes nothing, not even a copy.
    EXPECT_TRUE(dab(guideOf(straight(4, 1.0f)), BrushMode::Comb, 1.0f, full).points.empty());
    // A moved comb keeps every segment's length.
    const GuideDab combed = dab(guideOf(straight(4, 1.0f)), BrushMode::Comb, 1.0f, full, Vec3f(0.2f, 0, 0));
    ASSERT_EQ(combed.points.size(), 4u);
    EXPECT_NEAR(polylineLength(combed.points.data(), 4), 1.0f, 1e-5f);
    EXPECT_GT(combed.points[3].x, 0.0f);

    // Smooth on the tip of three points pulls it toward 2 P1 - P0.
    BrushWeighting tipOnly;
    tipOnly.radius = 1.0f;
    tipOnly.weight = [](const Vec3f& p) { return p.x > 0.5f ? 1.0f : 0.0f; };
    const GuideDab smoothed =
        dab(guideOf({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)}), BrushMode::Smooth, 1.0f, tipOnly);
    ASSERT_EQ(smoothed.points.size(), 3u);
    EXPECT_NEAR(smoothed.points[2].x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(smoothed.points[2].y, 1.0f + std::sqrt(0.5f), 1e-5f);
    EXPECT_TRUE(dab(guideOf(straight(2, 1.0f)), BrushMode::Smooth, 1.0f, full).points.empty());

    // Twist turns 0.1 radian about the root's up at full weight.
    const GuideDab twisted =
        dab(guideOf({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)}), BrushMode::Twist, 1.0f, full);
    ASSERT_EQ(twisted.points.size(), 3u);
    EXPECT_NEAR(std::atan2(-twisted.points[2].z, twisted.points[2].x), 0.1f, 1e-5f);
    EXPECT_TRUE(dab(guideOf(straight(2, 1.0f)), BrushMode::Curl, 1.0f, full).points.empty());

    // Noise is fixed per guide id and differs between ids.
    const std::vector<Vec3f> bent = {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0.2f, 2, 0), Vec3f(0.5f, 3, 0)};
    const GuideDab a = dab(guideOf(bent, 7), BrushMode::Noise, 1.0f, full);
    const GuideDab again = dab(guideOf(bent, 7), BrushMode::Noise, 1.0f, full);
    const GuideDab other = dab(guideOf(bent, 8), BrushMode::Noise, 1.0f, full);
    ASSERT_EQ(a.points.size(), 4u);
    EXPECT_EQ(a.points, again.points);
    EXPECT_NE(a.points, other.points);

    // Attract leaves the root and moves the tip most.
    BrushWeighting toSide = full;
    const GuideDab pulled = dabGuide(
        guideOf(straight(5, 1.0f)), nullptr,
        [] {
            BrushSettings s;
            s.mode = BrushMode::Attract;
            return s;
        }(),
        toSide, 1.0f, Vec3f(1, 0.5f, 0), Vec3f());
    ASSERT_EQ(pulled.points.size(), 5u);
    EXPECT_EQ(pulled.points[0], Vec3f());
    EXPECT_GT(pulled.points[4].x, pulled.points[2].x);
}

TEST(GuideDabs, LengthCutShapePaintErase) {
    const BrushWeighting full = constantWeight(1.0f);
    const HierarchyGuide two = guideOf(straight(5, 2.0f));
    const GuideDab longer = dab(two, BrushMode::Length, 1.0f, full);
    EXPECT_NEAR(polylineLength(longer.points.data(), longer.points.size()), 2.1f, 1e-5f);
    const GuideDab shortest = dab(two, BrushMode::Length, -20.0f, full);
    EXPECT_NEAR(polylineLength(shortest.points.data(), shortest.points.size()), 0.1f, 1e-5f);

    // Cut at strength 0.5 needs weight 1.
    EXPECT_TRUE(dab(two, BrushMode::Cut, 0.5f, constantWeight(0.99f)).points.empty());
    EXPECT_FALSE(dab(two, BrushMode::Cut, 0.5f, full).points.empty());
    // The tip alone reaching the threshold cuts half-way into the last segment.
    BrushWeighting tip;
    tip.radius = 1.0f;
    tip.weight = [](const Vec3f& p) { return p.y > 1.9f ? 1.0f : 0.0f; };
    const GuideDab cut = dab(two, BrushMode::Cut, 1.0f, tip);
    EXPECT_NEAR(polylineLength(cut.points.data(), cut.points.size()), 1.75f, 1e-5f);

    // Shape on width at -1 thins by 0.95 and spreads the sections over the points.
    const GuideDab thinner = dab(two, BrushMode::ShapeTube, -1.0f, full);
    ASSERT_TRUE(thinner.tubeChanged);
    ASSERT_EQ(thinner.tube.width.size(), 5u);
    EXPECT_NEAR(thinner.tube.width[2], 0.1f * 0.95f, 1e-7f);
    BrushSettings flat;
    flat.tube_channel = TubePaintChannel::Flatness;
    const GuideDab flatter = dab(two, BrushMode::ShapeTube, 1.0f, full, Vec3f(), flat);
    EXPECT_NEAR(flatter.tube.aspect[0], 1.0f + (0.01f - 1.0f) * 0.1f, 1e-6f);

    // Replace toward 1 at weight 0.5 from no attribute gives 0.5.
    const GuideDab painted = dab(two, BrushMode::Attribute, 1.0f, constantWeight(0.5f));
    EXPECT_FLOAT_EQ(painted.value, 0.5f);
    BrushSettings pointwise;
    pointwise.pointwise = true;
    const GuideDab layered = dab(two, BrushMode::Attribute, 1.0f, tip, Vec3f(), pointwise);
    ASSERT_EQ(layered.pointWeights.size(), 5u);
    EXPECT_EQ(layered.pointWeights[0], 0.0f);
    EXPECT_GT(layered.pointWeights[4], 0.0f);

    EXPECT_FALSE(dab(two, BrushMode::Erase, 0.4f, full).erase);
    EXPECT_TRUE(dab(two, BrushMode::Erase, 1.0f, constantWeight(0.5f)).erase);
    EXPECT_FALSE(dab(guideOf({Vec3f()}), BrushMode::Erase, 1.0f, full).erase);
}

// Strengths far past a guide's scale: a comb still keeps every segment's
// length (its squares overflow a float past about 1e19), and a dab whose
// points a float cannot hold leaves the guide as it is.
TEST(GuideDabs, StrengthsPastTheGuidesScaleKeepItsPointsNumbers) {
    const BrushWeighting full = constantWeight(1.0f);
    const HierarchyGuide guide = guideOf(straight(5, 2.0f));
    for (const float strength : {1e20f, 1e30f, 3e38f}) {
        SCOPED_TRACE(strength);
        const GuideDab combed = dab(guide, BrushMode::Comb, strength, full, Vec3f(0.1f, 0, 0));
        ASSERT_EQ(combed.points.size(), 5u);
        EXPECT_NEAR(polylineLength(combed.points.data(), 5), 2.0f, 1e-5f);
        EXPECT_NEAR(combed.points[4].x, 2.0f, 1e-5f);  // lying along the drag
        BrushSettings stretch;
        stretch.stretch = true;
        const GuideDab stretched = dab(guide, BrushMode::Comb, strength, full, Vec3f(0.1f, 0, 0), stretch);
        const GuideDab longer = dab(guide, BrushMode::Length, strength, full);
        for (const GuideDab* d : {&stretched, &longer})
            for (const Vec3f& p : d->points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    EXPECT_TRUE(dab(guide, BrushMode::Length, 1e30f, full).points.empty());
}

TEST(GuideDabs, StrengthProfileFactorsFollowArcLength) {
    BrushSettings s;
    EXPECT_TRUE(strengthProfileFactors(straight(3, 1.0f), s).empty());
    s.strength_profile = std::make_shared<const Ramp>(Ramp::linear(0.0f, 1.0f));
    const std::vector<float> f = strengthProfileFactors({Vec3f(), Vec3f(0, 3, 0), Vec3f(0, 4, 0)}, s);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NEAR(f[0], 0.0f, 1e-6f);
    EXPECT_NEAR(f[1], 0.75f, 1e-2f);
    EXPECT_NEAR(f[2], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(GuideDabs, LiftSlideDirectionAndStretch) {
    BrushWeighting full;
    full.radius = 1.0f;
    full.weight = [](const Vec3f&) { return 1.0f; };
    BrushSettings s;
    auto run = [&](const HierarchyGuide& g, BrushMode mode, float strength, const Vec3f& drag,
                   const ScalpMesh* scalp = nullptr) {
        s.mode = mode;
        s.strength = strength;
        return dabGuide(g, scalp, s, full, 1.0f, Vec3f(), drag);
    };
    HierarchyGuide lying;
    lying.id = 1;
    lying.points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0)};
    lying.frameUp = Vec3f(0, 1, 0);
    // Without a scalp the root's up is the first segment: lifting changes nothing
    // the segments do not already point along.
    const GuideDab lifted = run(lying, BrushMode::Lift, 1.0f, Vec3f());
    ASSERT_EQ(lifted.points.size(), 3u);
    EXPECT_NEAR(lifted.points[2].x, 2.0f, 1e-6f);

    // Direction: a drag along the chord turns nothing; across it turns the tip.
    HierarchyGuide standing;
    standing.id = 2;
    standing.points = {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)};
    EXPECT_TRUE(run(standing, BrushMode::Direction, 1.0f, Vec3f(1, 0, 0)).points.empty());
    const GuideDab turned = run(standing, BrushMode::Direction, 1.0f, Vec3f(0, 0, 1));
    ASSERT_EQ(turned.points.size(), 3u);
    EXPECT_GT(turned.points[2].z, 0.0f);
    // Slide needs a scalp.
    EXPECT_TRUE(run(standing, BrushMode::Slide, 1.0f, Vec3f(0.1f, 0, 0)).points.empty());

    // Comb with stretch respaces evenly along the combed shape.
    s.stretch = true;
    HierarchyGuide straight;
    straight.id = 3;
    straight.points = {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)};
    const GuideDab stretched = run(straight, BrushMode::Comb, 1.0f, Vec3f(0.5f, 0, 0));
    ASSERT_EQ(stretched.points.size(), 3u);
    // The combed tip is where the drag put it: the whole length may change.
    EXPECT_NEAR(stretched.points[2].x, 0.5f, 1e-6f);
    EXPECT_NEAR(stretched.points[2].y, 2.0f, 1e-6f);
    EXPECT_GT(polylineLength(stretched.points.data(), 3), 2.0f);
}

}  // namespace
}  // namespace quorvane
