/*
 * Tests the verdict on single nodes, the walk upstream and the deviation helpers, on small graphs
 * built in memory. Many cases judge nodes that were never evaluated, so only params and links
 * count; the others turn on caching of intermediates and evaluate first, because the rules then
 * compare cached strand sets. Params are often changed after an evaluation without a new one, to
 * show which of the two a rule goes by. Hook nodes take the type name a rule looks for while the
 * test supplies or leaves out their evaluation.
 */
#include "quorvane/look/look_node_role.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "look_planner_test_graph.h"
#include "quorvane/guides/guide.h"
#include "quorvane/scalp/scalp_mesh.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

struct Answer {
    LookNodeRole role;
    int32_t kind = -1;
    std::string why;
};

// Starts every call from kind -1 and an empty reason, so a test can tell whether the classifier
// wrote them.
Answer classify(const TestDoc& t, uint32_t id, std::size_t output = 0) {
    Answer a{LookNodeRole::Pass, -1, {}};
    a.role = classifyLookNode(t.doc, id, a.kind, a.why, output);
    return a;
}

TEST(LookNodeRole, OutputPassesAlsoWhenBypassed) {
    TestDoc t;
    const uint32_t out = t.real("out", "Output");
    EXPECT_EQ(classify(t, out).role, LookNodeRole::Pass);
    t.doc.graph.setBypass(out, true);
    EXPECT_EQ(classify(t, out).role, LookNodeRole::Pass);
}

TEST(LookNodeRole, ClumpPassesWhenOffAndIsAStageWithAFieldAtItsAffect) {
    TestDoc t;
    const uint32_t clump = t.real("clump1", "Clump");
    // A fresh Clump has cached nothing and has its full effect, so it falls through every pass
    // rule to its stage row.
    Answer a = classify(t, clump);
    EXPECT_EQ(a.role, LookNodeRole::Stage);
    EXPECT_EQ(a.kind, 2);

    t.doc.graph.setBypass(clump, true);
    a = classify(t, clump);
    EXPECT_EQ(a.role, LookNodeRole::Pass);
    EXPECT_EQ(a.kind, -1);  // written for a stage only
    t.doc.graph.setBypass(clump, false);

    // A stored affect of 0 with no plug reads as Off, which passes without any bypass.
    t.params(clump).set("affect", 0.0);
    EXPECT_EQ(classify(t, clump).role, LookNodeRole::Pass);
    EXPECT_FALSE(affectPlugged(t.doc.graph, clump));

    t.doc.graph.setParamInputs(clump, {"affect"});
    const uint32_t field = t.named("mask", coretest::fieldSource(0.5f));
    // Param inputs follow the operator's own, so the first of them sits at the slot equal to the
    // number of own inputs. The param input has to be declared before this link can reach it.
    t.link(field, clump, t.doc.graph.operatorOf(clump).inputs().size());
    EXPECT_TRUE(affectPlugged(t.doc.graph, clump));
    a = classify(t, clump);
    // The stored affect is still 0 here; the plug alone turns the node back into a stage.
    EXPECT_EQ(a.role, LookNodeRole::Stage);
    EXPECT_EQ(a.kind, 2);
}

TEST(LookNodeRole, BandsPickingGuardsByLengthRefuses) {
    TestDoc t;
    const uint32_t bands = t.real("bands1", "Bands");
    t.params(bands).set("guardsBy", std::string("longest"));
    // 0.5 is below 1, so together with "longest" the length rule applies.
    t.params(bands).set("guards", 0.5);
    EXPECT_TRUE(guardsByLength(t.doc.graph, bands));
    const Answer a = classify(t, bands);
    EXPECT_EQ(a.role, LookNodeRole::Refuse);
    EXPECT_EQ(a.why, "bands1 picks its guard hairs by length (the CPU's)");

    // 1.0 is the first value at which the rule no longer holds. Bands then falls to the
    // pass-through types and leaves the reason empty.
    t.params(bands).set("guards", 1.0);
    const Answer b = classify(t, bands);
    EXPECT_EQ(b.role, LookNodeRole::Pass);
    EXPECT_EQ(b.why, "");
}

TEST(LookNodeRole, TypesWithoutAStageRowAreSources) {
    TestDoc t;
    const uint32_t even = t.real("even", "Resample");
    t.params(even).set("mode", std::string("even"));
    EXPECT_EQ(classify(t, even).role, LookNodeRole::Pass);
    // The same type as the node above; the mode alone moves it from a pass to a source.
    const uint32_t other = t.real("other", "Resample");
    t.params(other).set("mode", std::string("segments"));
    EXPECT_EQ(classify(t, other).role, LookNodeRole::Source);

    EXPECT_EQ(classify(t, t.real("sculpt", "Sculpt")).role, LookNodeRole::Source);
    EXPECT_EQ(classify(t, t.real("color", "HairColor")).role, LookNodeRole::Pass);
    EXPECT_EQ(classify(t, t.real("interp", "Interpolate")).role, LookNodeRole::Source);  // no guides
    EXPECT_EQ(classify(t, t.hook("sw", "Switch")).role, LookNodeRole::Pass);
}

TEST(LookNodeRole, InterpolateWithGuidesIsAStage) {
    TestDoc t;
    const uint32_t guides = t.source("guides");
    const uint32_t interp = t.hook("interp", "Interpolate");
    // Only input 1 is linked. The rule for this kind asks for that link, not for strands at input
    // 0 or for cached results.
    t.link(guides, interp, 1);
    const Answer a = classify(t, interp);
    EXPECT_EQ(a.role, LookNodeRole::Stage);
    EXPECT_EQ(a.kind, 0);
}

// The chain is src, cull, sub, merge, jiggle. After one evaluation cull and merge hold the very
// set they were given, while sub and jiggle hold new ones.
TEST(LookNodeRole, CachedResultsDecidePassing) {
    TestDoc t;
    const uint32_t src = t.source("src");
    const uint32_t cull = t.hook("cull", "Cull");
    const uint32_t sub = t.changing("sub", "Subdivide");
    const uint32_t merge = t.hook("merge", "Merge");
    const uint32_t jiggle = t.changing("jiggle", "Jiggle");
    t.link(src, cull);
    t.link(cull, sub);
    t.link(sub, merge);
    t.link(merge, jiggle);
    // The rules read cached sets of nodes in the middle of the chain, not just of the one
    // evaluated, so intermediates have to be kept before evaluating.
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(jiggle);

    EXPECT_TRUE(outputIsInput(t.doc.graph, cull));
    EXPECT_EQ(classify(t, cull).role, LookNodeRole::Pass);

    // Zero levels pass on the param alone, although the cached output still differs from the
    // input.
    t.params(sub).set("viewportLevels", int64_t(0));
    EXPECT_EQ(classify(t, sub).role, LookNodeRole::Pass);
    // With levels set, the cached sets decide. They differ and the type has no stage row, hence a
    // source.
    t.params(sub).set("viewportLevels", int64_t(2));
    EXPECT_EQ(classify(t, sub).role, LookNodeRole::Source);

    // A Merge that handed its input on passes, whatever it would blend.
    t.params(merge).set("blend", 0.5);
    // With blend and strength both above 0 this would be a source, were it not for the shared set
    // found first.
    t.params(merge).set("strength", 1.0);
    EXPECT_EQ(classify(t, merge).role, LookNodeRole::Pass);

    const Answer j = classify(t, jiggle);
    EXPECT_EQ(j.role, LookNodeRole::Stage);
    EXPECT_EQ(j.kind, 24);
}

// Nothing is evaluated, so no cached set can make the Merge pass and the blend settings alone
// decide.
TEST(LookNodeRole, MergeBlendingIsASourceElseAMergeStage) {
    TestDoc t;
    const uint32_t merge = t.hook("merge", "Merge");
    t.params(merge).set("blend", 0.5);
    t.params(merge).set("strength", 1.0);
    EXPECT_EQ(classify(t, merge).role, LookNodeRole::Source);
    // Strength stays at 1; one of the two values at 0 is enough to keep the Merge a stage.
    t.params(merge).set("blend", 0.0);
    const Answer a = classify(t, merge);
    EXPECT_EQ(a.role, LookNodeRole::Stage);
    EXPECT_EQ(a.kind, 26);
}

TEST(LookNodeRole, SelectionsTheGpuCannotReadMakeSources) {
    TestDoc t;
    const uint32_t cull = t.hook("cull", "Cull");
    MapRef texture;
    texture.source = MapRef::Source::Texture;
    // A texture is one of the two map sources a selection may have, so the Cull stays a stage; the
    // expression below is not.
    t.params(cull).set("keep", texture);
    EXPECT_EQ(classify(t, cull).role, LookNodeRole::Stage);
    MapRef expression;
    expression.source = MapRef::Source::Expression;
    expression.name = "$u";
    t.params(cull).set("keep", expression);
    EXPECT_EQ(classify(t, cull).role, LookNodeRole::Source);

    const uint32_t split = t.hook("split", "Split");
    t.params(split).set("select", expression);
    EXPECT_EQ(classify(t, split).role, LookNodeRole::Stage);  // only the map mode reads it
    // Now the Split depends on its "select" map, the same expression as before, and can no longer
    // be a stage.
    t.params(split).set("mode", std::string("map"));
    EXPECT_EQ(classify(t, split).role, LookNodeRole::Source);
}

TEST(LookNodeRole, WetAndCurlRules) {
    TestDoc t;
    const uint32_t wet = t.hook("wet", "Wet");
    // NaN is here because it fails the "greater than 0" test just as 0 and -1 do.
    for (double wetness : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        t.params(wet).set("wetness", wetness);
        EXPECT_TRUE(isDryWet(t.doc.graph, wet));
        EXPECT_EQ(classify(t, wet).role, LookNodeRole::Pass);
    }
    t.params(wet).set("wetness", 0.5);
    const Answer a = classify(t, wet);
    EXPECT_EQ(a.role, LookNodeRole::Stage);
    EXPECT_EQ(a.kind, 2);

    // A Curl whose last result holds more points than its input.
    const uint32_t src = t.source("src");
    const uint32_t curl = t.hook("curl", "Curl", [](const EvalContext&, const std::vector<NodeValue>&, Operator&) {
        return NodeValue{std::shared_ptr<const StrandSet>(coretest::makeStrands(3, 5))};
    });
    t.link(src, curl);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(curl);
    EXPECT_TRUE(curlAddsPoints(t.doc.graph, curl));
    // The larger cached count turns what would be a stage of kind 4 into a source.
    EXPECT_EQ(classify(t, curl).role, LookNodeRole::Source);
}

// Every triangle uses the same three points, so a count of 0 gives a mesh with points but no
// triangles, which the collider search must skip.
NodeValue meshValue(std::size_t triangles, bool deformed) {
    std::vector<Vec3f> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<ScalpMesh::Triangle> tris;
    for (std::size_t i = 0; i < triangles; ++i) tris.push_back(ScalpMesh::Triangle{0, 1, 2});
    auto mesh = std::make_shared<ScalpMesh>(points, tris);
    if (deformed) {
        mesh->restPoints = points;
        // The rest position of point 1 has x = 2 while the point itself has x = 1. That single
        // difference is what marks the mesh as deformed.
        mesh->restPoints[1].x = 2.0f;
    }
    return std::shared_ptr<const ScalpMesh>(mesh);
}

TEST(LookNodeRole, ColliderMeshesSkipEmptyMeshesAndMarkTheThirdInput) {
    TestDoc t;
    auto meshNode = [&](const std::string& name, std::size_t triangles, bool deformed) {
        return t.named(name, std::make_unique<coretest::HookOp>(
                                 "CoreMesh", std::vector<PortSpec>{},
                                 std::vector<PortSpec>{coretest::port("mesh", PortType::Mesh)},
                                 std::vector<ParamSpec>{},
                                 [=](const EvalContext&, const std::vector<NodeValue>&, Operator&) {
                                     return meshValue(triangles, deformed);
                                 }));
    };
    // Strands come in at input 0 and meshes at inputs 1 and 2, the two slots searched for
    // colliders.
    const uint32_t collide = t.named(
        "collide", std::make_unique<coretest::HookOp>(
                       "Collide",
                       std::vector<PortSpec>{coretest::port("in", PortType::Strands),
                                             coretest::port("a", PortType::Mesh), coretest::port("b", PortType::Mesh)},
                       std::vector<PortSpec>{coretest::port("out", PortType::Strands)}));
    const uint32_t empty = meshNode("empty", 0, false);
    const uint32_t real = meshNode("real", 1, false);
    t.link(empty, collide, 1);
    t.link(real, collide, 2);
    t.doc.graph.setCacheIntermediates(true);
    // The mesh nodes are evaluated on their own: the search reads the cached outputs of the
    // sources, and the Collide node itself needs no result.
    t.evaluate(empty);
    t.evaluate(real);
    // A start value that is no valid mask shows that the call resets it instead of adding bits.
    uint32_t mask = 99;
    EXPECT_EQ(colliderMeshes(t.doc.graph, collide, &mask).size(), 1u);
    // The empty mesh at input 1 is skipped, so the one from input 2 stands at index 0 and its bit
    // is 1 << 0 = 1.
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(classify(t, collide).role, LookNodeRole::Stage);

    const uint32_t bent = meshNode("bent", 1, true);
    // Takes the place of the empty mesh at input 1, so both inputs now give a collider.
    t.link(bent, collide, 1);
    t.evaluate(bent);
    EXPECT_EQ(colliderMeshes(t.doc.graph, collide, &mask).size(), 2u);
    // The mesh from input 2 has moved to index 1, so its bit is 1 << 1 = 2.
    EXPECT_EQ(mask, 2u);
    EXPECT_TRUE(collidersDeformed(t.doc.graph, collide));
    EXPECT_EQ(classify(t, collide).role, LookNodeRole::Source);
}

TEST(LookNodeRole, UpstreamLinksAndWalks) {
    TestDoc t;
    const uint32_t src = t.source("src");
    const uint32_t split = t.hook("split", "Split", nullptr, 2);
    const uint32_t other = t.hook("other", "CoreHand", nullptr, 2);
    const uint32_t a = t.hook("a", "Noise");
    const uint32_t b = t.hook("b", "Noise");
    t.link(src, split);
    t.link(split, a, 0, 1);
    // Leaves from output 1 as the Split's link does, but the source has another type, so the
    // lookup below finds no node.
    t.link(other, b, 0, 1);
    EXPECT_EQ(upstreamNode(t.doc.graph, a, 0), split);  // a Split's other outputs count
    EXPECT_EQ(upstreamNode(t.doc.graph, b, 0), 0u);
    // An input with no link gives 0 too.
    EXPECT_EQ(upstreamNode(t.doc.graph, a, 1), 0u);

    const uint32_t sw = t.hook("sw", "Switch");
    t.link(src, sw, 0);
    t.link(a, sw, 1);
    t.params(sw).set("index", int64_t(1));
    EXPECT_EQ(switchIndex(t.doc.graph, sw), 1u);
    t.doc.graph.setBypass(sw, true);
    // A bypassed Switch gives input 0, whatever index it stores.
    EXPECT_EQ(switchIndex(t.doc.graph, sw), 0u);
    // Made active again so that the walk below takes input 1, through the Noise, and not input 0
    // straight to the source.
    t.doc.graph.setBypass(sw, false);

    // Switch (input 1) -> Noise a -> Split (a stage) -> source.
    EXPECT_EQ(upstreamRun(t.doc, sw), (std::vector<uint32_t>{sw, a, split, src}));
    EXPECT_TRUE(upstreamRun(t.doc, 0).empty());
}

TEST(LookNodeRole, UpstreamRunStopsAtBlendsAndAfter256Nodes) {
    TestDoc t;
    const uint32_t blend = t.hook("blend", "Blend");
    const uint32_t top = t.hook("top", "Noise");
    t.link(blend, top);
    // The Blend itself belongs to the run as its last node.
    EXPECT_EQ(upstreamRun(t.doc, top), (std::vector<uint32_t>{top, blend}));

    uint32_t previous = t.hook("n0", "Noise");
    // 300 nodes in a row, 44 more than a walk takes.
    for (int i = 1; i < 300; ++i) {
        const uint32_t next = t.hook("n" + std::to_string(i), "Noise");
        t.link(previous, next);
        previous = next;
    }
    const std::vector<uint32_t> run = upstreamRun(t.doc, previous);
    ASSERT_EQ(run.size(), 256u);
    // The walk runs from the newest node towards the oldest: it starts at n299 and, after 256
    // nodes, ends at n44.
    EXPECT_EQ(run.front(), previous);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(LookNodeTests, PointDeviation) {
    const PointDeviation empty = pointDeviation({}, {});
    EXPECT_EQ(empty.largest, 0.0);
    EXPECT_EQ(empty.mean, 0.0);
    EXPECT_EQ(empty.count, 0u);
    // One point against none: infinitely far, with mean and count left at 0 because no pair was
    // measured.
    const PointDeviation unequal = pointDeviation({Vec3f(0, 0, 0)}, {});
    EXPECT_TRUE(std::isinf(unequal.largest));
    EXPECT_EQ(unequal.mean, 0.0);
    EXPECT_EQ(unequal.count, 0u);
    // The first pair is sqrt(9 + 16) = 5 apart and the second 0, so the mean is 5 / 2 = 2.5.
    const PointDeviation two = pointDeviation({Vec3f(0, 0, 0), Vec3f(1, 1, 1)}, {Vec3f(3, 4, 0), Vec3f(1, 1, 1)});
    EXPECT_EQ(two.largest, 5.0);
    EXPECT_EQ(two.mean, 2.5);
    EXPECT_EQ(two.count, 2u);

    // Non-finite values: one side only is infinitely far, the same on both agrees.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Vec3f a, b;
        double largest;
    };
    // In the case with NaN on both sides of x, that axis counts as 0 and the others still measure:
    // gaps of 3 and -4 give 5.
    const Case cases[] = {
        {Vec3f(nan, 0, 0), Vec3f(1, 0, 0), inf},  {Vec3f(0, 0, 1), Vec3f(0, 0, nan), inf},
        {Vec3f(nan, 0, 0), Vec3f(nan, 0, 0), 0.0}, {Vec3f(inf, 0, 0), Vec3f(inf, 0, 0), 0.0},
        {Vec3f(inf, 0, 0), Vec3f(-inf, 0, 0), inf}, {Vec3f(nan, 3, 0), Vec3f(nan, 0, 4), 5.0},
        {Vec3f(inf, 0, 0), Vec3f(nan, 0, 0), inf},
    };
    for (const Case& c : cases) {
        // The leading pair is identical and adds 0 to the sum, so the mean must be half the
        // largest: 2.5 for 5, and still infinity for infinity.
        const PointDeviation d = pointDeviation({Vec3f(0, 0, 0), c.a}, {Vec3f(0, 0, 0), c.b});
        EXPECT_EQ(d.largest, c.largest) << c.a.x << " " << c.a.y << " " << c.a.z;
        EXPECT_EQ(d.mean, c.largest / 2);
    }
    EXPECT_EQ(valueGap(1.5f, 0.5f), 1.0);
    EXPECT_EQ(valueGap(nan, 0.5f), inf);
    // The sign is lost once one side is not finite: the gap is plus infinity whichever side holds
    // it.
    EXPECT_EQ(valueGap(0.5f, -inf), inf);
    EXPECT_EQ(valueGap(nan, nan), 0.0);
}

TEST(LookNodeTests, UsableGuidesAndEvenMode) {
    GuideSet guides;
    // A guide of one point has no segment and is left out; two points are the least that count.
    guides.addGuide(1, {Vec3f(0, 0, 0)});
    guides.addGuide(2, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    const auto usable = usableGuides(guides);
    ASSERT_EQ(usable.size(), 1u);
    EXPECT_EQ(usable[0]->id, 2u);

    plannertest::TestDoc t;
    const uint32_t r = t.hook("r", "Resample");
    // No mode has been set yet, and a missing one does not read as "even".
    EXPECT_FALSE(isEvenMode(t.doc.graph, r));
    t.params(r).set("mode", std::string("even"));
    EXPECT_TRUE(isEvenMode(t.doc.graph, r));
}

}  // namespace
}  // namespace quorvane
