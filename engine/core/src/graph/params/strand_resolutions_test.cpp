/*
 * Checks which Resample sets the resolution of a Scatter, and the exact wording of the notes, on
 * small graphs of stub operators. The stubs carry only a type name, ports and perhaps a segments
 * parameter, which is what the resolution code reads. Just the last test evaluates a graph, to see
 * that the number found reaches the operator. Ids follow the order of the add calls, and the tie
 * test relies on that.
 */
#include "core_test_operators.h"

#include <quorvane/graph/graph.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using coretest::HookOp;
using coretest::port;

struct ResolutionGraph {
    Graph g;
    // A negative segments value leaves the parameter out altogether, so 0 can still be given as a
    // real setting. Each type but Scatter gets one strands input, which makes Scatter the start of
    // a chain.
    uint32_t add(const std::string& type, const std::string& label, int64_t segments = -1) {
        std::vector<ParamSpec> specs;
        if (segments >= 0) specs.push_back(ParamSpec("segments", ParamValue{segments}));
        std::vector<PortSpec> in;
        if (type != "Scatter") in.push_back(port("in", PortType::Strands));
        const uint32_t id =
            g.addNode(std::make_unique<HookOp>(type, in, std::vector<PortSpec>{port("out", PortType::Strands)}, specs));
        if (!label.empty()) g.setLabel(id, label);
        return id;
    }
};

TEST(StrandResolutionTest, TheMostSegmentsDownstreamWins) {
    ResolutionGraph r;
    const uint32_t scatter = r.add("Scatter", "scatter");
    const uint32_t a = r.add("Resample", "a", 4);
    const uint32_t b = r.add("Resample", "b", 10);
    const uint32_t out = r.add("Output", "out");
    r.g.connect(scatter, a, 0);
    r.g.connect(a, b, 0);
    r.g.connect(b, out, 0);
    const Graph::Resolution res = r.g.strandResolution(scatter, true);
    EXPECT_EQ(res.segments, 10);
    EXPECT_EQ(res.resample, b);
    // Resample a asks for 4 and lies nearer the Scatter, yet b's 10 wins: the size of the ask
    // decides, not the distance.
    EXPECT_EQ(strandResolutionNotes(r.g, a, true), "Sets no Scatter's resolution: Resample 'b' after it asks for more");
    EXPECT_EQ(strandResolutionNotes(r.g, b, true),
              "Sets the resolution of Scatter 'scatter': 10 segments (11 points) (a Resample sets only its own "
              "branch's)");
    EXPECT_EQ(strandResolutionNotes(r.g, scatter, true),
              "Its strands grow with 10 segments (11 points), set by Resample 'b' (the most segments any Resample "
              "after it asks for)");
}

TEST(StrandResolutionTest, BranchesTiesAndClamping) {
    ResolutionGraph r;
    const uint32_t scatter = r.add("Scatter", "");
    // The label is only a name: this node asks for 9 like the next one, so that the two tie.
    const uint32_t six = r.add("Resample", "six", 9);
    const uint32_t nine = r.add("Resample", "nine", 9);
    const uint32_t big = r.add("Resample", "big", 900);
    r.g.connect(scatter, six, 0);
    r.g.connect(scatter, nine, 0);
    EXPECT_EQ(r.g.strandResolution(scatter, true).resample, six);  // a tie: the lower id
    r.g.connect(scatter, big, 0);
    // The ask of 900 is clamped to 256 before it is compared, and still beats 9.
    EXPECT_EQ(r.g.strandResolution(scatter, true).segments, 256);
    r.g.setEvaluationMode(big, Evaluation::RenderOnly);
    // Viewport resolution skips a render-only Resample, so the tie at 9 decides again.
    EXPECT_EQ(r.g.strandResolution(scatter, true).segments, 9);
    // An empty label falls back to the node's id, which is 1 for the first node added.
    EXPECT_EQ(r.g.quotedNodeLabel(scatter), "'#1'");
}

TEST(StrandResolutionTest, AResampleFedNothingSetsTheDefaultOnlyWithoutOutput) {
    ResolutionGraph r;
    const uint32_t scatter = r.add("Scatter", "s");
    const uint32_t lone = r.add("Resample", "lone", 5);
    // No node feeds an Output yet, so the unconnected Resample supplies the fallback of 5 for the
    // Scatter.
    EXPECT_EQ(r.g.strandResolution(scatter, true).segments, 5);
    EXPECT_EQ(strandResolutionNotes(r.g, scatter, true),
              "Its strands grow with 5 segments (6 points), set by Resample 'lone' (fed nothing, it sets the "
              "default: no Resample after this Scatter does)");
    EXPECT_EQ(strandResolutionNotes(r.g, lone, true),
              "Fed nothing: it sets the default resolution, 5 segments (6 points), of every Scatter with no Resample "
              "after it (Scatter 's')");
    const uint32_t out = r.add("Output", "o");
    r.g.connect(scatter, out, 0);
    // With an Output connected, the lone Resample is off the path and no longer sets a fallback.
    // The resolution is then 0, and the note words that as 8 segments.
    EXPECT_EQ(r.g.strandResolution(scatter, true).segments, 0);
    EXPECT_EQ(strandResolutionNotes(r.g, lone, true),
              "Fed nothing: it sets no Scatter's resolution (connect it after the strands it should resample)");
    EXPECT_EQ(strandResolutionNotes(r.g, scatter, true),
              "Its strands grow with 8 segments (9 points): no Resample after this Scatter sets their resolution "
              "(add one to its branch)");
}

TEST(StrandResolutionTest, ZeroSegmentsSetNothing) {
    ResolutionGraph r;
    const uint32_t scatter = r.add("Scatter", "s");
    const uint32_t zero = r.add("Resample", "z", 0);
    r.g.connect(scatter, zero, 0);
    // An ask of 0 never wins, so the Scatter has no Resample to name and the note reaches its last
    // wording.
    EXPECT_EQ(strandResolutionNotes(r.g, zero, true), "Sets no Scatter's resolution (0 segments keeps each strand's)");
    EXPECT_EQ(strandResolutionNotes(r.g, r.add("Other", "x"), true), "");
}

TEST(StrandResolutionTest, PerNodeContextsCarryTheResolution) {
    ResolutionGraph r;
    // Starts at a value no resolution can have, so a hook that never ran shows up as a failure.
    int seen = -1;
    const uint32_t scatter = r.g.addNode(std::make_unique<HookOp>(
        "Scatter", std::vector<PortSpec>{}, std::vector<PortSpec>{port("out", PortType::Strands)},
        std::vector<ParamSpec>{},
        [&seen](const EvalContext& ctx, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            seen = ctx.strandSegments;
            return NodeValue{};
        }));
    const uint32_t resample = r.add("Resample", "r", 12);
    r.g.connect(scatter, resample, 0);
    r.g.evaluate(resample, EvalContext());
    EXPECT_EQ(seen, 12);
    EvalContext fixed;
    // A segment count already set in the context wins over the 12 the graph would give.
    fixed.strandSegments = 3;
    // Without this the Scatter's cached result could be returned and its hook not run, leaving
    // seen at 12.
    r.g.clearCache();
    r.g.evaluate(resample, fixed);
    EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace quorvane
