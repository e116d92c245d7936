#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/guides/tube_sweep.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

constexpr float kHalfPi = 1.5707963267948966f;

// A 10 x 10 square in the plane z = 0, facing +z.
ScalpMesh flatScalp() { return ScalpMesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, {{0, 1, 2}, {0, 2, 3}}); }

void expectNear(const Vec3f& a, const Vec3f& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Guide, DefaultsAndCopies) {
    const Guide guide;
    EXPECT_EQ(guide.root.face, -1);
    EXPECT_TRUE(guide.points.empty());
    EXPECT_FALSE(guide.hasTube);
    EXPECT_EQ(guide.frameUp, Vec3f(1, 0, 0));

    GuideSet set;
    set.addGuide(7, {{0, 0, 0}, {0, 0, 1}});
    EXPECT_EQ(set.guides[0].root.face, -1);
    set.relatedGuides = std::make_shared<const std::vector<Guide>>(1);
    GuideSet copy = set;
    copy.guides[0].points[1].z = 2.0f;
    EXPECT_EQ(set.guides[0].points[1].z, 1.0f);
    EXPECT_EQ(copy.relatedGuides, set.relatedGuides);
}

TEST(Guide, ContentHashSeesGuidesNotColour) {
    GuideSet base;
    base.addGuide(1, {{0, 0, 0}, {0, 0, 1}}).attributes["clump"] = 0.5f;
    base.addGuide(2, {{1, 0, 0}, {1, 0, 1}});
    const uint64_t h = guideSetHash(base);
    EXPECT_EQ(guideSetHash(GuideSet(base)), h);

    GuideSet coloured = base;
    coloured.color = Vec3f(1, 0, 0);
    coloured.hasColor = true;
    EXPECT_EQ(guideSetHash(coloured), h);

    GuideSet moved = base;
    moved.guides[1].points[1].x = 1.5f;
    GuideSet attribute = base;
    attribute.guides[0].attributes["clump"] = 0.6f;
    GuideSet wider = base;
    wider.guides[0].hasTube = true;
    GuideSet wider2 = wider;
    wider2.guides[0].tube.width = {0.2f, 0.2f};
    GuideSet swapped = base;
    std::swap(swapped.guides[0], swapped.guides[1]);
    GuideSet linked = base;
    linked.relatedGuides = std::make_shared<const std::vector<Guide>>();
    for (const GuideSet* changed : {&moved, &attribute, &swapped, &linked}) EXPECT_NE(guideSetHash(*changed), h);
    EXPECT_NE(guideSetHash(wider), guideSetHash(wider2));
}

TEST(Guide, RootingOnTheScalp) {
    const ScalpMesh scalp = flatScalp();
    GuideSet set;
    set.addGuide(1, {{1, 1, 0.5f}, {1, 1, 1.5f}});
    set.addGuide(2, {});
    rootOnMesh(set, scalp);
    expectNear(set.guides[0].points[0], Vec3f(1, 1, 0));
    expectNear(set.guides[0].points[1], Vec3f(1, 1, 1));
    EXPECT_GE(set.guides[0].root.face, 0);
    EXPECT_EQ(set.guides[1].root.face, -1);

    GuideSet untouched;
    untouched.addGuide(1, {{1, 1, 0.5f}});
    rootOnMesh(untouched, ScalpMesh());
    EXPECT_EQ(untouched.guides[0].points[0], Vec3f(1, 1, 0.5f));
    EXPECT_EQ(untouched.guides[0].root.face, -1);
}

TEST(Guide, TipFirstCurvesAreReversed) {
    const ScalpMesh scalp = flatScalp();
    // Straight curves of length 10 lying along x at heights given for each end.
    auto curve = [](float rootHeight, float tipHeight) {
        std::vector<Vec3f> points;
        for (int i = 0; i <= 10; ++i) {
            const float f = i / 10.0f;
            points.push_back(Vec3f(-5.0f + i, 0.0f, rootHeight + (tipHeight - rootHeight) * f));
        }
        return points;
    };
    GuideSet set;
    set.addGuide(1, curve(0.3f, 0.0f));
    set.addGuide(2, curve(0.1f, 0.0f));
    set.addGuide(3, {{2, 2, 1}});
    orientAndRoot(set, scalp);
    EXPECT_FLOAT_EQ(set.guides[0].points.front().x, 5.0f);   // reversed
    EXPECT_FLOAT_EQ(set.guides[1].points.front().x, -5.0f);  // within 2 % of its length
    expectNear(set.guides[2].points[0], Vec3f(2, 2, 0));
}

TEST(TubeSweep, StraightGuideAxes) {
    const std::vector<Vec3f> points = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    const TubeSweep sweep = sweepTube(points.data(), points.size(), Vec3f(1, 0, 0), TubeProfile{}, 1.0f);
    for (size_t j = 0; j < points.size(); ++j) {
        EXPECT_FLOAT_EQ(sweep.widthAxes[j].length(), 0.1f);
        EXPECT_FLOAT_EQ(sweep.heightAxes[j].length(), 0.1f);
        EXPECT_NEAR(dot(sweep.widthAxes[j], sweep.heightAxes[j]), 0.0f, 1e-9f);
        EXPECT_NEAR(sweep.widthAxes[j].y, 0.0f, 1e-9f);
    }

    TubeProfile twisted;
    twisted.twist = {0.0f, kHalfPi};
    const TubeSweep turn = sweepTube(points.data(), points.size(), Vec3f(1, 0, 0), twisted, 1.0f);
    expectNear(turn.widthAxes.back(), turn.heightAxes.front());

    TubeProfile flat;
    flat.aspect = {0.001f};
    const TubeSweep thin = sweepTube(points.data(), points.size(), Vec3f(1, 0, 0), flat, 1.0f);
    EXPECT_NEAR(thin.heightAxes[0].length(), 0.01f * thin.widthAxes[0].length(), 1e-9f);

    TubeProfile tapered;
    tapered.width = {0.2f, 0.1f};
    tapered.aspect = {0.5f};
    const TubeSweep scaled = sweepTube(points.data(), points.size(), Vec3f(1, 0, 0), tapered, 2.0f);
    EXPECT_FLOAT_EQ(scaled.rootWidth, 0.4f);
    EXPECT_FLOAT_EQ(scaled.rootHeight, 0.2f);

    const TubeSweep single = sweepTube(points.data(), 1, Vec3f(1, 0, 0), TubeProfile{}, 1.0f);
    EXPECT_TRUE(single.widthAxes.empty());
    EXPECT_EQ(single.rootWidth, 0.0f);
}

TEST(TubeSweep, RootLocalAndAlignRoot) {
    const std::vector<Vec3f> points = {{0, 0, 0}, {0, 1, 0}};
    TubeSweep sweep = sweepTube(points.data(), points.size(), Vec3f(1, 0, 0), TubeProfile{}, 1.0f);
    float along = -1.0f;
    const Vec2f half = sweep.rootLocal(points[0] + sweep.rootWidthAxis * 0.5f, &along);
    EXPECT_FLOAT_EQ(half.x, 0.5f);
    EXPECT_NEAR(half.y, 0.0f, 1e-7f);
    EXPECT_EQ(along, 0.0f);
    const Vec2f lifted = sweep.rootLocal(points[0] + sweep.rootWidthAxis * 0.5f + sweep.rootTangent * 3.0f, &along);
    EXPECT_FLOAT_EQ(lifted.x, 0.5f);
    EXPECT_FLOAT_EQ(along, 3.0f);

    const TubeSweep before = sweep;
    for (const Vec3f& direction : {sweep.rootTangent, -sweep.rootTangent, Vec3f(), Vec3f(INFINITY, 0, 0)}) {
        sweep.alignRoot(direction);
        EXPECT_EQ(sweep.rootWidthAxis, before.rootWidthAxis);
        EXPECT_EQ(sweep.rootTangent, before.rootTangent);
    }
    sweep.alignRoot(Vec3f(0, 0, 2));
    expectNear(sweep.rootTangent, Vec3f(0, 0, 1));
    EXPECT_NEAR(dot(sweep.rootWidthAxis, sweep.rootTangent), 0.0f, 1e-7f);
    EXPECT_EQ(sweep.widthAxes[0], before.widthAxes[0]);
}

TEST(TubeSweep, SectionConversionsInvertEachOther) {
    const TubeSection section{0.3f, 0.5f, 0.7f};
    const Vec3f offset = sectionOffset(section, 0.4f, -0.6f, 2.0f);
    const Vec2f unit = sectionToUnit(section, offset.x, offset.y, 2.0f);
    EXPECT_NEAR(unit.x, 0.4f, 1e-6f);
    EXPECT_NEAR(unit.y, -0.6f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
