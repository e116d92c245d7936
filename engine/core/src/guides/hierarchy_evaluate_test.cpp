/*
 * Tests evaluation on a scalp and the operations built around it: generating children, mirroring,
 * and transfer to another scalp. Most cases build primaries with testing::primaries and a flat
 * scalp, evaluate, make one change and compare points with values worked out by hand. Where a call
 * must refuse or leave things alone, the hierarchy's JSON or a copy taken beforehand serves as the
 * reference. Several cases check parent links and the order of results as well as points, since
 * callers get back lists of ids.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/scalp/transfer.h>

#include "graph/evaluation/small_stack_thread.h"
#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::standingGuide;

// The primary is moved by hand from x = 0 to 0.5 and the child keeps its offset of 0.02, so it
// lands at 0.52. The primary itself gets no root, and no scalp is recorded.
TEST(HierarchyEvaluate, WithoutScalpOnlyChildrenMove) {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    h.mutableGuide(1)->points = standingGuide(0.5f, 0);
    h.evaluate(nullptr);
    EXPECT_NEAR(h.findGuide(kid)->points[0].x, 0.52f, 1e-5f);
    EXPECT_EQ(h.findGuide(1)->root.face, -1);
    EXPECT_EQ(h.scalpTopology, 0u);
    EXPECT_EQ(h.findGuide(1)->rootNormal, Vec3f());
}

TEST(HierarchyEvaluate, PrimariesRideTheirRootsWhenTheScalpMoves) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h = testing::primaries({0.3f, 1.1f});
    h.evaluate(&scalp);
    EXPECT_EQ(h.scalpTopology, scalp.topologyHash);
    const HierarchyGuide before = h.guides[0];
    ASSERT_EQ(before.rootLocal.size(), before.points.size());
    EXPECT_EQ(before.rootNormal, Vec3f(0, 1, 0));

    std::vector<Vec3f> lifted = scalp.points;
    for (Vec3f& p : lifted) p.y += 2.0f;
    // Moving the points leaves the triangles alone, so the bound forms still apply and the guides
    // rise by 2 with their roots.
    const ScalpMesh moved = scalp.withPoints(lifted);
    h.evaluate(&moved);
    for (std::size_t i = 0; i < before.points.size(); ++i)
        testing::expectNear(h.guides[0].points[i], before.points[i] + Vec3f(0, 2, 0));

    h.setGroomScale(2.0f);
    h.evaluate(&moved);
    // The root is now at height 2 and the guide was 1 tall; at scale 2 its tip stands at 2 + 2 * 1
    // = 4.
    testing::expectNear(h.guides[0].points.back(), Vec3f(0.3f, 4.0f, 0.0f));
}

TEST(HierarchyEvaluate, BindRootLocalDividesByTheGroomScale) {
    const ScalpMesh scalp = testing::flatScalp();
    HierarchyGuide g;
    g.points = standingGuide(0.3f, 0.2f);
    g.root = scalp.closestPoint(g.points[0]).root;
    g.frameUp = Vec3f(1, 0, 0);
    g.bindRootLocal(scalp, 2.0f);
    // The guide is 1 tall, so at scale 2 the local tip height is 0.5. The up vector is a direction
    // and keeps length 1.
    EXPECT_NEAR(g.rootLocal.back().y, 0.5f, 1e-6f);
    EXPECT_NEAR(g.frameUpLocal.length(), 1.0f, 1e-6f);
    HierarchyGuide copy = g;
    // The points are wiped so that the comparison can succeed only if applyRootLocal rebuilds them
    // from the local form.
    copy.points.assign(copy.points.size(), Vec3f());
    copy.applyRootLocal(scalp, 2.0f);
    for (std::size_t i = 0; i < g.points.size(); ++i) testing::expectNear(copy.points[i], g.points[i]);
}

TEST(HierarchyEvaluate, TopologyChangeReroots) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h = testing::primaries({0.3f});
    h.evaluate(&scalp);
    const StrandRoot root = h.guides[0].root;
    // The same plane divided differently has another topology hash, so face numbers from the first
    // mesh mean nothing on it. The bound form is dropped and a new face is searched for under the
    // same first point.
    const ScalpMesh other = testing::flatScalp(0.0f, 4);
    h.evaluate(&other);
    EXPECT_EQ(h.scalpTopology, other.topologyHash);
    EXPECT_NE(h.guides[0].root.face, root.face);
    testing::expectNear(other.positionAt(h.guides[0].root), h.guides[0].points[0]);
}

TEST(HierarchyEvaluate, TipFirstGuideIsReversedAndSnapped) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    // The guide hangs 0.01 above the scalp and its points run from tip to root. Evaluation has to
    // turn it round and also pull the first point down onto the surface.
    std::vector<Vec3f> reversed = standingGuide(0.5f, 0.5f, 5, 1.0f, 0.01f);
    std::reverse(reversed.begin(), reversed.end());
    const uint64_t id = h.addGuide(g, reversed, TubeProfile());
    h.evaluate(&scalp);
    const HierarchyGuide& guide = *h.findGuide(id);
    EXPECT_NEAR(guide.points[0].y, 0.0f, 1e-6f);
    EXPECT_GT(guide.points.back().y, 0.9f);
    // Reversal changes the first segment, so the up vector is chosen anew from the upward
    // direction.
    EXPECT_EQ(guide.frameUp, anyPerpendicular(Vec3f(0, 1, 0)));
}

TEST(HierarchyEvaluate, DescendantsFollowAPoseButSubtreesRebind) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.05f, 0));
    h.evaluate(&scalp);
    std::vector<Vec3f> posed = h.findGuide(1)->points;
    // The tip of the 1 tall guide moves sideways by 0.5, and the child's tip has to follow it.
    for (Vec3f& p : posed) p.x += p.y * 0.5f;
    // replacePoints leaves rootLocal as it was, which is what lets the two evaluations below
    // differ.
    h.replacePoints(1, posed);
    h.evaluateDescendants(&scalp, {1});
    testing::expectSamePoints(h.findGuide(1)->points, posed);
    EXPECT_GT(h.findGuide(kid)->points.back().x, 0.3f);
    // Here the given guide is derived as well, so it returns to its upright bound form and the
    // child goes back with it.
    h.evaluateSubtrees(&scalp, {1});
    EXPECT_NEAR(h.findGuide(1)->points.back().x, 0.0f, 1e-5f);
    EXPECT_LT(h.findGuide(kid)->points.back().x, 0.2f);
}

TEST(HierarchyEvaluate, OnePointGuidesStayAndOffScalpRootsReroot) {
    const ScalpMesh scalp = testing::flatScalp(0.0f, 1, 1.0f);  // 2 triangles
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    // One point gives no direction, so the guide is neither moved nor rooted.
    const uint64_t single = h.addGuide(g, {Vec3f(0.2f, 0.5f, 0.2f)}, TubeProfile());
    const uint64_t off = h.addGuide(g, standingGuide(0.2f, 0.2f, 5, 1.0f, 0.3f), TubeProfile());
    // Face 5 does not exist on a mesh of 2 triangles. The guide also starts 0.3 above the scalp,
    // so finding a new root snaps it down to 0.
    h.mutableGuide(off)->root = StrandRoot{5, 0.1f, 0.1f};
    h.evaluate(&scalp);
    EXPECT_EQ(h.findGuide(single)->points[0], Vec3f(0.2f, 0.5f, 0.2f));
    EXPECT_EQ(h.findGuide(single)->root.face, -1);
    EXPECT_TRUE(scalp.contains(h.findGuide(off)->root));
    EXPECT_NEAR(h.findGuide(off)->points[0].y, 0.0f, 1e-6f);
}

TEST(HierarchyEvaluate, AlignFrameUpIsConsumedOnTheScalp) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h = testing::primaries({0.3f});
    h.evaluate(&scalp);
    std::vector<Vec3f> leaning = h.guides[0].points;
    for (Vec3f& p : leaning) p.z += p.y;
    h.setPoints(1, leaning);
    // Binds the leaning shape first, so that the ribbon set next takes the path for guides that
    // are already bound.
    h.evaluate(&scalp);
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    h.setTube(1, ribbon);
    ASSERT_TRUE(h.guides[0].alignFrameUp);
    h.evaluate(&scalp);
    EXPECT_FALSE(h.guides[0].alignFrameUp);
    // Across the guide, on the scalp plane.
    testing::expectNear(h.guides[0].frameUp, Vec3f(1, 0, 0));
    // A ribbon laid across the guide already lies flat: it needs no roll.
    EXPECT_TRUE(h.guides[0].tube.roll.empty());
}

TEST(HierarchyEvaluate, SubtreeIndicesWithoutTheGivenGuides) {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t kids = h.addGroup("kids", 1);
    const int32_t grand = h.addGroup("grand", kids);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    const uint64_t grandKid = h.addChildGuide(grand, kid, standingGuide(0.03f, 0));
    auto idsOf = [&](const std::vector<uint64_t>& positions) {
        std::vector<uint64_t> ids;
        for (uint64_t p : positions) ids.push_back(h.guides[p].id);
        return ids;
    };
    // The unknown id 999 is dropped, and kid appears once although it is both given and reached
    // from guide 1.
    EXPECT_EQ(idsOf(h.subtreeIndices({1, kid, 999}, true)), (std::vector<uint64_t>{1, kid, grandKid}));
    EXPECT_EQ(idsOf(h.subtreeIndices({1, kid}, false)), (std::vector<uint64_t>{grandKid}));
}

TEST(HierarchyEvaluate, OnlyTheSerialDeriveClearsTheChangeHashFlag) {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.02f, 0));
    // Works on a copy, so nothing inside h changes and the flag shows only what the calls
    // themselves do to it.
    HierarchyGuide child = *h.findGuide(kid);
    h.changeHash();
    // Parallel evaluation goes through this function, so it has to leave the shared flag alone.
    // deriveChild, used below, clears it.
    h.deriveChildPoints(child, h.guides[0], nullptr, nullptr);
    EXPECT_TRUE(h.changeHashValid.load());
    h.deriveChild(child, h.guides[0], nullptr, nullptr);
    EXPECT_FALSE(h.changeHashValid.load());
}

TEST(HierarchyEvaluate, ParallelLevelEqualsSerialDerivation) {
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    ribbon.width = {0.2f};
    for (int i = 0; i < 10; ++i) {
        std::vector<Vec3f> pts = standingGuide(-3.0f + 0.6f * static_cast<float>(i), 0.3f, 8);
        // The bend makes the frames turn along each guide, so a wrong or stale set of cached
        // frames would show in the children's points.
        for (Vec3f& p : pts) p.z += 0.4f * p.y * p.y;
        // Alternating ribbons with round tubes means that both filled and empty rolls are
        // compared.
        h.addGuide(g, pts, i % 2 == 0 ? ribbon : TubeProfile());
    }
    ChildGenerationParams params;
    params.count = 10;  // a level of 100 children: derived in parallel
    h.generateChildren(g, "kids", params);
    h.evaluate(&scalp);

    // The same level derived guide by guide, in order.
    GuideHierarchy serial = h;
    for (HierarchyGuide& child : serial.guides) {
        if (!child.follows()) continue;
        const HierarchyGuide& parent = *serial.findGuide(child.parent);
        // Passing no frames leaves the cache out entirely, so the reference result does not depend
        // on the code being tested.
        serial.refreshGuide(child, &scalp, nullptr);
        (void)parent;
    }
    GuideHierarchy parallel = h;
    parallel.evaluate(&scalp);
    // 10 primaries and 10 children for each of them make 110 guides. The 100 children exceed the
    // threshold of 64, while the primaries are handled serially.
    ASSERT_EQ(parallel.guides.size(), 110u);
    for (std::size_t i = 0; i < serial.guides.size(); ++i) {
        testing::expectSamePoints(parallel.guides[i].points, serial.guides[i].points);
        EXPECT_EQ(parallel.guides[i].root.face, serial.guides[i].root.face);
        EXPECT_EQ(parallel.guides[i].tube.roll, serial.guides[i].tube.roll);
    }
}

TEST(HierarchyEvaluate, ScalpRollOfRibbons) {
    const ScalpMesh scalp = testing::flatScalp();
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    // Lying on the scalp along +x, frames with the normal up the scalp normal.
    std::vector<Vec3f> lying;
    for (int i = 0; i < 5; ++i) lying.emplace_back(-1.0f + 0.5f * static_cast<float>(i), 0.0f, 0.0f);
    auto upFrames = rotationMinimizingFrames(lying.data(), lying.size(), Vec3f(0, 1, 0));
    // With the frame normal pointing away from the scalp, the ribbon stands on its edge and needs
    // a quarter turn, minus half of pi, to lie flat.
    for (float r : tubeScalpRoll(lying, upFrames, ribbon, scalp, 1.0f)) EXPECT_FLOAT_EQ(r, -1.5707964f);
    auto sideFrames = rotationMinimizingFrames(lying.data(), lying.size(), Vec3f(0, 0, -1));
    // These frames already lay the ribbon flat, and a roll of nothing but zeros is returned as an
    // empty list.
    EXPECT_TRUE(tubeScalpRoll(lying, sideFrames, ribbon, scalp, 1.0f).empty());
    std::vector<Vec3f> high = lying;
    for (Vec3f& p : high) p.y = 5.0f;
    // At a height of 5 the guide is out of the scalp's reach, so no roll is asked for. Raising it
    // does not change its direction, so the same frames can be used.
    EXPECT_TRUE(tubeScalpRoll(high, upFrames, ribbon, scalp, 1.0f).empty());
    // Input is clamped to the range 0 to 1. In the middle, 3 * 0.25 - 2 * 0.125 gives 0.5.
    EXPECT_EQ(smoothStep(-1.0f), 0.0f);
    EXPECT_EQ(smoothStep(0.5f), 0.5f);
    EXPECT_EQ(smoothStep(2.0f), 1.0f);
}

TEST(HierarchyEvaluate, ScalpAlignedFrameUp) {
    const Vec3f fallback(7, 7, 7);
    const std::vector<Vec3f> up{Vec3f(0, 0, 0), Vec3f(0, 1, 0)};
    // The fallback is returned when no direction across the guide exists: the guide runs along the
    // normal, has a single point, or the normal is zero.
    EXPECT_EQ(scalpAlignedFrameUp(up, Vec3f(0, 1, 0), fallback), fallback);
    EXPECT_EQ(scalpAlignedFrameUp({Vec3f()}, Vec3f(0, 1, 0), fallback), fallback);
    EXPECT_EQ(scalpAlignedFrameUp(up, Vec3f(), fallback), fallback);
    // The chord is along the normal, so the first segment decides.
    const std::vector<Vec3f> hook{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 2, 0)};
    // The chord (0, 2, 0) is parallel to the normal, so the first segment (1, 0, 0) is used. The
    // normal crossed with it gives (0, 0, -1).
    testing::expectNear(scalpAlignedFrameUp(hook, Vec3f(0, 1, 0), fallback), Vec3f(0, 0, -1));
}

TEST(ChildGeneration, ACountPastMemoryLeavesTheHierarchyAsItWas) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f, 2.0f});
    h.generateChildren(1, "kids", ChildGenerationParams());
    const std::string before = h.toJson();
    ChildGenerationParams params;
    // Such a count can never be allocated. The error has to come before the old children are
    // removed or a new group is made, so both an existing and a new name are tried.
    params.count = uint64_t(1) << 62;
    EXPECT_THROW(h.generateChildren(1, "kids", params), std::length_error);  // before any is made
    EXPECT_THROW(h.generateChildren(1, "more", params), std::length_error);
    EXPECT_EQ(h.toJson(), before);
    // findGroup returns 0 when there is no group of that name.
    EXPECT_EQ(h.findGroup("more"), 0);
}

TEST(ChildGeneration, RepeatsExactlyAndDependsOnTheSeed) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f, 2.0f});
    ChildGenerationParams params;
    const int32_t c = h.generateChildren(1, "kids", params);
    const GuideHierarchy first = h;
    // Generating into a group of the same name replaces its children instead of adding to them: 3
    // parents with the default 5 each still make 15. With equal parameters, ids and points repeat
    // exactly.
    EXPECT_EQ(h.generateChildren(1, "kids", params), c);
    ASSERT_EQ(h.guides.size(), 3u + 15u);
    for (std::size_t i = 0; i < h.guides.size(); ++i) {
        EXPECT_EQ(h.guides[i].id, first.guides[i].id);
        testing::expectSamePoints(h.guides[i].points, first.guides[i].points);
    }
    params.seed = 1;
    GuideHierarchy other = testing::primaries({0.0f, 1.0f, 2.0f});
    other.generateChildren(1, "kids", params);
    // Position 3 holds the first child, after the three primaries. Another seed changes its id as
    // well as its offset.
    EXPECT_NE(other.guides[3].id, first.guides[3].id);
    EXPECT_NE(other.guides[3].offsets[0], first.guides[3].offsets[0]);
}

TEST(ChildGeneration, OffsetsStayInsideTheSpreads) {
    GuideHierarchy h = testing::primaries({0.0f});
    ChildGenerationParams params;
    params.count = 50;
    h.generateChildren(1, "kids", params);
    for (const HierarchyGuide& g : h.guides) {
        if (!g.follows()) continue;
        EXPECT_EQ(g.offsets.size(), 5u);
        // The root offset lies within a disc of radius root_spread. The tip may go beyond
        // tip_spread by at most the jitter.
        EXPECT_LE(std::hypot(g.offsets[0].x, g.offsets[0].y), params.root_spread + 1e-6f);
        EXPECT_LE(std::fabs(g.offsets.back().x), params.tip_spread + params.jitter + 1e-6f);
        // Generated ids lie above 2^32, well apart from the small ids that addGuide hands out in
        // these tests.
        EXPECT_GT(g.id, uint64_t(1) << 32);
        // The parent's width of 0.1 is multiplied by 0.35 for the child.
        EXPECT_FLOAT_EQ(g.tube.width[0], 0.1f * 0.35f);
    }
}

TEST(ChildGeneration, TwistTurnsTheTipOffset) {
    GuideHierarchy h = testing::primaries({0.0f});
    ChildGenerationParams straight;
    straight.count = 1;
    ChildGenerationParams twisted = straight;
    // Half a turn over the whole length leaves the root offset alone and turns the tip offset to
    // its opposite. The tolerance allows for pi being rounded.
    twisted.twist = 3.14159265f;
    GuideHierarchy a = h, b = h;
    a.generateChildren(1, "kids", straight);
    b.generateChildren(1, "kids", twisted);
    const HierarchyGuide& sa = a.guides.back();
    const HierarchyGuide& sb = b.guides.back();
    EXPECT_EQ(sa.offsets[0], sb.offsets[0]);
    testing::expectNear(sb.offsets.back(), sa.offsets.back() * -1.0f, 1e-5f);
}

TEST(ChildGeneration, PointCountsSegmentsAndEmptyLists) {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f}, 2);
    // A parent with one point gets no children, so 2 usable parents with 2 each make 4.
    h.addGuide(1, {Vec3f(5, 0, 0)}, TubeProfile());
    ChildGenerationParams params;
    params.count = 2;
    const int32_t c = h.generateChildren(1, "kids", params);
    EXPECT_EQ(h.guidesInGroup(c).size(), 4u);
    for (uint64_t id : h.guidesInGroup(c)) EXPECT_EQ(h.findGuide(id)->points.size(), 2u);

    // Without a segment count, the children above took the 2 points of their parents. A count of
    // 12 on the group gives 13 points instead.
    h.setGroupSegments(c, 12);
    h.generateChildren(1, "kids", params);
    for (uint64_t id : h.guidesInGroup(c)) EXPECT_EQ(h.findGuide(id)->points.size(), 13u);

    const std::vector<uint64_t> none;
    // An empty list of parents means that nothing is to be generated for anyone, so the existing
    // children stay. A null list would mean all parents.
    h.generateChildren(1, "kids", params, &none);
    EXPECT_EQ(h.guidesInGroup(c).size(), 4u);
    params.count = 0;
    // A count of 0 does apply to all parents, so their old children are removed and none replace
    // them.
    h.generateChildren(1, "kids", params);
    EXPECT_TRUE(h.guidesInGroup(c).empty());
}

TEST(Mirroring, PointsAndSides) {
    HierarchyGuide g;
    g.points = {Vec3f(3, 2, 1)};
    // Mirroring at the plane x = 1 takes 3 to 2 * 1 - 3 = -1. The other coordinates are untouched.
    EXPECT_EQ(mirroredPoints(g, 0, 1.0f)[0], Vec3f(-1, 2, 1));
    g.points = {Vec3f(1, 2, 3)};
    EXPECT_EQ(mirroredPoints(g, 2, 0.0f)[0], Vec3f(1, 2, -3));
    g.points = {Vec3f(0.00005f, 0, 0), Vec3f(0.00005f, 10, 0)};
    // A guide this close to the plane counts as lying on it and has side 0, whereas 0.01 is far
    // enough to be on the positive side.
    EXPECT_EQ(g.sideOfPlane(0, 0.0f), 0);
    g.points = {Vec3f(0.01f, 0, 0), Vec3f(0.01f, 10, 0)};
    EXPECT_EQ(g.sideOfPlane(0, 0.0f), 1);
}

TEST(Mirroring, MirrorAllCopiesSubtreesAndRepeats) {
    GuideHierarchy h = testing::primaries({1.0f, -1.0f, 2.0f});
    h.mutableGuide(1)->frameUp = Vec3f(0.6f, 0.0f, 0.8f);
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(1.05f, 0));
    // The second child is locked, to check that its mirror is locked too and holds no offsets.
    h.lock(h.addChildGuide(kids, 3, standingGuide(2.05f, 0)));
    h.evaluate(nullptr);
    // Guides 1 and 3 stand on the positive side with one child each, so 4 mirrors are made, each
    // parent directly followed by its child. The last argument asks for the other side to be
    // replaced.
    const auto made = h.mirrorAll(0, 0.0f, true);
    ASSERT_EQ(made.size(), 4u);
    const HierarchyGuide& m1 = *h.findGuide(made[0]);
    EXPECT_EQ(m1.points[0], Vec3f(-1, 0, 0));
    EXPECT_EQ(m1.frameUp, Vec3f(-0.6f, 0.0f, 0.8f));
    EXPECT_EQ(h.findGuide(made[1])->parent, made[0]);
    EXPECT_NEAR(h.findGuide(made[1])->points[0].x, -1.05f, 1e-6f);
    EXPECT_TRUE(h.findGuide(made[3])->locked);
    EXPECT_TRUE(h.findGuide(made[3])->offsets.empty());
    EXPECT_EQ(h.findGuide(2), nullptr);  // the negative side is replaced
    EXPECT_NE(h.findGuide(kid), nullptr);

    const GuideHierarchy once = h;
    // The second run removes the mirrors of the first and makes them again, so the ids are new
    // while the points are the same.
    const auto again = h.mirrorAll(0, 0.0f, true);
    ASSERT_EQ(again.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_NE(again[i], made[i]);
        testing::expectSamePoints(h.findGuide(again[i])->points, once.findGuide(made[i])->points);
    }
}

TEST(Mirroring, MirrorGroupTakesSinglePointsButNoChildren) {
    GuideHierarchy h = testing::primaries({1.0f, -1.0f});
    h.addGuide(1, {Vec3f(3, 0, 0)}, TubeProfile());
    const int32_t kids = h.addGroup("kids", 1);
    h.addChildGuide(kids, 2, standingGuide(-1.05f, 0));
    // Of the guides in this group only guide 1 qualifies: guide 2 is on the side being replaced
    // and guide 3 is a single point.
    EXPECT_EQ(h.mirrorAll(0, 0.0f, true).size(), 1u);  // the one-point guide is not mirrored

    GuideHierarchy g = testing::primaries({1.0f, -1.0f});
    g.addGuide(1, {Vec3f(3, 0, 0)}, TubeProfile());
    const int32_t gk = g.addGroup("kids", 1);
    g.addChildGuide(gk, 2, standingGuide(-1.05f, 0));
    const auto made = g.mirrorGroup(1, 0, 0.0f, true);
    // mirrorGroup does take the single point, so guides 1 and 3 are both mirrored.
    EXPECT_EQ(made.size(), 2u);
    // The only child hung from guide 2, which was on the replaced side, and it was removed along
    // with its parent.
    EXPECT_TRUE(g.guidesInGroup(gk).empty());
    for (uint64_t id : made) EXPECT_TRUE(g.childrenOf(id).empty());
}

// Siblings and their subtrees come out one after the other, each mirror
// before its children.
TEST(Mirroring, MirrorAllListsSubtreesDepthFirst) {
    GuideHierarchy h = testing::primaries({1.0f});
    const int32_t kids = h.addGroup("kids", 1);
    const int32_t grand = h.addGroup("grand", kids);
    const uint64_t first = h.addChildGuide(kids, 1, standingGuide(1.05f, 0));
    const uint64_t second = h.addChildGuide(kids, 1, standingGuide(0.95f, 0));
    const uint64_t below = h.addChildGuide(grand, first, standingGuide(1.06f, 0));
    h.evaluate(nullptr);
    const auto made = h.mirrorAll(0, 0.0f, true);
    ASSERT_EQ(made.size(), 4u);
    // first has a child of its own, which has to be listed before second. A walk level by level
    // would give 1.05, 0.95, 1.06 instead.
    const std::vector<float> sourceX = {1.0f, 1.05f, 1.06f, 0.95f};  // 1, first, below, second
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_NEAR(h.findGuide(made[i])->points[0].x, -sourceX[i], 1e-5f) << i;
    EXPECT_EQ(h.findGuide(made[1])->parent, made[0]);
    EXPECT_EQ(h.findGuide(made[2])->parent, made[1]);
    EXPECT_EQ(h.findGuide(made[3])->parent, made[0]);
    EXPECT_NE(h.findGuide(second), nullptr);
    EXPECT_NE(h.findGuide(below), nullptr);
}

// A chain as deep as stored data may hold, mirrored on a thread with a small
// stack as hosts' worker threads have.
TEST(Mirroring, MirrorAllTakesAVeryDeepChainOnASmallStack) {
    const int32_t levels = 20000;
    GuideHierarchy h = testing::primaries({1.0f});
    // Groups are appended directly, each under the one before, so the index and the next group id
    // have to be set by hand afterwards.
    for (int32_t id = 2; id <= levels + 1; ++id)
        h.groups.push_back(GuideGroup{id, "level" + std::to_string(id), id - 1, false, {}, 0});
    h.rebuildIndex();
    h.nextGroupId = levels + 2;
    uint64_t parent = 1;
    // Each guide becomes the parent of the next, which gives a single chain of 20001 guides with
    // the primary.
    for (int32_t id = 2; id <= levels + 1; ++id) parent = h.addChildGuide(id, parent, standingGuide(1.0f, 0));

    std::vector<uint64_t> made;
    // One call per level would exhaust this stack, so the walk has to keep its pending guides on
    // the heap.
    coretest::runOnSmallStack([&] { made = h.mirrorAll(0, 0.0f, true); });
    ASSERT_EQ(made.size(), static_cast<std::size_t>(levels) + 1);
    EXPECT_EQ(h.findGuide(made[0])->parent, 0u);
    for (std::size_t i = 1; i < made.size(); ++i) {
        const HierarchyGuide& mirror = *h.findGuide(made[i]);
        ASSERT_EQ(mirror.parent, made[i - 1]) << i;
        // Entry i mirrors the guide at depth i, which stands in group i + 1, and the mirror stays
        // in that same group.
        ASSERT_EQ(mirror.group, static_cast<int32_t>(i) + 1) << i;
    }
    EXPECT_EQ(h.findGuide(made.back())->points[0].x, -1.0f);
    // All sources are on the positive side, so nothing is replaced and the total doubles to 40002.
    EXPECT_EQ(h.guides.size(), 2 * (static_cast<std::size_t>(levels) + 1));
}

TEST(Transfer, ClosestMovesEveryPrimaryWithItsShape) {
    const ScalpMesh from = testing::flatScalp(0.0f);
    const ScalpMesh to = testing::flatScalp(1.0f);
    GuideHierarchy h = testing::primaries({0.3f, -1.2f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.35f, 0));
    h.evaluate(&from);
    const GuideHierarchy before = h;
    // The two scalps differ only by a height of 1, so with an identity fit each point, including
    // the child's, rises by exactly that much.
    h.transfer(from, to, ScalpFit::identity());
    for (std::size_t i = 0; i < h.guides.size(); ++i) {
        const HierarchyGuide& a = before.guides[i];
        const HierarchyGuide& b = h.guides[i];
        for (std::size_t j = 0; j < a.points.size(); ++j)
            testing::expectNear(b.points[j], a.points[j] + Vec3f(0, 1, 0));
        EXPECT_EQ(b.tube.width, a.tube.width);
        // Up vectors are compared for guides that stand on their own; a child takes its frame from
        // its parent.
        if (!a.follows()) testing::expectNear(b.frameUp, a.frameUp);
    }
    EXPECT_GE(h.findGuide(kid)->root.face, 0);
}

TEST(Transfer, BoundsFitScalesShapesWidthsAndAlongOffsets) {
    const ScalpMesh from = testing::flatScalp(0.0f);
    const ScalpMesh to = testing::flatScalp(0.0f, 8, 8.0f);
    GuideHierarchy h = testing::primaries({0.5f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.55f, 0));
    // The third component of an offset runs along the parent. It is set by hand so that there is a
    // length along the guide to be scaled.
    h.mutableGuide(kid)->offsets[2].z = 0.25f;
    h.evaluate(&from);
    ScalpFit fit;
    fit.scale = 2.0f;
    GuideHierarchy scaled = h;
    scaled.transfer(from, to, fit);
    // The fit doubles everything: the root goes from x = 0.5 to 1, the tip from height 1 to 2, the
    // width from 0.1 to 0.2 and the offset along the parent from 0.25 to 0.5.
    testing::expectNear(scaled.guides[0].points[0], Vec3f(1, 0, 0));
    testing::expectNear(scaled.guides[0].points.back(), Vec3f(1, 2, 0));
    EXPECT_FLOAT_EQ(scaled.guides[0].tube.width[0], 0.2f);
    EXPECT_FLOAT_EQ(scaled.findGuide(kid)->offsets[2].z, 0.5f);

    // The deleter does nothing because the mesh belongs to the test, so it has to outlive the
    // mapping that borrows it.
    auto borrow = [](const ScalpMesh& m) { return std::shared_ptr<const ScalpMesh>(&m, [](const ScalpMesh*) {}); };
    TransferSettings settings;
    settings.method = TransferMethod::bounds;
    // With lengths kept, guides still move to the larger scalp, but widths and offsets along the
    // parent stay at 0.1 and 0.25.
    settings.keepLengths = true;
    ScalpMapping keep(borrow(from), borrow(to), settings);
    GuideHierarchy kept = h;
    kept.transfer(keep);
    EXPECT_FLOAT_EQ(kept.guides[0].tube.width[0], 0.1f);
    EXPECT_FLOAT_EQ(kept.findGuide(kid)->offsets[2].z, 0.25f);
}

// Takes the mesh by value and adds one coordinate for each triangle corner, in triangle order.
// Seen from above, x and z from -4 to 4 map to 0 to 1, so x = 0 gives 0.5.
ScalpMesh withPlanarUvs(ScalpMesh mesh) {
    std::vector<ScalpMesh::Uv> uvs;
    for (const auto& tri : mesh.triangles) {
        for (int32_t corner : tri) {
            const Vec3f& p = mesh.points[static_cast<std::size_t>(corner)];
            uvs.emplace_back((p.x + 4.0f) / 8.0f, (p.z + 4.0f) / 8.0f);
        }
    }
    mesh.setCornerUvs(std::move(uvs));
    return mesh;
}

TEST(Transfer, UvMethodCarriesGuidesAndChildren) {
    const ScalpMesh from = withPlanarUvs(testing::flatScalp(0.0f));
    const ScalpMesh to = withPlanarUvs(testing::flatScalp(1.0f));
    GuideHierarchy h = testing::primaries({0.3f, -1.2f});
    const int32_t kids = h.addGroup("kids", 1);
    const uint64_t kid = h.addChildGuide(kids, 1, standingGuide(0.35f, 0));
    h.evaluate(&from);
    const GuideHierarchy before = h;
    auto borrow = [](const ScalpMesh& m) { return std::shared_ptr<const ScalpMesh>(&m, [](const ScalpMesh*) {}); };
    TransferSettings settings;
    settings.method = TransferMethod::uv;
    const ScalpMapping mapping(borrow(from), borrow(to), settings);
    // Both meshes get the same flat layout, so a guide finds its old x and z on the target and
    // only its height changes by 1. The looser tolerance allows for the way through texture
    // coordinates.
    h.transfer(mapping);
    for (std::size_t i = 0; i < h.guides.size(); ++i) {
        for (std::size_t j = 0; j < h.guides[i].points.size(); ++j)
            testing::expectNear(h.guides[i].points[j], before.guides[i].points[j] + Vec3f(0, 1, 0), 1e-4f);
        EXPECT_FLOAT_EQ(h.guides[i].tube.width[0], before.guides[i].tube.width[0]);
    }
    EXPECT_GE(h.findGuide(kid)->root.face, 0);
}

TEST(Transfer, RefusesAScalpWithoutFaces) {
    const ScalpMesh from = testing::flatScalp();
    GuideHierarchy h = testing::primaries({0.3f});
    const std::string before = h.toJson();
    // A mesh without triangles has nowhere to put a root, so it is refused before any guide is
    // touched.
    EXPECT_THROW(h.transfer(from, ScalpMesh(), ScalpFit::identity()), std::invalid_argument);
    EXPECT_EQ(h.toJson(), before);
}

}  // namespace
}  // namespace quorvane
