/*
 * Evaluates a source followed by one Cull or Mirror node on the CPU, then reads the gather table
 * from the cached results and checks it word by word. GatherRig carries each case: its constructor
 * adds the source, cull() or mirror() adds and evaluates the second node, and read() plans that
 * node as a chain of one stage. The second node has to exist and be evaluated before a read can
 * succeed. The rig keeps its LookInputs between reads, which lets a test see whether a table is
 * reused. Refusals are checked by their exact text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

#include "look_inputs_sections.h"
#include "look_planner_test_graph.h"
#include "quorvane/graph/eval_context.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/ops/mirror_ids.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"
#include "scalp/scalp_test_meshes.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

float floatOf(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// A source handing on one set, and the count-changing node after it.
struct GatherRig {
    TestDoc t;
    uint32_t src = 0;
    uint32_t node = 0;
    std::shared_ptr<const StrandSet> strands;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;

    // The hook captures its own copy of the shared pointer rather than the rig, so it does not
    // depend on the rig's address or lifetime.
    explicit GatherRig(std::shared_ptr<const StrandSet> s) : strands(std::move(s)) {
        auto fixed = strands;
        src = t.hook("src", "X", [fixed](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            return fixed;
        });
    }
    // A hand-made Cull keeping the listed strands of its input.
    void cull(std::vector<std::size_t> keep, std::function<void(StrandSet&)> change = nullptr) {
        // The subset is copied before `change` edits it, so the source's strands stay intact while
        // the result can be made to disagree with them.
        node = t.hook("cull", "Cull", [keep, change](const EvalContext&, const std::vector<NodeValue>& in, Operator&) {
            auto s = std::make_shared<StrandSet>(strandsFromValue(&in[0])->subset(keep));
            if (change) change(*s);
            return NodeValue{std::shared_ptr<const StrandSet>(s)};
        });
        t.link(src, node);
        t.evaluate(node);
    }
    // Runs the real Mirror operator, so the table is checked against what the CPU evaluation
    // makes. The scalp is supplied only as an external input of that evaluation; read() has to be
    // given it separately.
    void mirror(const std::string& axis, double offset, const std::string& mode, bool reattach,
                std::shared_ptr<const ScalpMesh> scalp = nullptr) {
        node = t.real("mirror", "Mirror");
        t.params(node).set("axis", ParamValue{axis});
        t.params(node).set("offset", ParamValue{offset});
        t.params(node).set("mode", ParamValue{mode});
        t.params(node).set("side", ParamValue{std::string("negative")});
        t.params(node).set("reattach", ParamValue{reattach});
        t.link(src, node);
        ExternalInputs externals;
        if (scalp) externals.set("scalp", NodeValue{scalp}, 1);
        EvalContext context;
        context.externals = &externals;
        t.doc.graph.evaluateOutputs(node, context);
    }
    // Source and stage are different nodes here, so the gather reads the stage's output 0. The
    // scalp defaults to null, which is also how a test leaves it out on purpose.
    bool read(const ScalpMesh* scalp = nullptr) {
        LookChain chain;
        chain.source = src;
        chain.output = node;
        chain.stages = {LookStage{t.doc.graph.operatorOf(node).typeName() == "Mirror" ? 29 : 27, node, -1, -1, -1, 0}};
        gpu::StagePlan plan;
        plan.stages.resize(1);
        plan.stages[0].kind = static_cast<gpu::StageKind>(chain.stages[0].kind);
        plan.stages[0].node = node;
        gpu::LookInputsRequest request;
        request.scalp = scalp;
        return inputs.read(t.doc, chain, plan, request, out, why);
    }
    std::shared_ptr<const StrandSet> result() const {
        const NodeValue v = t.doc.graph.cachedOutput(node, 0);
        return strandsFromValue(&v);
    }
    // Valid only after a successful read: at() throws when there is no stage, but the layout
    // pointer is followed unchecked.
    const std::vector<uint32_t>& table() const { return *out.at(0).layout; }
};

// Strands of three points whose roots stand at the given z.
std::shared_ptr<const StrandSet> standing(const std::vector<float>& zs, float x = 0.25f) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < zs.size(); ++i) {
        // Roots step by 0.1 in x, so strands given the same z still have different first points.
        const Vec3f p(x + 0.1f * float(i), 0.3f, zs[i]);
        set->addStrand(100 + i, {p, p + Vec3f(0.0f, 0.1f, 0.0f), p + Vec3f(0.0f, 0.2f, 0.0f)}, {}, StrandRoot{});
    }
    return set;
}

TEST(GatherInputs, CullTakesStrandsAsTheyCame) {
    auto six = coretest::makeStrands(6, 3);
    GatherRig r(six);
    r.cull({0, 2, 5});
    ASSERT_TRUE(r.read()) << r.why;
    const std::vector<uint32_t>& table = r.table();
    ASSERT_EQ(table.size(), 24u);
    const std::size_t kept[] = {0, 2, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table[8 * i], six->offsets()[kept[i]]) << i;
        // Mode 0 and a move of zero leave every word after the offset at zero.
        for (int w = 1; w < 8; ++w) EXPECT_EQ(table[8 * i + w], 0u) << i << " " << w;
    }
    // The same arriving and result strands reuse the table.
    const auto first = r.out[0].layout;
    ASSERT_TRUE(r.read()) << r.why;
    // Compares the pointers, not the contents: a rebuilt table with equal words would fail here.
    EXPECT_EQ(r.out[0].layout, first);

    const std::string refused = "cull's result holds strands it did not take as they came (the CPU's)";
    struct Case {
        const char* what;
        std::vector<std::size_t> keep;
        std::function<void(StrandSet&)> change;
    };
    // Each case trips a different check: an input index that does not rise, a first point with
    // other bits, and an id absent from the input.
    const Case cases[] = {
        {"reordered", {2, 0}, nullptr},
        {"a moved root", {0, 1}, [](StrandSet& s) { s.mutablePositions()[0].x += 1e-3f; }},
        {"an id it did not take", {0, 1}, [](StrandSet& s) { s.mutableIds()[1] = 7; }},
    };
    for (const Case& c : cases) {
        GatherRig bad(six);
        bad.cull(c.keep, c.change);
        EXPECT_FALSE(bad.read()) << c.what;
        EXPECT_EQ(bad.why, refused) << c.what;
    }

    // A result of no strands is a valid one and gives an empty table, not a failure.
    GatherRig empty(six);
    empty.cull({});
    ASSERT_TRUE(empty.read()) << empty.why;
    EXPECT_TRUE(empty.table().empty());

    // Hooked and linked but never evaluated, so there is no cached result to read.
    GatherRig cold(six);
    cold.node = cold.t.hook("cull", "Cull");
    cold.t.link(cold.src, cold.node);
    EXPECT_FALSE(cold.read());
    EXPECT_EQ(cold.why, "not evaluated");
}

TEST(GatherInputs, MirrorImagesFollowTheTakenStrands) {
    // Strand 1 stands on the plane: kept once, never mirrored.
    GatherRig r(standing({1.0f, 1.5f, 1.0f}));
    r.mirror("z", 1.5, "replace", false);
    const auto result = r.result();
    // Three strands taken as they came plus the images of strands 0 and 2.
    ASSERT_EQ(result->strandCount(), 5u);
    ASSERT_TRUE(r.read()) << r.why;
    const std::vector<uint32_t>& table = r.table();
    ASSERT_EQ(table.size(), 40u);
    const uint32_t modes[] = {0, 0, 0, 1, 1};
    const uint32_t sources[] = {0, 1, 2, 0, 2};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(table[8 * i + 1], modes[i]) << i;
        EXPECT_EQ(table[8 * i], r.strands->offsets()[sources[i]]) << i;
    }
    // The plane z = 1.5 sends 1.0 to 2 * 1.5 - 1.0 = 2.0, which floats hold exactly.
    EXPECT_EQ(result->strandPoints(3)[0].z, 2.0f);
}

TEST(GatherInputs, ReattachedImagesMoveOntoTheScalp) {
    auto scalp = std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(4, [](float, float) { return 0.0f; }));
    GatherRig r(standing({1.0f, 1.2f}));
    r.mirror("z", 1.5, "add", true, scalp);
    ASSERT_EQ(r.result()->strandCount(), 4u);
    // Without the scalp at hand the images do not match the result.
    EXPECT_FALSE(r.read());
    // With no scalp the first image is expected at z = 2.0 while the result has it on the scalp,
    // so the bits differ.
    EXPECT_EQ(r.why, "mirror's result holds strands it did not take as they came (the CPU's)");
    ASSERT_TRUE(r.read(scalp.get())) << r.why;
    const std::vector<uint32_t>& table = r.table();
    // Mirrored about z = 1.5 the roots 1.0 and 1.2 become 2.0 and 1.8; the scalp lies flat at z =
    // 0, so each image moves down by its own height.
    const float moves[] = {-2.0f, -1.8f};
    for (std::size_t i = 0; i < 2; ++i) {
        // Entries 0 and 1 are the taken strands, so the images begin at entry 2.
        const uint32_t* w = table.data() + 8 * (2 + i);
        EXPECT_EQ(w[1], 3u) << i;
        EXPECT_EQ(floatOf(w[4]), 0.0f);
        EXPECT_EQ(floatOf(w[5]), 0.0f);
        EXPECT_FLOAT_EQ(floatOf(w[6]), moves[i]) << i;
    }
}

TEST(GatherInputs, MirrorAxisTextsAndRehashedIds) {
    // "Y" is no axis name: the operator and the gather both take x.
    GatherRig upper(standing({1.0f, 1.0f}, -0.5f));
    upper.mirror("Y", 0.0, "add", false);
    ASSERT_TRUE(upper.read()) << upper.why;
    // About x = 0 the root at -0.5 lands at 0.5; a mirror in y would have left x at -0.5.
    EXPECT_EQ(upper.result()->strandPoints(2)[0].x, 0.5f);
    EXPECT_EQ(upper.table()[8 * 2 + 1], 1u);

    // An input already holding the first id tried for an image: the
    // operator hashes again, and the gather follows it.
    auto strands = std::make_shared<StrandSet>(*standing({1.0f, 1.0f}, -0.5f));
    // Strand 1 now owns the id that strand 0's image would get first. The gather must start its
    // set of used ids from the whole input, or it would look for that id and miss the image.
    strands->mutableIds()[1] = mirroredStrandId(strands->ids()[0], 0);
    GatherRig taken(strands);
    taken.mirror("x", 0.0, "add", false);
    const auto result = taken.result();
    ASSERT_EQ(result->strandCount(), 4u);
    EXPECT_NE(result->ids()[2], mirroredStrandId(strands->ids()[0], 0));
    ASSERT_TRUE(taken.read()) << taken.why;
    EXPECT_EQ(taken.table()[8 * 2 + 1], 1u);
    // Entry 3 is the image of strand 1, which shows that the pairing stays in step after the id
    // that was hashed again.
    EXPECT_EQ(taken.table()[8 * 3], strands->offsets()[1]);
}

}  // namespace
}  // namespace quorvane
