/*
 * Checks that Flyaway's marks and its bent strands are the same set, and that this set depends on
 * strand ids and the seed, not on order or thread count. Full runs go through the local run(), and
 * strandMoved compares input and output point by point to tell which strands were bent. Further
 * tests chain two nodes to see marks add up, and compare an incremental run with a full one made
 * by a new operator.
 */
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>

#include "card_ops_test_support.h"

namespace quorvane {
namespace {

using namespace card_testing;

// Builds a new scene per call, so successive runs share nothing but the operator and its
// parameters.
std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    Scene scene;
    return outOf(op.evaluate(scene.context, {NodeValue{in}}));
}

// Compares exactly, so the smallest change counts as moved. The point count is taken from the
// first set; the second must have at least as many points in that strand.
bool strandMoved(const StrandSet& a, const StrandSet& b, std::size_t s) {
    for (std::size_t i = 0; i < a.strandPointCount(s); ++i)
        if (!(a.strandPoints(s)[i] == b.strandPoints(s)[i])) return true;
    return false;
}

TEST(FlyawayNode, Registration) {
    const OperatorInfo* info = registry().info("Flyaway");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description, "Stray hairs leaving the flow. After Clump.");
    EXPECT_EQ(info->keywords, "strays frizz loose");
    const auto op = make("Flyaway");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 2);
    EXPECT_EQ(op->inputs()[0].type, PortType::Strands);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    ASSERT_EQ(op->channelWrites().size(), 1u);
    EXPECT_EQ(op->channelWrites()[0].name, "flyaway");
    EXPECT_TRUE(op->channelWrites()[0].extends);
    expectParams(*op, {{"fraction", "Fraction of strands that stray (mappable)"},
                       {"stray", "How far strays wander from the flow at the tip, scene units (mappable)"},
                       {"frequency", "Arcs per strand length"},
                       {"start", "Where along the length strays leave the flow, 0 root to 1 tip"},
                       {"standOut", "How much strays stand out along their root direction, 0-1"},
                       {"lengthen", "Extra length of strays, a fraction of their length (up to)"},
                       {"seed", "Random seed"}});
    // fraction has to stay the first parameter for this index to hold.
    const ParamSpec fraction = op->paramSpecs()[0];
    EXPECT_EQ(std::get<double>(fraction.defaultValue), 0.01);
    EXPECT_EQ(fraction.since, 2);  // a version-1 node without a value reads the former default
    EXPECT_EQ(std::get<double>(fraction.formerDefault), 0.03);
}

TEST(FlyawayNode, FractionZeroMarksNothingAndOneMarksEveryStrandOfTwoPoints) {
    auto in = standing(40, 6);
    // Becomes strand 40, with a single point; it shows that even fraction 1 does not mark a strand
    // without length.
    in->addStrand(999, {Vec3f(0, 0, 0)});
    const auto op = make("Flyaway");
    op->params().set("fraction", ParamValue{0.0});
    const auto none = run(*op, in);
    ASSERT_NE(none->strandChannel("flyaway"), nullptr);
    for (float m : *none->strandChannel("flyaway")) EXPECT_EQ(m, 0.0f);
    // With no strays the stage must leave each position exactly as it came.
    EXPECT_TRUE(samePositions(*none, *in));

    op->params().set("fraction", ParamValue{1.0});
    const auto all = run(*op, in);
    const std::vector<float>& marks = *all->strandChannel("flyaway");
    // Stops before the one-point strand, which is checked separately below.
    for (std::size_t s = 0; s < 40; ++s) {
        EXPECT_EQ(marks[s], 1.0f) << s;
        EXPECT_TRUE(strandMoved(*all, *in, s)) << s;
    }
    EXPECT_EQ(marks[40], 0.0f);
}

TEST(FlyawayNode, MarksAreTheMovedStrandsAndStableAcrossOrderAndThreads) {
    const auto in = standing(3000, 8);
    const auto op = make("Flyaway");
    op->params().set("fraction", ParamValue{0.3});
    setThreadCount(1);
    const auto one = run(*op, in);
    setThreadCount(0);
    const auto all = run(*op, in);
    EXPECT_TRUE(samePositions(*one, *all));
    const std::vector<float>& marks = *all->strandChannel("flyaway");
    EXPECT_EQ(marks, *one->strandChannel("flyaway"));
    std::size_t strays = 0;
    for (std::size_t s = 0; s < in->strandCount(); ++s) {
        // Tests both directions: a marked strand must have moved and an unmarked one must not.
        // This would fail if the node and the stage drew differently.
        EXPECT_EQ(marks[s] == 1.0f, strandMoved(*all, *in, s)) << s;
        strays += marks[s] == 1.0f;
    }
    // 3000 strands at 0.3 give 900 expected strays, with a spread of about 25, so the bounds sit
    // roughly four spreads away on either side.
    EXPECT_GT(strays, 800u);
    EXPECT_LT(strays, 1000u);
    // The node's one-stage plan gives the same strands.
    const auto planned = gpu::runStageOnCopy(gpu::StageKind::Flyaway, op->params(), in, nullptr, gpu::StageInputs{});
    EXPECT_TRUE(samePositions(*planned, *all));

    // Reversed order: the same strands (by id) stray.
    std::vector<std::size_t> reversed;
    // Tests before decrementing, so the unsigned index runs from 2999 down to 0 without wrapping
    // around.
    for (std::size_t s = in->strandCount(); s-- > 0;) reversed.push_back(s);
    const auto back = run(*op, std::make_shared<StrandSet>(in->subset(reversed)));
    const std::vector<float>& backMarks = *back->strandChannel("flyaway");
    // Entry k of the reversed set is strand reversed[k] of the input: mark 0 there belongs to
    // strand 2999 here.
    for (std::size_t k = 0; k < reversed.size(); ++k) EXPECT_EQ(backMarks[k], marks[reversed[k]]);

    op->params().set("seed", ParamValue{int64_t(3)});
    EXPECT_NE(*run(*op, in)->strandChannel("flyaway"), marks);
}

TEST(FlyawayNode, ASecondKeepsTheFirstsMarks) {
    const auto in = standing(500, 5);
    const auto first = make("Flyaway");
    first->params().set("fraction", ParamValue{0.2});
    const auto second = make("Flyaway");
    second->params().set("fraction", ParamValue{0.2});
    // Another seed gives the second node its own choice of strands, so the two sets differ and
    // their union can be seen.
    second->params().set("seed", ParamValue{int64_t(9)});
    const auto a = run(*first, in);
    const auto b = run(*second, a);
    const auto alone = run(*second, in);
    const std::vector<float>& ma = *a->strandChannel("flyaway");
    const std::vector<float>& mb = *b->strandChannel("flyaway");
    const std::vector<float>& ms = *alone->strandChannel("flyaway");
    // The larger mark is the union: a strand picked only by the first node has 1 and 0 and must
    // stay 1. The second node's choice is the same on bent and unbent input, because its draw
    // ignores the points.
    for (std::size_t s = 0; s < in->strandCount(); ++s) EXPECT_EQ(mb[s], std::max(ma[s], ms[s])) << s;
}

TEST(FlyawayNode, Incremental) {
    Scene scene;
    const auto in = standing(300, 6);
    const auto op = make("Flyaway");
    op->params().set("fraction", ParamValue{0.5});
    NodeValue first = op->evaluate(scene.context, {NodeValue{in}});
    auto changes = std::make_shared<StrandChanges>();
    IncrementalInputs inc;
    inc.previous = first;
    inc.hasPrevious = true;
    inc.inputChanges = {changes};
    NodeValue out;
    StrandChanges handed;
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{in}}, &inc, out, handed));
    // With an empty change list the previous object itself comes back, not an equal copy.
    EXPECT_EQ(outOf(out), outOf(first));

    auto moved = std::make_shared<StrandSet>(*in);
    for (std::size_t s : {4u, 77u, 200u})
        for (std::size_t i = 1; i < 6; ++i) moved->mutableStrandPoints(s)[i] += Vec3f(0.0f, 0.03f, 0.0f);
    // Names the same strands as the loop above; strands left out would keep their old points.
    changes->strands = {4, 77, 200};
    IncrementalInputs inc2;
    inc2.previous = first;
    inc2.hasPrevious = true;
    inc2.inputChanges = {changes};
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{moved}}, &inc2, out, handed));
    const auto full = run(*make("Flyaway"), moved);
    const auto fresh = make("Flyaway");
    // The reference needs the same fraction, since the default of 0.01 would pick far fewer
    // strays.
    fresh->params().set("fraction", ParamValue{0.5});
    const auto expected = run(*fresh, moved);
    EXPECT_TRUE(samePositions(*outOf(out), *expected));
    // Marks are compared as well as positions, because an incremental run copies the old channel
    // and rewrites only the listed strands.
    EXPECT_EQ(*outOf(out)->strandChannel("flyaway"), *expected->strandChannel("flyaway"));
    (void)full;

    // Without a previous output it is not handled.
    IncrementalInputs none;
    none.inputChanges = {changes};
    EXPECT_FALSE(op->evaluateIncremental(scene.context, {NodeValue{moved}}, &none, out, handed));
}

}  // namespace
}  // namespace quorvane
