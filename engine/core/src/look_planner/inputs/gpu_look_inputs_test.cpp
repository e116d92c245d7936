/*
 * Builds small node graphs by hand and checks what gpu::LookInputs::read and readLookFields gather
 * from them for a one-stage look chain. Source hooks hand out ready strand sets, and oneStage and
 * planOf wrap a node as a chain and the stage plan that goes with it. Graphs are evaluated before
 * a read, since a node without a result is refused with "not evaluated". Several tests keep one
 * LookInputs or one output across reads, so they cover what is reused, rebuilt or left alone as
 * well as the first result.
 */
#include "quorvane/look/gpu_look_inputs.h"

#include <gtest/gtest.h>

#include <optional>

#include "look_planner_test_graph.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/foundation/polyline.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// A source handing on one strand set made once.
uint32_t fixedSource(TestDoc& t, const std::string& name, std::shared_ptr<const StrandSet> strands) {
    // The lambda holds its own reference to the set, so each evaluation hands on the same pointer
    // and not a copy of the strands.
    return t.hook(name, "X", [strands](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
        return strands;
    });
}

LookChain oneStage(uint32_t source, int32_t kind, uint32_t node) {
    LookChain chain;
    chain.source = source;
    chain.output = node;
    chain.stages = {LookStage{kind, node, -1, -1, -1, 0}};
    return chain;
}

// Only kind and node are carried over, with the kind's number cast directly, so LookStage and
// StageKind must number their kinds alike. The constants stay at their defaults; a test that needs
// one sets it on the plan afterwards, as CurlRig::make does.
gpu::StagePlan planOf(const LookChain& chain) {
    gpu::StagePlan plan;
    for (const LookStage& s : chain.stages) {
        gpu::Stage stage;
        stage.kind = static_cast<gpu::StageKind>(s.kind);
        stage.node = s.node;
        plan.stages.push_back(stage);
    }
    return plan;
}

TEST(LookInputs, LongestStrandAndReuse) {
    auto strands = coretest::makeStrands(5000, 4);
    // Strands have four points, so index 3 is the tip of strand 1234. At z = 40 it makes that
    // strand more than 30 long.
    strands->mutablePositions()[strands->strandBegin(1234) + 3].z = 40.0f;  // one long strand
    std::shared_ptr<const StrandSet> shared = strands;
    float longest = 0.0f;
    // The expected value comes from the same polylineLength over each strand, which is why the
    // test can ask for exact equality of floats.
    for (std::size_t s = 0; s < shared->strandCount(); ++s)
        longest = std::max(longest, polylineLength(shared->strandPoints(s), shared->strandPointCount(s)));

    TestDoc t;
    const uint32_t src = fixedSource(t, "src", shared);
    const uint32_t gravity = t.hook("gravity", "Gravity");
    t.link(src, gravity);
    t.evaluate(gravity);
    const LookChain chain = oneStage(src, 7, gravity);
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(inputs.read(t.doc, chain, planOf(chain), {}, out, why)) << why;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].longest, longest);
    EXPECT_GT(longest, 30.0f);

    TestDoc e;
    const uint32_t none = fixedSource(e, "none", std::make_shared<const StrandSet>());
    const uint32_t g2 = e.hook("gravity", "Gravity");
    e.link(none, g2);
    e.evaluate(g2);
    const LookChain empty = oneStage(none, 7, g2);
    // An empty strand set is a valid input and not a failure. The same inputs and out are used
    // again, so 0 has to replace the long strand's length from the first document.
    ASSERT_TRUE(inputs.read(e.doc, empty, planOf(empty), {}, out, why)) << why;
    EXPECT_EQ(out[0].longest, 0.0f);

    // Only a successful read is timed.
    EXPECT_GT(inputs.lastReadMs, 0.0);
    const double timed = inputs.lastReadMs;
    LookChain unevaluated = empty;
    // This node is added after the evaluation and has no result of its own. The rest of the chain
    // is still the one that was just read with success.
    unevaluated.stages[0].node = e.hook("cold", "Gravity");
    EXPECT_FALSE(inputs.read(e.doc, unevaluated, planOf(unevaluated), {}, out, why));
    EXPECT_EQ(why, "not evaluated");
    EXPECT_EQ(inputs.lastReadMs, timed);
    EXPECT_EQ(out[0].longest, 0.0f);
}

struct CurlRig {
    // The optional keeps the document in its own storage, so a second emplace builds the next
    // graph at the address of the last one.
    std::optional<TestDoc> t;
    uint32_t src = 0, curl = 0;
    LookChain chain;
    gpu::StagePlan plan;

    // Strand channels "a" (three clumps) and "b" (one), in a set every graph shares.
    static std::shared_ptr<const StrandSet> strands() {
        // With one set for every graph, the strands' pointer cannot tell two graphs apart, and a
        // stale entry would show in the clump count.
        static const std::shared_ptr<const StrandSet> set = [] {
            auto s = coretest::makeStrands(6, 4);
            std::vector<float>& a = s->addStrandChannel("a", 0.0f);
            // Strands 0 to 5 get 0, 1, 2, 0, 1, 2, which makes three clumps of two strands.
            // Channel "b" leaves all six at 0, one clump.
            for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(i % 3);
            s->addStrandChannel("b", 0.0f);
            return std::shared_ptr<const StrandSet>(s);
        }();
        return set;
    }

    // The graph, its curl following channel `channel`; extra nodes first move the ids.
    void make(const std::string& channel, int extra) {
        t.reset();
        t.emplace();
        for (int k = 0; k < extra; ++k) t->source("pad" + std::to_string(k));
        src = fixedSource(*t, "src", strands());
        curl = t->hook("curl", "Curl");
        t->params(curl).set("clumpChannel", ParamValue{channel});
        t->link(src, curl);
        t->evaluate(curl);
        chain = oneStage(src, 4, curl);
        plan = planOf(chain);
        plan.stages[0].setInt(6, 1);  // curls by clump
    }
};

TEST(LookInputs, ANewGraphAtTheSameAddressRebuildsEveryEntry) {
    CurlRig r;
    r.make("a", 0);
    const TestDoc* first = &*r.t;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(inputs.read(r.t->doc, r.chain, r.plan, {}, out, why)) << why;
    ASSERT_TRUE(out[0].curl);
    EXPECT_EQ(out[0].curl->clumpCount, 3u);
    const auto built = out[0].curl;

    // A second read of the same graph builds nothing.
    std::vector<gpu::StageInputs> again;
    ASSERT_TRUE(inputs.read(r.t->doc, r.chain, r.plan, {}, again, why)) << why;
    // The same pointer shows that the entry was reused; equal contents alone would not.
    EXPECT_EQ(again[0].curl, built);

    // The same strands and id in another graph made where the first one was.
    const uint32_t oldCurl = r.curl;
    r.make("b", 0);
    // These two checks hold up the rest of the test: only when address and node id both repeat
    // does the next read show that neither is taken as proof of the same graph.
    ASSERT_EQ(&*r.t, first);
    ASSERT_EQ(r.curl, oldCurl);
    ASSERT_TRUE(inputs.read(r.t->doc, r.chain, r.plan, {}, out, why)) << why;
    // An entry left over from the first graph would still say 3 here.
    EXPECT_EQ(out[0].curl->clumpCount, 1u);

    // Ids that name other nodes: the curl is now another id.
    r.make("a", 2);
    ASSERT_TRUE(inputs.read(r.t->doc, r.chain, r.plan, {}, out, why)) << why;
    EXPECT_EQ(out[0].curl->clumpCount, 3u);
}

TEST(LookInputs, AFailedReadLeavesItsOutput) {
    CurlRig r;
    r.make("missing", 0);
    gpu::LookInputs inputs;
    // Three records are put in beforehand, so the size afterwards shows that the failed read
    // neither cleared nor resized the vector.
    std::vector<gpu::StageInputs> out(3);
    std::string why;
    EXPECT_FALSE(inputs.read(r.t->doc, r.chain, r.plan, {}, out, why));
    EXPECT_EQ(why, "curl: coherence clump needs a Clump before it (no 'missing' channel)");
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(inputs.lastReadMs, 0.0);

    // A twist without axes or clumps is named with the engine's reason.
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t twist = t.hook("twist", "Twist");
    t.link(x, twist);
    t.evaluate(twist);
    const LookChain chain = oneStage(x, 18, twist);
    EXPECT_FALSE(inputs.read(t.doc, chain, planOf(chain), {}, out, why));
    EXPECT_EQ(why, "twist: no axes, and no '' channel to find the clumps (the CPU's)");
}

TEST(LookFields, CoilCurlsReadTheStrandsWidths) {
    TestDoc t;
    auto perStrand = coretest::makeStrands(2, 4);
    // Two values for eight points make one width a strand. The read below turns these down with
    // "the strands carry no widths".
    perStrand->mutableWidths().assign(2, 0.1f);
    const uint32_t src = fixedSource(t, "src", perStrand);
    const uint32_t curl = t.real("curl", "Curl");
    t.params(curl).set("shape", ParamValue{std::string("coil")});
    t.link(src, curl);
    LookChain chain = oneStage(src, 4, curl);
    gpu::LookFields fields;
    std::string why;
    EXPECT_FALSE(readLookFields(t.doc, chain, nullptr, fields, why));
    EXPECT_EQ(why, "not evaluated");
    // Evaluating the source is enough: the curl itself is never run in this test, as its fields
    // are read from its input strands.
    t.evaluate(src);
    EXPECT_FALSE(readLookFields(t.doc, chain, nullptr, fields, why));
    EXPECT_EQ(why, "curl: the strands carry no widths");
    EXPECT_EQ(fields.stamp, 0u);

    TestDoc p;
    auto perPoint = coretest::makeStrands(2, 4);
    // Eight values are one for each point of two strands with four points, the form that is
    // accepted.
    perPoint->mutableWidths().assign(8, 0.2f);
    const uint32_t src2 = fixedSource(p, "src", perPoint);
    const uint32_t curl2 = p.real("curl", "Curl");
    p.params(curl2).set("shape", ParamValue{std::string("coil")});
    p.link(src2, curl2);
    p.evaluate(src2);
    chain = oneStage(src2, 4, curl2);
    ASSERT_TRUE(readLookFields(p.doc, chain, nullptr, fields, why)) << why;
    ASSERT_EQ(fields.stages.size(), 1u);
    EXPECT_EQ(fields.stages[0].slots[0].mode, 2u);
    EXPECT_EQ(fields.stages[0].slots[0].values, std::vector<float>(8, 0.2f));
    const uint64_t stamp = fields.stamp;
    ASSERT_TRUE(readLookFields(p.doc, chain, nullptr, fields, why)) << why;
    // The stamp rises although nothing changed between the two reads, so an equal stamp means the
    // same read and a new one need not mean new values.
    EXPECT_GT(fields.stamp, stamp);
}

}  // namespace
}  // namespace quorvane
