/*
 * Drives the Split node through its registered factory, on small sets whose IDs, points and weight
 * channel are known in advance. The full runs check the shares, both modes and the error texts.
 * The incremental runs hand the node its own earlier outputs with a record of changed strands,
 * then check what was patched, rebuilt or declined. Buffer addresses show whether memory was taken
 * over or copied, and full runs of fresh operators serve as the reference.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Gives the message of a std::exception, or a fixed text if nothing was thrown, so that a missing
// error shows up as a plain string mismatch.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The registry is local: the operator is used after it is gone. applyDefaults is called so that
// the params hold the defaults of the specs.
std::unique_ptr<Operator> makeSplit() {
    OperatorRegistry registry;
    registerSplitOperator(registry);
    std::unique_ptr<Operator> op = registry.create("Split");
    op->applyDefaults();
    return op;
}

// Strand i has ID 1000 + i, two points at x = i, and a weight that cycles through 0, 0.25, 0.5 and
// 0.75. The channel is added after the strands and then filled by strand index.
std::shared_ptr<StrandSet> strands(std::size_t count) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) set->addStrand(1000 + i, {{float(i), 0, 0}, {float(i), 1, 0}});
    std::vector<float>& weight = set->addStrandChannel("weight", 0.0f);
    for (std::size_t i = 0; i < count; ++i) weight[i] = float(i % 4) / 4.0f;
    return set;
}

// One full run, with the outputs unpacked in port order, so index 0 is a and 3 is d.
std::vector<std::shared_ptr<const StrandSet>> split(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    std::vector<std::shared_ptr<const StrandSet>> out;
    for (const NodeValue& v : op.evaluateOutputs(EvalContext(), {NodeValue{in}})) out.push_back(strandsFromValue(&v));
    return out;
}

TEST(SplitNode, PortsParamsAndVersion) {
    const auto op = makeSplit();
    EXPECT_EQ(op->typeName(), "Split");
    EXPECT_EQ(op->outputs().size(), 4u);
    EXPECT_EQ(op->outputs()[3].name, "d");
    EXPECT_EQ(op->version(), 2);
    const std::vector<ParamSpec> specs = op->paramSpecs();
    // The order matters to the checks below: mode, the four weights, then select at index 5 and
    // seed.
    ASSERT_EQ(specs.size(), 7u);
    EXPECT_EQ(specs[5].name, "select");
    EXPECT_TRUE(specs[5].mappable());
    EXPECT_EQ(specs[5].since, 2);
    EXPECT_EQ(std::get<double>(specs[5].formerDefault), 0.0);
}

TEST(SplitNode, DefaultsSendAboutHalfToEachOfAAndB) {
    const auto in = strands(4000);
    const auto op = makeSplit();
    const auto out = split(*op, in);
    EXPECT_EQ(out[0]->strandCount() + out[1]->strandCount(), 4000u);
    // Equal shares would give 2000 each. The slack of 200 allows for the spread of the hash, which
    // gives the same split on each run.
    EXPECT_GT(out[0]->strandCount(), 1800u);
    EXPECT_GT(out[1]->strandCount(), 1800u);
    EXPECT_EQ(out[2]->strandCount(), 0u);
    EXPECT_EQ(out[3]->strandCount(), 0u);
    EXPECT_NE(out[0], in);
    // Stable under removal of other strands.
    auto fewer = std::make_shared<StrandSet>(in->subset({0, 5, 17, 999}));
    // A fresh operator sees 4 strands instead of 4000. Strands it sends to a must have been in a
    // before, which holds because the choice rests on the ID and not on the index.
    const auto part = split(*makeSplit(), fewer);
    for (uint64_t id : part[0]->ids())
        EXPECT_NE(std::find(out[0]->ids().begin(), out[0]->ids().end(), id), out[0]->ids().end());
    EXPECT_EQ(op->evaluate(EvalContext(), {NodeValue{in}}).index(), NodeValue{out[0]}.index());
}

TEST(SplitNode, WeightsAndMapMode) {
    const auto in = strands(50);
    auto op = makeSplit();
    for (const char* w : {"weightA", "weightB", "weightC", "weightD"}) op->params().set(w, ParamValue{0.0});
    // Every weight 0: a is the input itself, select is never resolved.
    op->params().set("mode", ParamValue{std::string("map")});
    MapRef missing;
    missing.source = MapRef::Source::Attribute;
    missing.name = "nowhere";
    op->params().set("select", ParamValue{missing});
    auto out = split(*op, in);
    EXPECT_EQ(out[0], in);
    EXPECT_EQ(out[1]->strandCount(), 0u);

    // The weights of c and d are still 0, so the bounds are 0.5, 1, 1, 1.
    op->params().set("weightA", ParamValue{1.0});
    op->params().set("weightB", ParamValue{1.0});
    // A uniform select sends the whole set to one output, which is then the input itself. The
    // value 0.5 lies on the first bound and goes to b; 1.0 lies above no bound's reach and falls
    // to the last positive weight, also b.
    for (const auto& [value, expected] : std::vector<std::pair<double, int>>{{0.5, 1}, {1.0, 1}, {0.0, 0}, {0.49, 0}}) {
        op->params().set("select", ParamValue{value});
        out = split(*op, in);
        EXPECT_EQ(out[expected], in) << value;
    }
    // An infinite weight counts as positive but adds no share.
    op->params().set("weightD", ParamValue{std::numeric_limits<double>::infinity()});
    op->params().set("select", ParamValue{1.0});
    // The bounds stay 0.5, 1, 1, 1, but d is now the last output with a positive weight, so a
    // value of 1 falls to it.
    out = split(*op, in);
    EXPECT_EQ(out[3], in);

    // Mode names are compared with their case.
    op->params().set("mode", ParamValue{std::string("Random")});
    EXPECT_EQ(errorOf([&] { split(*op, in); }), "Split: mode must be random or map");
    EXPECT_EQ(errorOf([&] { makeSplit()->evaluateOutputs(EvalContext(), {NodeValue{}}); }),
              "Split: strands input not connected");
    // An empty input: every output is the input.
    const auto empty = std::make_shared<StrandSet>();
    for (const auto& o : split(*makeSplit(), empty)) EXPECT_EQ(o, empty);
}

// A point moved without a change of output must be patched into the one output that holds the
// strand, while the others are handed on as the same objects.
TEST(SplitNode, IncrementalPatchesOrRebuildsTheOutputsInvolved) {
    const auto in = strands(300);
    auto op = makeSplit();
    const std::vector<NodeValue> first = op->evaluateOutputs(EvalContext(), {NodeValue{in}});

    // Move strand 7's points: it stays in its output, which is patched.
    auto moved = std::make_shared<StrandSet>(*in);
    moved->mutableStrandPoints(7)[1] = Vec3f(9, 9, 9);
    IncrementalInputs inputs;
    // This is a copy, so first goes on holding the sets. The comparisons with first below need
    // that, and it also keeps the node from being the last holder.
    inputs.previousOutputs = first;
    inputs.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    // The record holds strand indices, while the search below goes by ID: index 7 is ID 1007.
    record->strands = {7};
    inputs.inputChanges = {record};
    std::vector<NodeValue> out;
    std::vector<StrandChanges> changes;
    ASSERT_TRUE(op->evaluateOutputsIncremental(EvalContext(), {NodeValue{moved}}, &inputs, out, changes));
    int owner = -1;
    for (int k = 0; k < 4; ++k) {
        const auto set = strandsFromValue(&out[k]);
        for (std::size_t i = 0; i < set->strandCount(); ++i)
            if (set->ids()[i] == 1007) {
                owner = k;
                EXPECT_EQ(set->strandPoints(i)[1], Vec3f(9, 9, 9));
                // The change passed on is the strand's index within the output, not its index in
                // the input.
                EXPECT_EQ(changes[k].strands, std::vector<uint32_t>{uint32_t(i)});
            }
    }
    ASSERT_GE(owner, 0);
    EXPECT_FALSE(changes[owner].all);
    const int other = owner == 0 ? 1 : 0;
    EXPECT_EQ(strandsFromValue(&out[other]), strandsFromValue(&first[other]));
    EXPECT_FALSE(changes[other].all);
    EXPECT_TRUE(changes[other].strands.empty());
    // The unpatched input is untouched.
    EXPECT_EQ(in->strandPoints(7)[1], Vec3f(7, 1, 0));

    // A stale previous output declines.
    inputs.previousOutputs = {NodeValue{strands(1)}, first[1], first[2], first[3]};
    EXPECT_FALSE(op->evaluateOutputsIncremental(EvalContext(), {NodeValue{moved}}, &inputs, out, changes));
}

// Gives -1 if no output has the ID, which the callers rule out before they use it as an index.
int outputHolding(const std::vector<NodeValue>& outputs, uint64_t id) {
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto& ids = strandsFromValue(&outputs[k])->ids();
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return static_cast<int>(k);
    }
    return -1;
}

// Compares the layout as well as the values, so a patch that put a strand at a wrong offset would
// fail here. what names the case in a failure message.
void expectSameStrands(const StrandSet& a, const StrandSet& b, const std::string& what) {
    EXPECT_EQ(a.ids(), b.ids()) << what;
    EXPECT_EQ(a.offsets(), b.offsets()) << what;
    EXPECT_EQ(a.positions(), b.positions()) << what;
    EXPECT_EQ(a.widths(), b.widths()) << what;
    ASSERT_NE(a.strandChannel("weight"), nullptr) << what;
    EXPECT_EQ(*a.strandChannel("weight"), *b.strandChannel("weight")) << what;
}

TEST(SplitNode, IncrementalPatchTakesThePreviousBuffersOnlyWhenNobodyElseHoldsThem) {
    // moved is expected in just one case: the graph has handed the outputs over and there is no
    // further holder.
    const struct {
        const char* what;
        bool handedOver;
        bool heldElsewhere;
        bool moved;
    } cases[] = {
        {"handed over, held by nobody else", true, false, true},
        {"not handed over", false, false, false},
        {"handed over, held elsewhere too", true, true, false},
    };
    for (const auto& c : cases) {
        const auto in = strands(300);
        auto op = makeSplit();
        std::vector<NodeValue> first = op->evaluateOutputs(EvalContext(), {NodeValue{in}});
        const int owner = outputHolding(first, 1007);
        ASSERT_GE(owner, 0) << c.what;
        // In the third case this is the extra holder. It is taken before the outputs are moved
        // into the inputs.
        const std::shared_ptr<const StrandSet> elsewhere = c.heldElsewhere ? strandsFromValue(&first[owner]) : nullptr;
        const std::vector<Vec3f> positionsBefore = strandsFromValue(&first[owner])->positions();
        // Only the addresses are kept, not a reference to the set: a shared pointer here would
        // itself count as a holder and prevent the move.
        const Vec3f* positions = strandsFromValue(&first[owner])->positions().data();
        const float* widths = strandsFromValue(&first[owner])->widths().data();

        auto moved = std::make_shared<StrandSet>(*in);
        moved->mutableStrandPoints(7)[1] = Vec3f(9, 9, 9);
        // With two points per strand, strand 7 has points 14 and 15, so this is the width at its
        // tip. It checks that widths are patched along with positions.
        moved->mutableWidths()[15] = 0.25f;
        IncrementalInputs inputs;
        // Moved rather than copied, so that first no longer holds the sets.
        inputs.previousOutputs = std::move(first);
        inputs.hasPrevious = c.handedOver;
        auto record = std::make_shared<StrandChanges>();
        record->strands = {7};
        inputs.inputChanges = {record};
        std::vector<NodeValue> out;
        std::vector<StrandChanges> changes;
        ASSERT_TRUE(op->evaluateOutputsIncremental(EvalContext(), {NodeValue{moved}}, &inputs, out, changes)) << c.what;
        const auto patched = strandsFromValue(&out[owner]);
        // Equal addresses mean that the buffer was taken over. Where it was not, the earlier set
        // is still alive in inputs, so a new buffer cannot have the same address by chance.
        EXPECT_EQ(patched->positions().data() == positions, c.moved) << c.what;
        EXPECT_EQ(patched->widths().data() == widths, c.moved) << c.what;
        // An outside holder must still see the old points after the patch.
        if (elsewhere) EXPECT_EQ(elsewhere->positions(), positionsBefore) << c.what;

        // A full run of a fresh operator on the same input is the reference for all four outputs.
        const std::vector<NodeValue> full = makeSplit()->evaluateOutputs(EvalContext(), {NodeValue{moved}});
        for (int k = 0; k < 4; ++k)
            expectSameStrands(*strandsFromValue(&out[k]), *strandsFromValue(&full[k]),
                              std::string(c.what) + ", output " + std::to_string(k));
    }
}

TEST(SplitNode, IncrementalDeclinesAChangedStrandWithOtherPointCount) {
    const auto in = strands(20);
    auto op = makeSplit();
    std::vector<NodeValue> first = op->evaluateOutputs(EvalContext(), {NodeValue{in}});
    const int owner = outputHolding(first, 1003);
    ASSERT_GE(owner, 0);
    const std::shared_ptr<const StrandSet> before = strandsFromValue(&first[owner]);
    const std::vector<Vec3f> positionsBefore = before->positions();
    auto longer = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < in->strandCount(); ++i) {
        std::vector<Vec3f> points(in->strandPoints(i), in->strandPoints(i) + in->strandPointCount(i));
        // Strand 3 grows from two points to three. In place it would no longer fit its slot in the
        // previous output.
        if (i == 3) points.push_back(Vec3f(3, 2, 0));
        longer->addStrand(in->ids()[i], points);
    }
    longer->addStrandChannel("weight", 0.0f) = *in->strandChannel("weight");
    IncrementalInputs inputs;
    inputs.previousOutputs = std::move(first);
    inputs.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    record->strands = {3};
    inputs.inputChanges = {record};
    std::vector<NodeValue> out;
    std::vector<StrandChanges> changes;
    EXPECT_FALSE(op->evaluateOutputsIncremental(EvalContext(), {NodeValue{longer}}, &inputs, out, changes));
    // Declining must come before any buffer is moved: the set still has its points although it was
    // offered for reuse.
    EXPECT_EQ(before->positions(), positionsBefore);
}

// Strand 0 starts with weight 0 and belongs to a. At 0.9 it lies above the first bound of 0.5 and
// belongs to b, so both lists change.
TEST(SplitNode, IncrementalRegroupsAStrandThatChangesOutput) {
    const auto in = strands(40);
    auto op = makeSplit();
    op->params().set("mode", ParamValue{std::string("map")});
    MapRef weight;
    weight.source = MapRef::Source::Attribute;
    weight.name = "weight";
    weight.min = 0.0f;
    weight.max = 1.0f;
    op->params().set("select", ParamValue{weight});
    const std::vector<NodeValue> first = op->evaluateOutputs(EvalContext(), {NodeValue{in}});
    auto edited = std::make_shared<StrandSet>(*in);
    (*edited->mutableStrandChannel("weight"))[0] = 0.9f;  // from a to b
    IncrementalInputs inputs;
    // hasPrevious is left alone here: outputs that gain or lose a strand are rebuilt from the
    // input, not patched.
    inputs.previousOutputs = first;
    auto record = std::make_shared<StrandChanges>();
    record->strands = {0};
    inputs.inputChanges = {record};
    std::vector<NodeValue> out;
    std::vector<StrandChanges> changes;
    ASSERT_TRUE(op->evaluateOutputsIncremental(EvalContext(), {NodeValue{edited}}, &inputs, out, changes));
    // Both outputs involved report a full change, since indices after the moved strand have
    // shifted.
    EXPECT_TRUE(changes[0].all);
    EXPECT_TRUE(changes[1].all);
    const auto full = makeSplit();
    full->params() = op->params();
    const std::vector<NodeValue> expected = full->evaluateOutputs(EvalContext(), {NodeValue{edited}});
    // Comparing the IDs in order also checks that the strand was merged at its place in b, not
    // appended.
    for (int k = 0; k < 2; ++k) EXPECT_EQ(strandsFromValue(&out[k])->ids(), strandsFromValue(&expected[k])->ids()) << k;
}

}  // namespace
}  // namespace quorvane
