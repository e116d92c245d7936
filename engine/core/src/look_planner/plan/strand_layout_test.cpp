/*
 * Checks which strands a run is said to start from and when that is refused. The tests build small
 * graphs, evaluate them with intermediates kept, and hand runBaseStrands chains written by hand,
 * since it reads the kept results and not the operators. The Merge test also follows the
 * process-wide result of mergeBase through reuse, a polite release and a full one.
 */
#include "quorvane/look/strand_layout.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/foundation/named_cache.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// Goes from a run with nothing after its source, to passed-over nodes that share or copy the
// positions, to a source that has no result.
TEST(StrandLayout, BaseAndOutputOfASimpleRun) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t color = t.hook("color", "HairColor");
    t.link(x, color);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(color);
    LookChain run;
    run.source = x;
    run.output = x;
    std::shared_ptr<const StrandSet> base, output;
    std::string why;
    ASSERT_TRUE(runBaseStrands(t.doc, run, base, output, why)) << why;
    EXPECT_EQ(base, output);

    // A passed-over HairColor that hands its input on, then one sharing the positions.
    run.output = color;
    run.passed = {color};
    ASSERT_TRUE(runBaseStrands(t.doc, run, base, output, why)) << why;

    TestDoc s;
    const uint32_t sx = s.source("x");
    const uint32_t sharing =
        s.hook("sharing", "HairColor", [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
            // The copy is a new StrandSet, so the pointers differ, but adding a channel leaves the
            // positions' storage shared, and that is what lets the node be passed over.
            auto out = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
            out->addStrandChannel("tint", 1.0f);
            return std::shared_ptr<const StrandSet>(out);
        });
    const uint32_t copying =
        s.hook("copying", "HairColor", [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
            auto out = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
            out->mutablePositions();  // the same values in an array of its own
            return std::shared_ptr<const StrandSet>(out);
        });
    s.link(sx, sharing);
    s.link(sharing, copying);
    s.doc.graph.setCacheIntermediates(true);
    s.evaluate(copying);
    LookChain shared;
    shared.source = sx;
    shared.output = sharing;
    shared.passed = {sharing};
    ASSERT_TRUE(runBaseStrands(s.doc, shared, base, output, why)) << why;
    shared.output = copying;
    // The nodes are checked in this order, so the refusal names copying; sharing alone was
    // accepted just above.
    shared.passed = {copying, sharing};
    ASSERT_NE(cachedStrands(s.doc.graph, copying)->positionsStorage(),
              cachedStrands(s.doc.graph, sharing)->positionsStorage());
    EXPECT_FALSE(runBaseStrands(s.doc, shared, base, output, why));
    EXPECT_EQ(why, "node 'copying' changes the strands");

    LookChain unevaluated;
    // No node 999 exists in this graph, so there are no start strands to find.
    unevaluated.source = 999;
    EXPECT_FALSE(runBaseStrands(s.doc, unevaluated, base, output, why));
    EXPECT_EQ(why, "not evaluated");
}

// A Merge of two sources, evaluated with its inputs kept, as mergeBase reads both the Merge's
// result and its input a.
struct MergeRig {
    TestDoc t;
    uint32_t a, b, merge;
    MergeRig() {
        a = t.source("a");
        b = t.source("b");
        merge = t.appending("merge", "Merge");
        t.link(a, merge, 0);
        t.link(b, merge, 1);
        t.doc.graph.setCacheIntermediates(true);
        t.evaluate(merge);
    }
};

TEST(StrandLayout, MergeBaseTakesTheBasesPointsAndIsKept) {
    MergeRig r;
    const std::shared_ptr<const StrandSet> merged = cachedStrands(r.t.doc.graph, r.merge);
    auto moved = std::make_shared<StrandSet>(*cachedStrands(r.t.doc.graph, r.a));
    // Moves base away from what the Merge saw, so each point's y tells which set it came from. Ids
    // and offsets stay, which keeps the layout acceptable.
    for (Vec3f& p : moved->mutablePositions()) p.y += 5.0f;
    const std::shared_ptr<const StrandSet> base = moved;
    std::string why;
    const std::shared_ptr<const StrandSet> first = mergeBase(r.t.doc.graph, r.merge, base, why);
    ASSERT_TRUE(first) << why;
    ASSERT_EQ(first->pointCount(), merged->pointCount());
    for (std::size_t i = 0; i < base->pointCount(); ++i) EXPECT_EQ(first->positions()[i].y, base->positions()[i].y);
    for (std::size_t i = base->pointCount(); i < merged->pointCount(); ++i)
        EXPECT_EQ(first->positions()[i].y, merged->positions()[i].y);
    EXPECT_NE(merged->positions()[0].y, first->positions()[0].y);  // the Merge's own result is untouched
    // Compares pointers: the second call must return the kept result and not an equal copy.
    EXPECT_EQ(mergeBase(r.t.doc.graph, r.merge, base, why), first);
    // Giving way to a block that does not fit, the result held here stays the
    // one handed out; a full release makes it afresh.
    releaseNamedCachesUnlessBusy();
    // `first` is a second owner, so the use count is above 1 and the release without waiting
    // leaves the result in place.
    EXPECT_EQ(mergeBase(r.t.doc.graph, r.merge, base, why), first);
    releaseProcessCaches();
    // Because `first` still holds the old strands, the new ones cannot be given the same address,
    // and the comparison is sound.
    EXPECT_NE(mergeBase(r.t.doc.graph, r.merge, base, why), first);

    // Through the run: the base of a run up the Merge is that very result.
    LookChain run;
    run.source = r.a;
    run.output = r.merge;
    // 26 is the kind runBaseStrands looks for to call mergeBase.
    run.stages = {LookStage{26, r.merge, -1, -1, -1, 0}};
    std::shared_ptr<const StrandSet> runBase, output;
    // The start is input a's strands, without those of b; it matches the output's layout because
    // the Merge stage extends it.
    ASSERT_TRUE(runBaseStrands(r.t.doc, run, runBase, output, why)) << why;
    EXPECT_EQ(output, merged);

    auto renamed = std::make_shared<StrandSet>(*base);
    // One changed id is enough for a refusal, even with the counts and offsets still equal.
    renamed->mutableIds()[0] += 1000;
    EXPECT_FALSE(mergeBase(r.t.doc.graph, r.merge, renamed, why));
    EXPECT_EQ(why, "the strands the GPU starts from up a Merge's input a are not laid out as its first");
}

}  // namespace
}  // namespace quorvane
