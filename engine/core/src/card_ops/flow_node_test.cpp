/*
 * Checks the Flow operator through full runs, incremental runs, the lookup of a finished output's
 * field and scalp, and the packing of its inputs for the stage. A test typically builds standing
 * strands, puts a field under the external name "flow" in a Scene and evaluates the node.
 * Incremental tests then hand the earlier output back with a list of changed strands and compare
 * the result with a full run. flowSourceOf is tested against the operator's current output, so the
 * order of runs and of reuseCache calls decides what it finds.
 */
#include <quorvane/ops/card_operators.h>
#include <quorvane/session/flow.h>
#include <quorvane/ops/flow_inputs.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/preview_marks.h>

#include <quorvane/graph/graph_error.h>

#include "card_ops_test_support.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace quorvane {
namespace {

using namespace card_testing;

// Places four pins at x and y of -0.5 and 0.5, all with the same direction, so the field pulls one
// way and a test can predict where strands lean. closestPoint puts each pin on the scalp surface.
std::shared_ptr<const FlowField> fieldToward(const Vec3f& direction) {
    const ScalpMesh& scalp = *flatScalp();
    FlowSet set;
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f})
            set.pins.push_back(makeFlowPin(scalp, scalp.closestPoint(Vec3f(x, y, 0.0f)), direction));
    return std::make_shared<const FlowField>(set, scalp);
}

// Goes through evaluate, so it is a full run even when the operator already has an earlier output;
// incremental tests call evaluateIncremental themselves.
NodeValue run(Operator& op, Scene& scene, const std::shared_ptr<const StrandSet>& in) {
    return op.evaluate(scene.context, {NodeValue{in}});
}

TEST(FlowNode, Registration) {
    const OperatorInfo* info = registry().info("Flow");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description,
              "Lays short hair along the flow arrows on the scalp. The arrows are kept on the groom, laid with the "
              "Flow tool (Groom Tools > Create > Flow); Quorvane > Utilities > Delete All Flow Arrows removes them.");
    EXPECT_EQ(info->keywords, "arrows comb short hair direction");
    const auto op = make("Flow");
    EXPECT_EQ(op->role(), "grow");
    EXPECT_EQ(op->version(), 1);
    EXPECT_EQ(op->inputs()[0].name, "strands");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"scalp", "flow"}));
    expectParams(*op,
                 {{"lift", "Angle off the skin at the root, degrees (mappable)"},
                  {"bend", "How much the angle falls toward the tip, 0-1 (1: the tip lies on the skin)"},
                  {"rollRandom",
                   "Up to this many degrees of random turn of each strand around the scalp's normal, off the flow"},
                  {"seed", "Random seed"}});
    // The indices follow the parameter order listed above: 0 is lift, 3 is seed. Inserting a
    // parameter before them shifts both checks.
    EXPECT_TRUE(op->paramSpecs()[0].mappable());
    EXPECT_FALSE(op->paramSpecs()[3].animatable);
}

// Lift and rollRandom are zeroed so that the expected pose is exact: flat on the skin, with no
// random turn.
TEST(FlowNode, WithoutArrowsOneMessageAndStrandsLieAlongTheirOwnDirection) {
    Scene scene;
    const auto op = make("Flow");
    op->params().set("lift", ParamValue{0.0});
    op->params().set("rollRandom", ParamValue{0.0});
    const auto in = standing(6, 5);
    const auto out = outOf(run(*op, scene, in));
    // Six strands lack a flow but one note is expected, so the message belongs to the run and not
    // to the strand.
    ASSERT_EQ(scene.notes.texts.size(), 1u);
    EXPECT_EQ(scene.notes.texts[0],
              "no flow arrows: lay some with the Flow tool (Groom Tools > Create > Flow); strands lie along their own "
              "direction");
    for (std::size_t s = 0; s < out->strandCount(); ++s) {
        const Vec3f* p = out->strandPoints(s);
        const Vec3f* q = in->strandPoints(s);
        // The root is compared exactly, since laying a strand must not shift where it grows; later
        // points get a tolerance because they are recomputed.
        EXPECT_EQ(p[0].x, q[0].x);
        for (int i = 1; i < 5; ++i) {
            EXPECT_NEAR(p[i].z, 0.0f, 1e-5f) << s << " " << i;  // flat on the skin at lift 0
            // Segment lengths must survive the laying: the strand is turned, not stretched.
            EXPECT_NEAR((p[i] - p[i - 1]).length(), (q[i] - q[i - 1]).length(), 1e-5f);
            EXPECT_GE(p[i].x, p[i - 1].x - 1e-6f);  // toward their own lean
        }
    }
    // An empty field counts as none.
    Scene empty;
    empty.externals.set("flow", NodeValue{std::make_shared<const FlowField>(FlowSet(), *flatScalp())}, 2);
    run(*op, empty, in);
    // This scene has its own notes, so the count of one comes from the empty field alone and not
    // from the run above.
    EXPECT_EQ(empty.notes.texts.size(), 1u);
}

// Reads the angle of the first and last segments for no bend and full bend, with the random turn
// switched off.
TEST(FlowNode, BendAndLiftShapeTheStrand) {
    Scene scene;
    scene.externals.set("flow", NodeValue{fieldToward(Vec3f(0, 1, 0))}, 2);
    const auto op = make("Flow");
    op->params().set("rollRandom", ParamValue{0.0});
    const auto in = standing(4, 6);
    const float seg = 0.5f / 5.0f;
    for (double bend : {0.0, 1.0}) {
        op->params().set("bend", ParamValue{bend});
        op->params().set("lift", ParamValue{30.0});
        const auto out = outOf(run(*op, scene, in));
        const Vec3f* p = out->strandPoints(0);
        const Vec3f* q = in->strandPoints(0);
        // The flat scalp's normal is z, so rise divided by segment length is the sine of the angle
        // off the skin. The input's length can serve as divisor because laying keeps segment
        // lengths.
        const float first = (p[1].z - p[0].z) / (q[1] - q[0]).length();
        EXPECT_NEAR(first, 0.5f, 1e-4f);  // sin 30
        const float last = (p[5].z - p[4].z) / (q[5] - q[4]).length();
        // Without bend the last segment still rises at 30 degrees, giving 0.5; with bend 1 the
        // angle has fallen to 0 at the tip, giving 0. The first segment keeps the full lift in
        // both cases.
        EXPECT_NEAR(last, bend == 0.0 ? 0.5f : 0.0f, 1e-4f);
        (void)seg;
    }
    // A field with pins was present in both runs, so the message about missing arrows must not
    // appear.
    EXPECT_TRUE(scene.notes.texts.empty());
}

// One operator runs twice on the same strands with different fields, so directions kept from the
// first run would show up as a wrong heading in the second. rollRandom stays at its default, hence
// the loose bounds that only test the broad heading.
TEST(FlowNode, NewArrowsRelayEveryStrand) {
    const auto op = make("Flow");
    op->params().set("lift", ParamValue{0.0});
    const auto in = standing(12, 8);
    Scene a, b;
    a.externals.set("flow", NodeValue{fieldToward(Vec3f(0, 1, 0))}, 2);
    b.externals.set("flow", NodeValue{fieldToward(Vec3f(-1, 0, 0))}, 3);
    const auto outA = outOf(run(*op, a, in));
    const auto outB = outOf(run(*op, b, in));
    for (std::size_t s = 0; s < in->strandCount(); ++s) {
        const Vec3f* p = outA->strandPoints(s);
        const Vec3f* q = outB->strandPoints(s);
        EXPECT_GT((p[7] - p[0]).y, 0.3f) << s;
        EXPECT_LT((q[7] - q[0]).x, -0.3f) << s;
    }
}

// Covers the shortest strands: one point has no segment to lay, and two points have a single
// segment that is both first and last.
TEST(FlowNode, OnePointStrandUnchangedAndTwoPointsLeaveAtFullLift) {
    Scene scene;
    const auto op = make("Flow");
    op->params().set("lift", ParamValue{90.0});
    auto in = std::make_shared<StrandSet>();
    in->addStrand(1, {Vec3f(0.1f, 0.1f, 0.0f)}, {}, flatScalp()->closestPoint(Vec3f(0.1f, 0.1f, 0)).root);
    // Lies along x with a length of 0.3 to 0.5, that is 0.2. At lift 90 the segment stands up, so
    // its tip is expected at z 0.2 above the root's x of 0.3. The random turn needs no zeroing,
    // because turning around the normal leaves a segment along the normal in place.
    in->addStrand(2, {Vec3f(0.3f, 0.3f, 0.0f), Vec3f(0.5f, 0.3f, 0.0f)}, {},
                  flatScalp()->closestPoint(Vec3f(0.3f, 0.3f, 0)).root);
    const auto out = outOf(run(*op, scene, in));
    EXPECT_EQ(out->strandPoints(0)[0].x, 0.1f);
    EXPECT_NEAR(out->strandPoints(1)[1].z, 0.2f, 1e-5f);
    EXPECT_NEAR(out->strandPoints(1)[1].x, 0.3f, 1e-5f);
}

TEST(FlowNode, IncrementalRuns) {
    Scene scene;
    scene.externals.set("flow", NodeValue{fieldToward(Vec3f(0, 1, 0))}, 2);
    const auto op = make("Flow");
    const auto in = standing(10, 6);
    NodeValue first = run(*op, scene, in);
    const auto firstSet = outOf(first);

    // The list starts empty and is shared by pointer with the record, which is how the node learns
    // that no strand changed.
    auto changes = std::make_shared<StrandChanges>();
    IncrementalInputs inc;
    inc.previous = first;
    inc.hasPrevious = true;
    inc.inputChanges = {changes};
    NodeValue out;
    StrandChanges handed;
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{in}}, &inc, out, handed));
    EXPECT_EQ(outOf(out), firstSet);  // nothing listed: the previous object itself

    // Two strands moved: the output matches a full run.
    auto moved = std::make_shared<StrandSet>(*in);
    // Starts at point 1 so the roots stay put and only the rest of the strand shifts.
    for (std::size_t s : {2u, 7u})
        for (std::size_t i = 1; i < moved->strandPointCount(s); ++i)
            moved->mutableStrandPoints(s)[i] += Vec3f(0.05f, 0.0f, 0.0f);
    // The list has to name exactly the strands edited above, because an incremental run relies on
    // it to know what to recompute.
    changes->strands = {2, 7};
    IncrementalInputs inc2;
    inc2.previous = first;
    inc2.hasPrevious = true;
    inc2.inputChanges = {changes};
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{moved}}, &inc2, out, handed));
    EXPECT_EQ(handed.strands, changes->strands);
    // A new operator has no memory of earlier runs, so its result is an independent reference;
    // both operators use default parameters.
    const auto full = outOf(make("Flow")->evaluate(scene.context, {NodeValue{moved}}));
    EXPECT_TRUE(samePositions(*outOf(out), *full));
}

// The preview planner asks for the flow from another thread while the node
// patches its output and moves the previous output's points away: it is
// never answered for a set that is not the output, and no run's points go
// astray.
TEST(FlowNode, SourceReadersOnAnotherThreadWhileRunsMoveThePoints) {
    Scene scene;
    scene.externals.set("flow", NodeValue{fieldToward(Vec3f(0, 1, 0))}, 2);
    const auto op = make("Flow");
    const auto in = standing(400, 8);
    in->addStrandChannel("_preview", 1.0f);
    NodeValue last = run(*op, scene, in);
    // An unmarked set of the output's ids whose points are its own: the
    // reader compares the output's points with it at every query.
    auto stranger = std::make_shared<StrandSet>(*outOf(last));
    stranger->removeStrandChannel("_preview");
    stranger->mutablePositions();
    // Both are shared between the reader and this thread, so they are atomic. Failures are counted
    // in the reader and checked after the join.
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load())
            if (flowSourceOf(*op, stranger)) ++wrong;
    });
    auto changes = std::make_shared<StrandChanges>();
    int moved = 0;
    for (uint32_t round = 0; round < 200; ++round) {
        auto bent = std::make_shared<StrandSet>(*in);
        // Rounds run from 0 to 199, so each one lists a different strand.
        const uint32_t s = round % 400;
        // The shift cycles with the round: round 5 moves points by 0.05, while rounds 0, 7 and 14
        // give 0 and list a strand whose points did not change.
        for (std::size_t i = 1; i < bent->strandPointCount(s); ++i)
            bent->mutableStrandPoints(s)[i] += Vec3f(0.01f * float(round % 7), 0.0f, 0.0f);
        changes->strands = {s};
        IncrementalInputs inc;
        inc.previous = std::move(last);  // the record is the only holder
        inc.hasPrevious = true;
        inc.inputChanges = {changes};
        StrandChanges handed;
        ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{bent}}, &inc, last, handed));
        // Empty positions in the previous set show that its points were handed over to the new
        // output instead of being copied.
        if (outOf(inc.previous)->positions().empty()) ++moved;
        // Once the new output exists, the previous one must no longer be answered for, even though
        // this operator made it.
        EXPECT_FALSE(flowSourceOf(*op, outOf(inc.previous)));
    }
    // Must come before the join, since the reader loops until it sees the flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Without this check the test could pass on runs that only copied points and never met the
    // case it is about.
    EXPECT_GT(moved, 0);  // the runs did take the points over
    EXPECT_TRUE(flowSourceOf(*op, outOf(last)));
}

TEST(FlowNode, SourceQueryFollowsTheOutputAndKeepsTheScalpAlive) {
    auto scalp = std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(8, [](float, float) { return 0.0f; }));
    auto field = fieldToward(Vec3f(0, 1, 0));
    const auto op = make("Flow");
    std::shared_ptr<const StrandSet> out;
    {
        // The scene ends with this block, so afterwards it can no longer keep the scalp alive on
        // the node's behalf.
        Scene scene(scalp);
        scene.externals.set("flow", NodeValue{field}, 2);
        out = outOf(run(*op, scene, standing(5, 4)));
    }
    // Kept only to compare addresses after the reset; the triangles are read through the pointer
    // that the query returns.
    const ScalpMesh* raw = scalp.get();
    scalp.reset();  // the session drops its scalp
    std::optional<FlowSource> found = flowSourceOf(*op, out);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->field, field);
    ASSERT_EQ(found->scalp.get(), raw);
    // A grid of 8 by 8 cells with two triangles each makes 128.
    EXPECT_EQ(found->scalp->triangles.size(), 128u);  // still readable

    // Another set of the same shape is not the output.
    auto other = std::make_shared<StrandSet>(*out);
    // Asking for mutable positions gives this copy points of its own. Equal values are therefore
    // not enough to be recognised as the output.
    other->mutablePositions();
    EXPECT_FALSE(flowSourceOf(*op, other));

    // After the affect blend the replacing set is the one found.
    op->reuseCache(out, other);
    // reuseCache moves the node's record from the first set to the second, so the old one stops
    // matching. A new Flow operator has no output on record and finds nothing.
    EXPECT_TRUE(flowSourceOf(*op, other));
    EXPECT_FALSE(flowSourceOf(*op, out));
    EXPECT_FALSE(flowSourceOf(*make("Flow"), other));

    // The output gone, nothing is found.
    std::weak_ptr<const StrandSet> gone = other;
    other.reset();
    out.reset();
    EXPECT_TRUE(gone.expired());
}

TEST(FlowNode, PreviewMarkedOutputMatchesItsUnmarkedCopy) {
    Scene scene;
    const auto op = make("Flow");
    auto in = standing(4, 4);
    in->addStrandChannel("_preview", 1.0f);
    const auto out = outOf(run(*op, scene, in));
    // Unlike the copy in the test above, this one never asks for mutable positions, so it still
    // has the output's points and is recognised although its channels differ. No flow was set
    // either, so a source is found without arrows too.
    auto copy = std::make_shared<StrandSet>(*out);
    copy->removeStrandChannel("_preview");
    EXPECT_TRUE(flowSourceOf(*op, copy));
}

TEST(FlowNode, EqualsItsOneStagePlanAndIsTheSameAtAnyThreadCount) {
    Scene scene;
    scene.externals.set("flow", NodeValue{fieldToward(Vec3f(0.3f, 1, 0))}, 2);
    const auto op = make("Flow");
    op->params().set("seed", ParamValue{int64_t(5)});
    const auto in = standing(3000, 12);
    // The single-thread run comes first and the 0 afterwards lifts the limit, so later tests are
    // not left on one thread.
    setThreadCount(1);
    const auto one = outOf(run(*op, scene, in));
    setThreadCount(0);
    const auto all = outOf(run(*op, scene, in));
    EXPECT_TRUE(samePositions(*one, *all));
    const std::optional<FlowSource> source = flowSourceOf(*op, all);
    ASSERT_TRUE(source);
    gpu::StageInputs stage;
    // The stage gets the scalp and field that the node itself reports, so a wrong answer from
    // flowSourceOf would also show up as different positions.
    stage.flow = gpu::flowInputs(*in, source->scalp.get(), source->field);
    const auto planned = gpu::runStageOnCopy(gpu::StageKind::Flow, op->params(), in, source->scalp.get(), stage);
    EXPECT_TRUE(samePositions(*planned, *all));
}

TEST(FlowNode, GuidesGoOnAsCurves) {
    const auto op = make("Flow");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    Scene scene;
    EXPECT_THROW(op->evaluate(scene.context, {NodeValue{}}), GraphError);
    // EXPECT_THROW swallows the exception, so the call is repeated to read its text, which has to
    // name both the node and the missing input.
    try {
        op->evaluate(scene.context, {NodeValue{}});
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Flow: strands input not connected");
    }
}

TEST(FlowInputs, RowsAndPackedField) {
    const auto in = standing(3, 4);
    auto field = fieldToward(Vec3f(0, 1, 0));
    const auto inputs = gpu::flowInputs(*in, flatScalp().get(), field);
    EXPECT_TRUE(inputs->hasField);
    // Three strands at 12 words each make 36; the single listed strand further down gives 12.
    ASSERT_EQ(inputs->strandRows->size(), 36u);
    EXPECT_EQ((*inputs->strandRows)[0], uint32_t(in->roots()[0].face));
    EXPECT_EQ(inputs->sampleCount, 4u);
    EXPECT_EQ(inputs->pinCount, 0u);
    ASSERT_TRUE(inputs->directions);
    // Restricts the rows to strand 2, as for a run over changed strands only.
    const std::vector<uint32_t> list = {2};
    const auto one = gpu::flowInputs(*in, nullptr, nullptr, &list);
    EXPECT_FALSE(one->hasField);
    ASSERT_EQ(one->strandRows->size(), 12u);
    // The first word of a row holds the root's face; without a scalp it is all ones, which cannot
    // be mistaken for face 0.
    EXPECT_EQ((*one->strandRows)[0], 0xFFFFFFFFu);
    // Even without a field the data keeps one element, so it is never empty here.
    EXPECT_EQ(one->fieldData->size(), 1u);
}

}  // namespace
}  // namespace quorvane
