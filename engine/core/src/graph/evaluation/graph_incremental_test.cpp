/*
 * Checks incremental evaluation by building a small graph, source to differ to shift, evaluating
 * it, editing "bump" on the source and evaluating again. Run counters and evaluation words tell
 * whether a node ran incrementally or in full, and strandChangesSince tells which strands it
 * reported. The operators below can be told to repeat strands, to report a wrong one or to throw,
 * to exercise the graph's handling of each. The last tests call the comparison, verification and
 * record accessors directly, without a graph. Verification, change detection and incremental
 * evaluation are switches outside the graph object, so tests that flip them must put them back.
 */
#include "core_test_operators.h"

#include <quorvane/graph/editable_strands.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

using coretest::port;
using coretest::runs;
using coretest::countRun;

// Strands whose strand "bump" is raised by 1 in y.
class BumpSourceOp : public Operator {
public:
    std::string typeName() const override { return "CoreBumpSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("bump", ParamValue{int64_t(-1)})}; }
    // Makes three strands of three points. A bump outside 0 to 2, such as the default -1, leaves
    // them as they are, so going from -1 to 1 changes strand 1 only, while going from 1 to 2
    // changes both strands.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        auto s = coretest::makeStrands(3);
        const int64_t bump = params().getInt("bump", -1);
        if (bump >= 0 && bump < 3) {
            Vec3f* p = s->mutableStrandPoints(static_cast<std::size_t>(bump));
            for (std::size_t j = 0; j < 3; ++j) p[j].y += 1.0f;
        }
        return std::shared_ptr<const StrandSet>(s);
    }
};

// A copy of its input; run incrementally it names the strands that differ
// from its previous result.
class DifferOp : public Operator {
public:
    std::string typeName() const override { return "CoreDiffer"; }
    std::vector<PortSpec> inputs() const override { return {port("in", PortType::Strands)}; }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("twice", ParamValue{false})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        return std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>(*strandsFromValue(&in[0])));
    }
    // Finds the changes by comparing its previous result with the new one, so it never asks for
    // its input's record. It starts the chain of records the later nodes rely on.
    bool evaluateIncremental(const EvalContext& ctx, const std::vector<NodeValue>& in, IncrementalInputs* inc,
                             NodeValue& out, StrandChanges& changes) override {
        auto prev = strandsFromValue(&inc->previous);
        out = evaluate(ctx, in);
        auto next = strandsFromValue(&out);
        for (std::size_t s = 0; s < next->strandCount(); ++s) {
            // Assumes at least three points in each strand, which is what the source makes.
            if (std::memcmp(prev->strandPoints(s), next->strandPoints(s), 3 * sizeof(Vec3f)) != 0)
                changes.strands.push_back(static_cast<uint32_t>(s));
        }
        if (params().getBool("twice", false)) {
            // Copied first, since a vector can't insert a range of its own elements. With {1, 2}
            // the result is {2, 1, 1, 2}: repeated and out of order.
            const std::vector<uint32_t> once = changes.strands;
            changes.strands.insert(changes.strands.begin(), once.rbegin(), once.rend());
        }
        return true;
    }
};

// Moves x by "amount"; incrementally it redoes only the changed strands.
class ShiftOp : public Operator {
public:
    std::string typeName() const override { return "CoreShift"; }
    std::vector<PortSpec> inputs() const override { return {port("in", PortType::Strands)}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("amount", ParamValue{1.0}), ParamSpec("lie", ParamValue{false})};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        // Counted here and in the incremental path, so tests can tell which of the two ran.
        countRun("shift.full");
        auto s = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
        for (Vec3f& p : s->mutablePositions()) p.x += amount();
        return std::shared_ptr<const StrandSet>(s);
    }
    bool evaluateIncremental(const EvalContext&, const std::vector<NodeValue>& in, IncrementalInputs* inc,
                             NodeValue& out, StrandChanges& changes) override {
        const StrandChanges* record = inc->changesOf(0);
        // Null stands for unknown changes. Returning false before counting leaves the work to
        // evaluate and the incremental count untouched.
        if (!record) return false;
        countRun("shift.incremental");
        auto input = strandsFromValue(&in[0]);
        // Starts from the previous result, which is already right for every strand the record
        // leaves out.
        auto s = std::make_shared<StrandSet>(*strandsFromValue(&inc->previous));
        for (uint32_t k : record->strands) {
            Vec3f* p = s->mutableStrandPoints(k);
            const Vec3f* q = input->strandPoints(k);
            // Computed from the input and not from the old result, or the shift would pile up:
            // input x 1 gives 2, while adding to the old 2 would give 3.
            for (std::size_t j = 0; j < input->strandPointCount(k); ++j)
                p[j] = Vec3f{q[j].x + amount(), q[j].y, q[j].z};
        }
        // "lie" names strand 5 in a set of three, though the points themselves are right.
        changes.strands = params().getBool("lie", false) ? std::vector<uint32_t>{5} : record->strands;
        out = std::shared_ptr<const StrandSet>(s);
        return true;
    }

private:
    float amount() const { return static_cast<float>(params().getNumber("amount", 1.0)); }
};

// Moves y by 1 on the changed strands, writing into the previous result's
// buffers when it may take them; fails once after taking when told to.
class TakingOp : public Operator {
public:
    // Static, so a test can reach it without holding the operator the graph owns.
    static bool& failNext() {
        static bool fail = false;
        return fail;
    }
    std::string typeName() const override { return "CoreTaking"; }
    std::vector<PortSpec> inputs() const override { return {port("in", PortType::Strands)}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        return std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>(*strandsFromValue(&in[0])));
    }
    bool evaluateIncremental(const EvalContext&, const std::vector<NodeValue>& in, IncrementalInputs* inc,
                             NodeValue& out, StrandChanges& changes) override {
        const StrandChanges* record = inc->changesOf(0);
        std::shared_ptr<const StrandSet> previous = strandsFromValue(&inc->previous);
        // Both the record and a previous strand set are needed; lacking either, the node declines.
        if (!record || !previous) return false;
        std::shared_ptr<StrandSet> s = editableStrandsCopy(previous, *inc);
        previous.reset();
        if (failNext()) {
            // Cleared before the throw, so that only one run fails and the next can succeed.
            failNext() = false;
            throw GraphError("CoreTaking: failed after taking its previous result's buffers");
        }
        const auto input = strandsFromValue(&in[0]);
        // Each changed strand is overwritten whole with the input's points; the others keep what
        // the previous result held.
        for (uint32_t k : record->strands)
            std::copy(input->strandPoints(k), input->strandPoints(k) + input->strandPointCount(k),
                      s->mutableStrandPoints(k));
        changes.strands = record->strands;
        out = std::shared_ptr<const StrandSet>(s);
        return true;
    }
};

// The static's initializer runs once per process, so the types are added once although every
// fixture calls this.
void registerTypes() {
    static const bool done = [] {
        OperatorRegistry& r = OperatorRegistry::builtin();
        r.add("CoreBumpSource", {}, [] { return std::make_unique<BumpSourceOp>(); });
        r.add("CoreDiffer", {}, [] { return std::make_unique<DifferOp>(); });
        r.add("CoreShift", {}, [] { return std::make_unique<ShiftOp>(); });
        r.add("CoreTaking", {}, [] { return std::make_unique<TakingOp>(); });
        return true;
    }();
    (void)done;
}

// Gives each test a fresh graph of three connected nodes, not yet evaluated, so a test's first
// evaluate runs them in full.
struct IncrementalChain : ::testing::Test {
    Graph g;
    uint32_t source = 0, differ = 0, shift = 0;
    void SetUp() override {
        // Must come first, because addNode looks the types up by name.
        registerTypes();
        source = g.addNode("CoreBumpSource");
        differ = g.addNode("CoreDiffer");
        shift = g.addNode("CoreShift");
        g.connect(source, differ, 0);
        g.connect(differ, shift, 0);
        // The counters outlive a test; without this, counts from earlier tests would add to the
        // expected ones.
        runs().erase("shift.full");
        runs().erase("shift.incremental");
    }
    // Runs even when a test stops early, so verification doesn't stay on for the tests after it.
    void TearDown() override { setVerifyIncremental(false); }
};

TEST_F(IncrementalChain, ChangedStrandsTravelDownstream) {
    EvalContext ctx;
    g.evaluate(shift, ctx);
    // Taken before the edit, to ask later what changed since this result.
    const uint64_t first = g.resultSerialOf(shift);
    g.operatorOf(source).params().set("bump", int64_t(1));
    // Makes the graph check each incremental result with a full run, which adds one to
    // "shift.full".
    setVerifyIncremental(true);
    auto out = g.evaluateStrands(shift, ctx);
    EXPECT_EQ(runs()["shift.incremental"], 1);
    EXPECT_EQ(runs()["shift.full"], 2);  // the first evaluation, and the check's full run
    // The 1 agrees with the single strand that bump 1 raised.
    EXPECT_EQ(g.evaluationWords().at(differ), "incremental 1");
    EXPECT_EQ(g.evaluationWords().at(shift), "incremental 1");
    EXPECT_EQ(g.incrementalCount(), 2u);
    // Strand 1 carries both edits: y is 1 from the bump, and x is its original 1 plus the default
    // amount 1.
    EXPECT_EQ(out->strandPoints(1)[0].y, 1.0f);
    EXPECT_EQ(out->strandPoints(1)[0].x, 2.0f);
    auto since = g.strandChangesSince(shift, first, true);
    ASSERT_TRUE(since);
    EXPECT_EQ(since->strands, (std::vector<uint32_t>{1}));
    // Asking with the current serial gives the empty record, not null.
    EXPECT_TRUE(g.strandChangesSince(shift, g.resultSerialOf(shift), true)->nothingChanged());
    // A further result pushes the first one out of reach, since a record spans only one step back.
    g.operatorOf(source).params().set("bump", int64_t(2));
    g.evaluate(shift, ctx);
    EXPECT_FALSE(g.strandChangesSince(shift, first, true));  // two results old
    EXPECT_FALSE(g.strandChangesSince(shift, 0, true));
}

// Repeats from one operator must not reach the next, which would redo the strand once per mention.
TEST_F(IncrementalChain, AStrandNamedTwiceReachesTheNextNodeOnce) {
    EvalContext ctx;
    g.operatorOf(differ).params().set("twice", true);
    g.evaluate(shift, ctx);
    // Both serials are read before the second evaluation replaces them.
    const uint64_t differFirst = g.resultSerialOf(differ);
    const uint64_t shiftFirst = g.resultSerialOf(shift);
    g.operatorOf(source).params().set("bump", int64_t(2));
    g.evaluate(shift, ctx);
    EXPECT_EQ(g.evaluationWords().at(shift), "incremental 1");
    // The differ says 2, 2; the record downstream nodes are handed says 2 once.
    const auto differs = g.strandChangesSince(differ, differFirst, true);
    ASSERT_TRUE(differs);
    EXPECT_EQ(differs->strands, (std::vector<uint32_t>{2}));
    const auto shifted = g.strandChangesSince(shift, shiftFirst, true);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->strands, (std::vector<uint32_t>{2}));
}

// The first evaluation is full and unaffected by "lie". In the second, strand 0 is redone
// correctly, so the comparison with the full run passes and only the record's strand 5 is left to
// trip the check.
TEST_F(IncrementalChain, VerificationCatchesAStrandPastTheEnd) {
    EvalContext ctx;
    g.operatorOf(shift).params().set("lie", true);
    g.evaluate(shift, ctx);
    // Kept to show below that the throwing run left the cached output alone.
    const NodeValue before = g.cachedOutput(shift);
    g.operatorOf(source).params().set("bump", int64_t(0));
    setVerifyIncremental(true);
    try {
        g.evaluate(shift, ctx);
        // Reached only if no error was thrown.
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "CoreShift evaluated incrementally: it lists a strand past the set's end");
    }
    EXPECT_TRUE(sameValue(g.cachedOutput(shift), before));  // the failed run stored nothing
}

// An operator may write into its previous result's buffers. If it then throws, that result may be
// half overwritten, so the graph must not hand it out again, even when the inputs return to what
// they were when it was made.
TEST_F(IncrementalChain, ANodeThatFailsAfterTakingItsResultIsNotServedFromItsCache) {
    EvalContext ctx;
    const uint32_t taking = g.addNode("CoreTaking");
    g.connect(differ, taking, 0);
    const std::size_t points = g.evaluateStrands(taking, ctx)->pointCount();
    ASSERT_EQ(points, 9u);
    g.operatorOf(source).params().set("bump", int64_t(1));
    // Set after the first evaluation, so the failure falls in the incremental run.
    TakingOp::failNext() = true;
    EXPECT_EQ(coretest::errorOf([&] { g.evaluate(taking, ctx); }),
              "CoreTaking: failed after taking its previous result's buffers");
    // Back to the first inputs: the result is made again, whole.
    g.operatorOf(source).params().set("bump", int64_t(-1));
    // With bump at -1 again the inputs equal the first ones, which is when a stale cached result
    // would show itself.
    const auto again = g.evaluateStrands(taking, ctx);
    ASSERT_EQ(again->pointCount(), points);
    // CoreTaking's full path is a plain copy, so the positions must equal those of a freshly made
    // set.
    EXPECT_EQ(again->positions(), coretest::makeStrands(3)->positions());
}

// The input's record says nothing changed here, yet a new "amount" moves every strand. Redoing
// just the recorded strands would keep the old shift, so a full run is expected.
TEST_F(IncrementalChain, OwnParamChangeRunsInFull) {
    EvalContext ctx;
    g.evaluate(shift, ctx);
    g.operatorOf(shift).params().set("amount", 2.0);
    g.evaluate(shift, ctx);
    EXPECT_EQ(runs()["shift.full"], 2);
    EXPECT_EQ(runs()["shift.incremental"], 0);
}

TEST_F(IncrementalChain, SwitchedOffEvaluatesInFullAndDetectsChanges) {
    EvalContext ctx;
    g.evaluate(shift, ctx);
    setIncrementalEvaluation(false);
    g.operatorOf(source).params().set("bump", int64_t(2));
    g.evaluate(shift, ctx);
    // Switched back on before the checks, so later tests find it as it was.
    setIncrementalEvaluation(true);
    EXPECT_EQ(runs()["shift.incremental"], 0);
    EXPECT_EQ(g.evaluationWords().at(differ), "full");  // its input record was unknown
}

// A node run in full can still pass a record on, by comparing its new result with the old one.
// "full 1" means it was compared and one strand differed; with change detection off, the word
// stands without a number.
TEST_F(IncrementalChain, AFullRunIsComparedWhenItsInputsKnowWhatChanged) {
    const uint32_t offset = g.addNode(std::make_unique<coretest::OffsetOp>());
    g.connect(differ, offset, 0);
    EvalContext ctx;
    g.evaluate(offset, ctx);
    g.operatorOf(source).params().set("bump", int64_t(2));
    g.evaluate(offset, ctx);
    EXPECT_EQ(g.evaluationWords().at(offset), "full 1");
    setChangeDetection(false);
    g.operatorOf(source).params().set("bump", int64_t(1));
    g.evaluate(offset, ctx);
    setChangeDetection(true);
    EXPECT_EQ(g.evaluationWords().at(offset), "full");
}

// The shift last saw the differ's first result. After two more, that serial is neither the
// differ's current nor its previous one, so the record is null and the shift runs in full.
TEST_F(IncrementalChain, AMissedResultGivesNoRecord) {
    EvalContext ctx;
    g.evaluate(shift, ctx);
    g.operatorOf(source).params().set("bump", int64_t(0));
    g.evaluate(differ, ctx);  // a result the shift never saw
    g.operatorOf(source).params().set("bump", int64_t(1));
    g.evaluate(shift, ctx);
    EXPECT_EQ(runs()["shift.incremental"], 0);
    EXPECT_EQ(g.evaluationWords().at(shift), "full");
}

// 5000 strands exceed one block of 4096, so changed strand 4500 lies in the second block, and its
// number must still come out counted from the start of the set.
TEST(CompareStrandsTest, ListsChangedStrandsOrGivesUp) {
    auto a = std::shared_ptr<const StrandSet>(coretest::makeStrands(5000));
    auto bSet = std::make_shared<StrandSet>(*a);
    bSet->mutableStrandPoints(4500)[1].z = 3.0f;
    auto b = std::shared_ptr<const StrandSet>(bSet);
    auto record = Graph::compareStrands(a, b);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->strands, (std::vector<uint32_t>{4500}));
    EXPECT_FALSE(record->all);
    EXPECT_TRUE(Graph::compareStrands(a, a)->nothingChanged());
    auto grown = std::make_shared<StrandSet>(*a);
    // One strand more, with a single point: the counts differ, so no record can describe the
    // change.
    grown->addStrand(9, {Vec3f{}}, {0.1f});
    EXPECT_FALSE(Graph::compareStrands(a, std::shared_ptr<const StrandSet>(grown)));
    EXPECT_FALSE(Graph::compareStrands(nullptr, a));
    EXPECT_TRUE(Graph::keepsPoints(a, a));
    EXPECT_FALSE(Graph::keepsPoints(a, b));  // its own positions
}

// Goes through each outcome with strand 2 moved. The record lists strand 1, which did not change;
// that draws no complaint, but leaving out strand 2 does.
TEST(VerifyIncrementalTest, Messages) {
    auto prev = std::shared_ptr<const StrandSet>(coretest::makeStrands(3));
    auto changedSet = std::make_shared<StrandSet>(*prev);
    changedSet->mutableStrandPoints(2)[0].x = 9.0f;
    auto changed = std::shared_ptr<const StrandSet>(changedSet);
    StrandChanges listsOne;
    listsOne.strands = {1};
    EXPECT_EQ(Graph::verifyIncremental(changed, changed, prev, &listsOne),
              "strand 2 changed but is not listed as changed");
    // Here the record is wrong as well, but the comparison with the full result comes first and
    // decides the message.
    EXPECT_EQ(Graph::verifyIncremental(changed, prev, prev, &listsOne), "its strands differ from a full evaluation's");
    StrandChanges all;
    all.all = true;
    // The same values pass once the record marks everything, because the check of single strands
    // is skipped.
    EXPECT_EQ(Graph::verifyIncremental(changed, changed, prev, &all), "");
    auto grown = std::make_shared<StrandSet>(*prev);
    grown->addStrand(9, {Vec3f{}}, {0.1f});
    auto g2 = std::shared_ptr<const StrandSet>(grown);
    EXPECT_EQ(Graph::verifyIncremental(g2, g2, prev, &listsOne),
              "it says only some strands changed, but the set's layout did");
    EXPECT_EQ(Graph::verifyIncremental(changed, NodeValue{}, prev, &listsOne),
              "it made another kind of value than a full evaluation");
    // Two empty values hold neither strands nor guides, so there is nothing to hold against each
    // other.
    EXPECT_EQ(Graph::verifyIncremental(NodeValue{}, NodeValue{}, prev, nullptr), "");
}

// changesOf gives null alike for an unknown record, one that marks everything and a slot past the
// end. An operator therefore needs just one null test before it walks the strand list.
TEST(IncrementalInputsTest, RecordAccessors) {
    IncrementalInputs inc;
    StrandChanges all;
    all.all = true;
    inc.inputChanges = {Graph::unchangedRecord(), nullptr, std::make_shared<const StrandChanges>(all)};
    EXPECT_TRUE(inc.unchanged(0));
    EXPECT_TRUE(inc.changesOf(0));
    EXPECT_FALSE(inc.changesOf(1));
    EXPECT_FALSE(inc.changesOf(2));
    EXPECT_FALSE(inc.changesOf(7));
    EXPECT_FALSE(inc.unchanged(2));
    // Compares pointers: both calls must return the same shared record.
    EXPECT_EQ(Graph::unchangedRecord(), Graph::unchangedRecord());
}

}  // namespace
}  // namespace quorvane
