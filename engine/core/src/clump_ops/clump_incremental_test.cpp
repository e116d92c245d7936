// A Clump evaluated incrementally after each kind of input change must give
// what a fresh graph gives, byte for byte, and the graph's own check of
// incremental runs must stay quiet.

#include "clump_ops_test_support.h"

#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace clump_test;

// Hands on whatever value the test put in its slot; a new value is a new
// cache key, so the graph runs it afresh (and knows nothing of what changed).
class HeldValueOp : public Operator {
public:
    HeldValueOp(std::shared_ptr<NodeValue> slot, PortType type) : slot_(std::move(slot)), type_(type) {}
    std::string typeName() const override { return "ClumpTestHeld"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"out", type_, false, ValueKind::Any}; }
    // Built from the held object's address, so only a different object counts as a new value;
    // editing one in place would leave the salt unchanged. The old object must also still be alive
    // when the new one is made, or its address could be used again.
    uint64_t cacheSalt() const override {
        return reinterpret_cast<uintptr_t>(strandsFromValue(slot_.get()).get()) ^
               reinterpret_cast<uintptr_t>(guidesFromValue(slot_.get()).get());
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return *slot_; }

private:
    std::shared_ptr<NodeValue> slot_;
    PortType type_;
};

// Hands its input on and, run incrementally, names the strands that differ
// from what it handed on before, as an editing node upstream of a Clump does.
class ChangeListingOp : public Operator {
public:
    std::string typeName() const override { return "ClumpTestChanges"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override { return in[0]; }
    // Compares the last run's input with this one's and passes the record on along with the
    // strands. When compareStrands gives no record it returns false before touching out or
    // changes.
    bool evaluateIncremental(const EvalContext&, const std::vector<NodeValue>& in, IncrementalInputs* incremental,
                             NodeValue& out, StrandChanges& changes) override {
        const std::shared_ptr<const StrandChanges> record =
            Graph::compareStrands(strandsFromValue(&incremental->previous), strandsFromValue(&in[0]));
        if (!record) return false;
        changes = *record;
        out = in[0];
        return true;
    }
};

// Strands rising from a grid, with a region and a tightness channel.
std::shared_ptr<StrandSet> grid() {
    // Strand 12 * j + i stands in column i, row j: i = 5, j = 4 gives strand 53, id 1053, first
    // point (1.26, 1.0, 0). The test cases pick strands by these indices.
    auto set = std::make_shared<StrandSet>();
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i) {
            const Vec3f root(0.25f * float(i) + 0.01f * float(j % 3), 0.25f * float(j), 0.0f);
            std::vector<Vec3f> line;
            for (int k = 0; k < 6; ++k) line.push_back(root + Vec3f(0.03f * float(k) * float(i % 4), 0.0f, 0.3f * float(k)));
            set->addStrand(uint64_t(1000 + 12 * j + i), line);
        }
    std::vector<float>& region = set->addStrandChannel("region", 0.0f);
    std::vector<float>& tight = set->addStrandChannel("tight", 1.0f);
    for (std::size_t s = 0; s < set->strandCount(); ++s) {
        // Columns 0 to 5 (x up to 1.27) are region 0 and columns 6 to 11 (x from 1.5) region 1;
        // tight alternates between 0.5 and 1 from strand to strand.
        region[s] = s % 12 < 6 ? 0.0f : 1.0f;
        tight[s] = 0.5f + 0.5f * float(s % 2);
    }
    return set;
}

// Four centre curves, two a region.
std::shared_ptr<GuideSet> centres() {
    auto set = std::make_shared<GuideSet>();
    // The first two stand among region 0's columns and the last two among region 1's; the guides
    // carry no region attribute, so their region has to come from the strands around them.
    const float xs[] = {0.6f, 0.7f, 2.2f, 2.3f};
    const float ys[] = {0.7f, 2.2f, 0.8f, 2.1f};
    for (int c = 0; c < 4; ++c)
        set->addGuide(uint64_t(7 + c), {Vec3f(xs[c], ys[c], 0.0f), Vec3f(xs[c] + 0.1f, ys[c], 0.8f),
                                        Vec3f(xs[c] + 0.3f, ys[c], 1.5f)});
    return set;
}

// Strands pass through the listing node, centres go straight from their held node to the Clump. So
// the Clump can be told which strands changed, while a changed centre arrives with no such record
// and has to be found by comparing.
struct ClumpChain {
    std::shared_ptr<NodeValue> strands = std::make_shared<NodeValue>();
    std::shared_ptr<NodeValue> centers = std::make_shared<NodeValue>();
    Graph graph;
    uint32_t clump = 0;

    explicit ClumpChain(const std::function<void(Operator&)>& configure) {
        const uint32_t held = graph.addNode(std::make_unique<HeldValueOp>(strands, PortType::Strands));
        const uint32_t listing = graph.addNode(std::make_unique<ChangeListingOp>());
        const uint32_t heldCentres = graph.addNode(std::make_unique<HeldValueOp>(centers, PortType::Curves));
        std::unique_ptr<Operator> op = make("Clump");
        op->params().set("centersFrom", ParamValue{std::string("inputCurves")});
        // The random settings are non-zero so that a centre's id, which drives its clump's
        // variation, shows in the positions; otherwise renumbering the centres could change
        // clumpId alone.
        op->params().set("strengthRandom", ParamValue{0.6});
        op->params().set("lockRadius", ParamValue{0.2});
        op->params().set("lockRadiusRandom", ParamValue{0.5});
        // Runs after the settings above so that a case can override them.
        configure(*op);
        clump = graph.addNode(std::move(op));
        graph.connect(held, listing, 0);
        graph.connect(listing, clump, 0);
        graph.connect(heldCentres, clump, 1);
    }
    std::shared_ptr<const StrandSet> evaluate(std::shared_ptr<const StrandSet> s, std::shared_ptr<const GuideSet> c) {
        *strands = NodeValue{std::move(s)};
        *centers = NodeValue{std::move(c)};
        return graph.evaluateStrands(clump, EvalContext{});
    }
};

struct VerifiedRuns {
    // Tied to a scope so that the check is switched off again even when an ASSERT leaves the test
    // early; it ends switched off whatever it was before.
    VerifiedRuns() { setVerifyIncremental(true); }
    ~VerifiedRuns() { setVerifyIncremental(false); }
};

bool sameBytes(const std::vector<float>* a, const std::vector<float>* b) {
    // Both null counts as equal, as when no clump channel is written. Comparing bytes lets NaNs of
    // the same bits match, which == would not.
    if (!a || !b) return a == b;
    return a->size() == b->size() && std::memcmp(a->data(), b->data(), a->size() * sizeof(float)) == 0;
}

TEST(ClumpIncremental, EveryInputChangeGivesWhatAFreshGraphGives) {
    struct Case {
        const char* what;
        std::function<void(Operator&)> configure;
        std::function<void(StrandSet&)> strands;
        std::function<void(GuideSet&)> centres;
    };
    const auto none = [](Operator&) {};
    const auto mapped = [](Operator& op) {
        MapRef tight;
        tight.source = MapRef::Source::Attribute;
        tight.name = "tight";
        op.params().set("strength", ParamValue{tight});
    };
    const auto keepStrands = [](StrandSet&) {};
    const auto keepCentres = [](GuideSet&) {};
    const auto renumber = [](GuideSet& g, uint64_t from) {
        for (std::size_t c = 0; c < g.guides.size(); ++c) g.guides[c].id = from + c;
    };
    // Strand 5's sixth point is its tip. Strand 40 is column 4, row 3: its first point goes from x
    // = 1.0 to 2.1, in among region 1's columns, while its region value stays 0. Strand 7 goes
    // from region 1 to 0, so the centres on its own side no longer apply to it. Strand 9's tight
    // drops from 1 to 0.1. Swapping ids 7 and 10 keeps the set of ids but not which centre has
    // them, so comparing the ids as a set would miss it.
    const Case cases[] = {
        {"nothing", none, keepStrands, keepCentres},
        {"strand tips", none, [](StrandSet& s) { s.mutablePositions()[s.strandBegin(5) + 5].x += 0.2f; }, keepCentres},
        {"a strand root", none, [](StrandSet& s) { s.mutablePositions()[s.strandBegin(40)].x += 1.1f; }, keepCentres},
        {"a strand root, no regions",
         [](Operator& op) { op.params().set("regionChannel", ParamValue{std::string()}); },
         [](StrandSet& s) { s.mutablePositions()[s.strandBegin(40)].x += 0.1f; }, keepCentres},
        {"strand ids", none, [](StrandSet& s) { s.mutableIds()[3] = 99999; }, keepCentres},
        {"a strand's region", none, [](StrandSet& s) { (*s.mutableStrandChannel("region"))[7] = 0.0f; }, keepCentres},
        {"a mapped strength's channel", mapped,
         [](StrandSet& s) { (*s.mutableStrandChannel("tight"))[9] = 0.1f; }, keepCentres},
        {"centre points", none, keepStrands, [](GuideSet& g) { g.guides[1].points[2].x += 0.4f; }},
        {"centre ids, the same points", none, keepStrands, [renumber](GuideSet& g) { renumber(g, 500); }},
        {"one centre's id", none, keepStrands, [](GuideSet& g) { g.guides[2].id = 3; }},
        {"two centres' ids swapped", none, keepStrands,
         [](GuideSet& g) { std::swap(g.guides[0].id, g.guides[3].id); }},
        {"centre ids, no clump channel", [](Operator& op) { op.params().set("clumpChannel", ParamValue{std::string()}); },
         keepStrands, [renumber](GuideSet& g) { renumber(g, 40); }},
        {"centre ids, a mapped strength", mapped, keepStrands, [renumber](GuideSet& g) { renumber(g, 40); }},
        {"a centre more", none, keepStrands,
         [](GuideSet& g) { g.addGuide(77, {Vec3f(1.5f, 1.5f, 0.0f), Vec3f(1.5f, 1.5f, 1.0f)}); }},
        {"a centre of one point more", none, keepStrands,
         [](GuideSet& g) { g.addGuide(78, {Vec3f(1.5f, 1.5f, 0.0f)}); }},
    };
    // Besides each case's own change, every case is also walked with a
    // strand or centre count changed, which no incremental run can match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool alsoCount : {false, true}) {
            SCOPED_TRACE(alsoCount ? "with a strand fewer" : "counts kept");
            ClumpChain chain(c.configure);
            const std::shared_ptr<const StrandSet> baseStrands = grid();
            const std::shared_ptr<const GuideSet> baseCentres = centres();
            chain.evaluate(baseStrands, baseCentres);

            // The edit goes into a copy, since baseStrands is what the first run was made from and
            // what the change is measured against. Even the case that edits nothing hands over a
            // new object, so the graph has to run rather than answer from its cache.
            auto strands = std::make_shared<StrandSet>(*baseStrands);
            strands->copyPositionsFrom(*baseStrands);
            c.strands(*strands);
            if (alsoCount) {
                // Drops strand 0 after the case's edit, leaving 143 strands; each channel is moved
                // down by one to match, so the edited strand 40 is now strand 39.
                auto fewer = std::make_shared<StrandSet>();
                for (std::size_t s = 1; s < strands->strandCount(); ++s)
                    fewer->addStrand(strands->ids()[s],
                                     std::vector<Vec3f>(strands->strandPoints(s),
                                                        strands->strandPoints(s) + strands->strandPointCount(s)));
                for (const char* name : {"region", "tight"}) {
                    std::vector<float>& channel = fewer->addStrandChannel(name, 0.0f);
                    for (std::size_t s = 1; s < strands->strandCount(); ++s)
                        channel[s - 1] = (*strands->strandChannel(name))[s];
                }
                strands = fewer;
            }
            auto centreSet = std::make_shared<GuideSet>(*baseCentres);
            c.centres(*centreSet);

            std::shared_ptr<const StrandSet> incremental;
            {
                // The check is on for the second run only; the block ends before the fresh graph
                // is evaluated.
                VerifiedRuns verified;
                ASSERT_NO_THROW(incremental = chain.evaluate(strands, centreSet));
            }
            // A new chain has no earlier results to build on, so it runs in full, on the very same
            // input objects.
            ClumpChain fresh(c.configure);
            const std::shared_ptr<const StrandSet> full = fresh.evaluate(strands, centreSet);
            ASSERT_TRUE(incremental && full);
            EXPECT_TRUE(samePositions(*incremental, *full));
            EXPECT_TRUE(sameBytes(incremental->strandChannel("clumpId"), full->strandChannel("clumpId")));
        }
    }
}

// What the walk above guards: a change of centre ids alone is re-clumped
// incrementally, not only by a full run.
TEST(ClumpIncremental, NewCentreIdsAreReclumpedIncrementally) {
    ClumpChain chain([](Operator&) {});
    const std::shared_ptr<const StrandSet> strands = grid();
    const std::shared_ptr<const StrandSet> before = chain.evaluate(strands, centres());
    auto renumbered = centres();
    for (std::size_t c = 0; c < renumbered->guides.size(); ++c) renumbered->guides[c].id = 500 + c;
    const std::shared_ptr<const StrandSet> after = chain.evaluate(strands, renumbered);
    // rfind with position 0 matches only at the start, so the node's report must begin with
    // "incremental".
    EXPECT_EQ(chain.graph.evaluationWords().at(chain.clump).rfind("incremental", 0), 0u)
        << chain.graph.evaluationWords().at(chain.clump);
    // Shows that the new ids reached the output: an incremental run that found nothing to redo
    // would leave positions and clumpId as they were and still pass the check above.
    EXPECT_FALSE(samePositions(*before, *after));
    EXPECT_FALSE(sameBytes(before->strandChannel("clumpId"), after->strandChannel("clumpId")));
}

}  // namespace
}  // namespace quorvane
