/*
 * Checks who the Tangle operator pairs and how far its stage then moves them. The run helper
 * evaluates the operator on one strand set; tangleStateFor then gives the partner list for that
 * output, with 0xFFFFFFFF for a strand left alone. Since the operator remembers just its last
 * output, the state has to be fetched before the next run. Small sets of parallel columns make the
 * expected partners countable by hand, and a scattered set covers threads and strand order.
 */
#include <quorvane/ops/card_operators.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>

#include "card_ops_test_support.h"

#include <cmath>

namespace quorvane {
namespace {

using namespace card_testing;

// The scene lasts only for the call; the operator keeps its pairing, which the tests read
// afterwards.
std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    Scene scene;
    return outOf(op.evaluate(scene.context, {NodeValue{in}}));
}

// Straight strands standing on the xy plane at the given root x values.
std::shared_ptr<StrandSet> columns(const std::vector<float>& xs, int points = 11) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t s = 0; s < xs.size(); ++s) {
        std::vector<Vec3f> line;
        for (int i = 0; i < points; ++i) line.push_back(Vec3f(xs[s], 0.0f, 0.1f * float(i)));
        // Ids start at 10, so a partner list holding ids instead of strand indices would show up.
        set->addStrand(10 + s, line);
    }
    return set;
}

TEST(TangleNode, Registration) {
    const OperatorInfo* info = registry().info("Tangle");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description, "Strands stuck together: mats and wet hair.");
    EXPECT_EQ(info->keywords, "mats matted stuck");
    const auto op = make("Tangle");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 1);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    expectParams(
        *op,
        {{"fraction", "Fraction of strands that stick to a neighbor (mappable)"},
         {"radius", "How far apart the roots of stuck strands can be, scene units"},
         {"strength", "How close stuck strands come, 0-1 (1: they meet) (mappable)"},
         {"start", "Where along the length spans can begin, 0 root to 1 tip"},
         {"span", "Length of the stuck span, a fraction of the strand"},
         {"clumpChannel",
          "Strands stick only to strands of their own clump (this channel, which a Clump writes), never across the gap "
          "to the next clump; empty, or a channel the strands lack: across clumps"},
         {"regionChannel",
          "Channel numbering each strand's region (an Interpolate's regionMap writes region): strands stick only to "
          "strands of their own region; empty, or a channel the strands lack: across regions"},
         {"reach",
          "How far a strand is pulled to its partner at most, scene units: farther apart there, they do not stick (0: "
          "no limit)"},
         {"seed", "Random seed"}});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    // Specs are read by position: 5 is clumpChannel and 6 is regionChannel.
    EXPECT_EQ(specs[5].channel, ChannelUse::Reads);
    EXPECT_TRUE(specs[5].channelOptional);
    EXPECT_TRUE(specs[6].advanced);
}

TEST(TangleNode, AMutualPairEachMovesHalfWay) {
    const auto in = columns({0.0f, 0.1f});
    const auto op = make("Tangle");
    op->params().set("fraction", ParamValue{1.0});
    op->params().set("strength", ParamValue{1.0});
    // Zero lifts the pull limit. The roots are 0.1 apart, within the default radius of 0.4, so
    // with a fraction of 1 both strands choose the only neighbour there is.
    op->params().set("reach", ParamValue{0.0});
    const auto out = run(*op, in);
    const auto state = tangleStateFor(*op, out);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->partners, (std::vector<uint32_t>{1, 0}));
    const Vec3f* a = out->strandPoints(0);
    const Vec3f* b = out->strandPoints(1);
    float most = 0.0f;
    for (int i = 0; i < 11; ++i) {
        // Mirror images of each other about x = 0.05: the same span, the same share.
        EXPECT_NEAR(a[i].x, 0.1f - b[i].x, 1e-6f) << i;
        EXPECT_NEAR(a[i].z, b[i].z, 1e-6f) << i;
        most = std::max(most, a[i].x);
    }
    // Strand 0 starts at x = 0 and its partner at 0.1, so the middle is 0.05. Passing 0.03 shows a
    // real pull.
    EXPECT_GT(most, 0.03f);
    EXPECT_LE(most, 0.05f + 1e-6f);  // never past the middle
}

TEST(TangleNode, FractionZeroAndUnmarkedPreview) {
    const auto in = columns({0.0f, 0.1f, 0.2f});
    const auto op = make("Tangle");
    op->params().set("fraction", ParamValue{0.0});
    const auto out = run(*op, in);
    EXPECT_TRUE(samePositions(*out, *in));
    // The returned pointer is a temporary; the operator's own reference keeps the partner list
    // alive during the loop.
    for (uint32_t p : tangleStateFor(*op, out)->partners) EXPECT_EQ(p, 0xFFFFFFFFu);

    auto marked = columns({0.0f, 0.1f, 0.2f});
    // All marks are 0, below the 0.5 a partner needs, so no candidate is left and the input object
    // itself comes back even with a fraction of 1.
    marked->addStrandChannel("_preview", 0.0f);
    op->params().set("fraction", ParamValue{1.0});
    const auto same = run(*op, marked);
    EXPECT_EQ(same.get(), marked.get());
    const auto state = tangleStateFor(*op, same);
    ASSERT_TRUE(state);
    for (uint32_t p : state->partners) EXPECT_EQ(p, 0xFFFFFFFFu);
}

TEST(TangleNode, ClumpsAndRegionsFilterPartners) {
    auto in = columns({0.0f, 0.1f, 0.5f, 0.6f});
    std::vector<float>& clump = in->addStrandChannel("clumpId", 0.0f);
    // Four values for four strands: a channel of another length would be ignored by the operator.
    clump = {0.0f, 1.0f, 2.0f, 2.0f};
    const auto op = make("Tangle");
    op->params().set("fraction", ParamValue{1.0});
    // Reaches across the 0.1 gaps inside the pairs 0-1 and 2-3, but not across the 0.4 between
    // strands 1 and 2, so a strand has one possible partner at most.
    op->params().set("radius", ParamValue{0.2});
    auto out = run(*op, in);
    EXPECT_EQ(tangleStateFor(*op, out)->partners,
              (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 3, 2}));  // strands 0 and 1 are of other clumps
    op->params().set("clumpChannel", ParamValue{std::string()});
    out = run(*op, in);
    EXPECT_EQ(tangleStateFor(*op, out)->partners, (std::vector<uint32_t>{1, 0, 3, 2}));
    // A name the strands lack acts like the empty one: no clump filter.
    op->params().set("clumpChannel", ParamValue{std::string("missing")});
    out = run(*op, in);
    EXPECT_EQ(tangleStateFor(*op, out)->partners, (std::vector<uint32_t>{1, 0, 3, 2}));
    std::vector<float>& region = in->addStrandChannel("region", 0.0f);
    // The clump channel is still the missing one, so regions alone now part strands 0 and 1, while
    // 2 and 3 share region 0.
    region = {1.0f, 2.0f, 0.0f, 0.0f};
    out = run(*op, in);
    EXPECT_EQ(tangleStateFor(*op, out)->partners, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 3, 2}));
}

TEST(TangleNode, StableAcrossOrderAndThreadsAndEqualToItsStage) {
    // Well over the 256 strands up to which the operator loops on one thread, so the second run
    // takes the parallel path.
    const auto in = scattered(4000, 8);
    const auto op = make("Tangle");
    op->params().set("radius", ParamValue{0.3});
    setThreadCount(1);
    const auto one = run(*op, in);
    const auto stateOne = tangleStateFor(*op, one);
    setThreadCount(0);
    const auto all = run(*op, in);
    const auto state = tangleStateFor(*op, all);
    ASSERT_TRUE(state && stateOne);
    EXPECT_EQ(state->partners, stateOne->partners);
    EXPECT_TRUE(samePositions(*one, *all));
    std::size_t paired = 0;
    for (uint32_t p : state->partners) paired += p != 0xFFFFFFFFu;
    // The default fraction of 0.5 draws about 2000 of the 4000 strands; the bound leaves room for
    // those that find no neighbour within the radius.
    EXPECT_GT(paired, 1000u);
    EXPECT_FALSE(tangleStateFor(*op, one));  // an earlier output is not the last

    gpu::StageInputs stage;
    // Feeding the remembered pairing straight to the stage must give the node's own result, so the
    // state holds what a replay needs.
    stage.tangle = gpu::tangleInputs(*in, *state);
    const auto planned = gpu::runStageOnCopy(gpu::StageKind::Tangle, op->params(), in, nullptr, stage);
    EXPECT_TRUE(samePositions(*planned, *all));

    std::vector<std::size_t> reversed;
    // The decrement sits in the condition because an unsigned index cannot go below zero.
    for (std::size_t s = in->strandCount(); s-- > 0;) reversed.push_back(s);
    const auto back = run(*op, std::make_shared<StrandSet>(in->subset(reversed)));
    const auto backState = tangleStateFor(*op, back);
    const std::size_t n = reversed.size();
    for (std::size_t k = 0; k < n; ++k) {
        const uint32_t p = state->partners[reversed[k]];
        const uint32_t q = backState->partners[k];
        // Strand k of the reversed set is strand n - 1 - k of the first, so partners are mapped
        // the same way: with 4000 strands, partner 0 becomes 3999. The no-partner mark is compared
        // as it is.
        EXPECT_EQ(p == 0xFFFFFFFFu ? p : uint32_t(n - 1 - p), q) << k;
    }

    // The affect blend's replacement is followed.
    auto blended = std::make_shared<const StrandSet>(*back);
    op->reuseCache(back, blended);
    // The same state object is now found through the replacement, without another evaluation.
    EXPECT_EQ(tangleStateFor(*op, blended), backState);
}

}  // namespace
}  // namespace quorvane
