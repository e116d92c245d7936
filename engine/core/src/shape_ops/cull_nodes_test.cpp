/*
 * Checks the Cull operator through a registry: what it registers, which strands it keeps, and when
 * it may patch an earlier output instead of starting again. Small helpers build a node, a strand
 * set with chosen ids and the change records for an incremental run. The tests rest on one rule: a
 * strand stays when the draw from its id and the seed is below keep. Several tests compare set
 * pointers, to tell a set passed on from one rebuilt. In the incremental tests a node runs
 * evaluate() first, because its later patches are matched against that output.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built on the first call and shared by the tests after that. It is const, so a test can look up
// and create nodes but cannot register more.
const OperatorRegistry& cullRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerCullOperator(r);
        return r;
    }();
    return registry;
}

// Each call gives a new node with no earlier run behind it. A test that needs an incremental run
// has to keep hold of the node that made the previous output.
std::unique_ptr<Operator> makeCull(double keep, int64_t seed = 0) {
    std::unique_ptr<Operator> op = cullRegistry().create("Cull");
    op->params().set("keep", ParamValue{keep});
    op->params().set("seed", ParamValue{seed});
    return op;
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// Three points per strand, with x taken from the id (id 98 gives x = 1) and z running 0, 1, 2. The
// incremental test later reads that tip z of 2 to see that an old output was left alone.
std::shared_ptr<const StrandSet> withIds(const std::vector<uint64_t>& ids) {
    auto set = std::make_shared<StrandSet>();
    for (uint64_t id : ids) {
        const float x = static_cast<float>(id % 97);
        set->addStrand(id, {Vec3f(x, 0, 0), Vec3f(x, 0, 1), Vec3f(x, 0.5f, 2)}, {0.1f, 0.2f, 0.3f});
    }
    set->addStrandChannel("colorR", 0.25f);
    return set;
}

std::vector<uint64_t> idsOf(const StrandSet& set) { return set.ids(); }

TEST(CullNode, RegistrationPortsAndParams) {
    const OperatorInfo* info = cullRegistry().info("Cull");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "grow");
    EXPECT_EQ(info->description, "Thins strands out: bald or thin patches.");
    EXPECT_EQ(info->keywords, "thin bald density remove patches");
    std::unique_ptr<Operator> op = cullRegistry().create("Cull");
    EXPECT_EQ(op->typeName(), "Cull");
    ASSERT_EQ(op->inputs().size(), 1u);
    EXPECT_EQ(op->inputs()[0].name, "strands");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "keep");
    EXPECT_EQ(specs[0].description, "Share of strands kept, 0-1 (mappable: paint thin or bald patches)");
    EXPECT_EQ(specs[0].unit, "fraction");
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_FALSE(specs[0].animatable);
    EXPECT_FALSE(specs[0].min.has_value());
    EXPECT_EQ(specs[0].softMax, 1.0);
    EXPECT_EQ(specs[1].name, "seed");
    EXPECT_EQ(specs[1].description, "Random seed");
    EXPECT_TRUE(specs[1].advanced);
    EXPECT_FALSE(specs[1].animatable);
    // Evaluating with no inputs has to throw with exactly this text. ADD_FAILURE catches the case
    // where the call returns normally.
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cull: strands input not connected");
    }
}

// The draws of ids 0 and 1, pinned to the bit: a keep equal to the draw
// drops the strand, the next float up keeps it.
TEST(CullNode, DrawsOfKnownIds) {
    struct Row {
        uint64_t id;
        int64_t seed;
        float u;
    };
    const Row rows[] = {{0, 0, 0.0056298971f}, {1, 0, 0.79642725f}, {0, 1, 0.27307957f}, {1, 1, 0.36224186f}};
    const auto strands = withIds({0, 1});
    for (const Row& row : rows) {
        // Folds id and seed into one number for the failure message: id 1 with seed 1 reads 11.
        SCOPED_TRACE(row.id * 10 + static_cast<uint64_t>(row.seed));
        // The smallest float above the draw. Together with the draw itself it brackets the
        // threshold, so an error of a single bit in the draw fails one of the two checks.
        const float above = std::nextafter(row.u, 1.0f);
        const auto kept = outOf(makeCull(above, row.seed)->evaluate(EvalContext{}, {NodeValue{strands}}));
        const auto dropped = outOf(makeCull(row.u, row.seed)->evaluate(EvalContext{}, {NodeValue{strands}}));
        auto has = [&](const StrandSet& s) {
            for (uint64_t id : s.ids())
                if (id == row.id) return true;
            return false;
        };
        EXPECT_TRUE(has(*kept));
        EXPECT_FALSE(has(*dropped));
    }
    // With seed 0, id 0 draws 0.0056 and stays below 0.5, while id 1 draws 0.796 and goes. The
    // channel must then shrink to one value and the widths to the three of the strand that is
    // left.
    const auto half = outOf(makeCull(0.5)->evaluate(EvalContext{}, {NodeValue{strands}}));
    EXPECT_EQ(idsOf(*half), std::vector<uint64_t>{0});
    EXPECT_EQ(half->strandChannel("colorR")->size(), 1u);
    EXPECT_EQ(half->widths(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(CullNode, EdgeValuesOfKeep) {
    const auto strands = withIds({0, 1, 2, 3, 4, 5, 6, 7});
    // A keep of 1 or more drops nothing, and the node must hand back the input set itself, not an
    // equal copy.
    for (double keep : {1.0, 1.5})
        EXPECT_EQ(outOf(makeCull(keep)->evaluate(EvalContext{}, {NodeValue{strands}})).get(), strands.get());
    // No draw is below 0, and a comparison with NaN is false, so both drop every strand. The
    // result is a new set with no strands, not a null one.
    for (double keep : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto none = outOf(makeCull(keep)->evaluate(EvalContext{}, {NodeValue{strands}}));
        ASSERT_NE(none, nullptr);
        EXPECT_NE(none.get(), strands.get());
        EXPECT_EQ(none->strandCount(), 0u);
    }
    const auto empty = withIds({});
    EXPECT_EQ(outOf(makeCull(0.3)->evaluate(EvalContext{}, {NodeValue{empty}})).get(), empty.get());
}

TEST(CullNode, FatesFollowIdsNotNeighbours) {
    std::vector<uint64_t> many;
    for (uint64_t id = 0; id < 2000; ++id) many.push_back(id * 7919);
    std::vector<uint64_t> fewer;
    // Takes every third id. As the ids are k * 7919, those are the ones with k divisible by 3,
    // which the modulo test below picks out of the larger result.
    for (std::size_t i = 0; i < many.size(); i += 3) fewer.push_back(many[i]);
    const auto a = outOf(makeCull(0.4)->evaluate(EvalContext{}, {NodeValue{withIds(many)}}));
    const auto b = outOf(makeCull(0.4)->evaluate(EvalContext{}, {NodeValue{withIds(fewer)}}));
    std::vector<uint64_t> expected;
    for (uint64_t id : a->ids())
        if (id % (3 * 7919) == 0) expected.push_back(id);
    EXPECT_EQ(idsOf(*b), expected);
    // A keep of 0.4 over 2000 strands should leave about 800. The bounds allow 100 either way, so
    // they catch a skewed draw without pinning the exact count.
    EXPECT_GT(a->strandCount(), 700u);
    EXPECT_LT(a->strandCount(), 900u);
    const auto c = outOf(makeCull(0.4, 5)->evaluate(EvalContext{}, {NodeValue{withIds(many)}}));
    EXPECT_NE(idsOf(*a), idsOf(*c));
}

// Fills one change record, for input 0. hasPrevious is set even when the value passed is empty, so
// that case tests the value and not the flag.
IncrementalInputs incrementalOf(std::shared_ptr<const StrandChanges> record, NodeValue previous) {
    IncrementalInputs incremental;
    incremental.previous = std::move(previous);
    incremental.hasPrevious = true;
    incremental.inputChanges = {std::move(record)};
    return incremental;
}

// The numbers are positions in the input set, not strand ids.
std::shared_ptr<const StrandChanges> listing(std::vector<uint32_t> strands) {
    auto record = std::make_shared<StrandChanges>();
    record->strands = std::move(strands);
    return record;
}

TEST(CullNode, IncrementalRewritesKeptStrandsOnly) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; id < 40; ++id) ids.push_back(id);
    const auto before = withIds(ids);
    std::unique_ptr<Operator> op = makeCull(0.5);
    std::shared_ptr<const StrandSet> previous = outOf(op->evaluate(EvalContext{}, {NodeValue{before}}));
    ASSERT_LT(previous->strandCount(), 40u);
    // Strand 0 is kept (output 0), strand 1 dropped.
    ASSERT_EQ(previous->ids()[0], 0u);
    auto edited = std::make_shared<StrandSet>(*before);
    edited->mutableStrandPoints(0)[2] = Vec3f(9, 9, 9);
    edited->mutableStrandPoints(1)[2] = Vec3f(8, 8, 8);
    const std::shared_ptr<const StrandSet> after = edited;
    // The reference comes from a separate node, so that op still remembers the output made from
    // the unedited set.
    const auto full = outOf(makeCull(0.5)->evaluate(EvalContext{}, {NodeValue{after}}));

    NodeValue out;
    StrandChanges changes;
    IncrementalInputs dropped = incrementalOf(listing({1}), NodeValue{previous});
    // The only edited strand listed is one that was dropped, so the output cannot differ: the
    // previous set comes back by pointer, with an empty change list.
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &dropped, out, changes));
    EXPECT_EQ(outOf(out).get(), previous.get());
    EXPECT_TRUE(changes.strands.empty());
    EXPECT_FALSE(changes.all);

    IncrementalInputs kept = incrementalOf(listing({0}), NodeValue{previous});
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &kept, out, changes));
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{0});
    const auto patched = outOf(out);
    ASSERT_EQ(patched->pointCount(), full->pointCount());
    // Compared byte for byte: a patched output must equal a full run exactly, not just closely.
    EXPECT_EQ(std::memcmp(patched->positions().data(), full->positions().data(), full->pointCount() * sizeof(Vec3f)),
              0);
    EXPECT_EQ(idsOf(*patched), idsOf(*full));
    // The previous output keeps its points when others still hold it.
    EXPECT_EQ(previous->strandPoints(0)[2].z, 2.0f);

    // The record now follows the patched output; the old one no longer matches.
    IncrementalInputs stale = incrementalOf(listing({0}), NodeValue{previous});
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &stale, out, changes));
}

TEST(CullNode, IncrementalDoubtsDecline) {
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; id < 40; ++id) ids.push_back(id);
    const auto strands = withIds(ids);
    std::unique_ptr<Operator> op = makeCull(0.5);
    std::shared_ptr<const StrandSet> previous = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    NodeValue out;
    StrandChanges changes;
    auto all = std::make_shared<StrandChanges>();
    all->all = true;
    const auto stranger = withIds({0, 2});
    struct Doubt {
        const char* what;
        IncrementalInputs inputs;
        std::shared_ptr<const StrandSet> input;
    };
    // Each row breaks one condition for patching, and the node must decline it by returning false.
    Doubt doubts[] = {
        {"no record", incrementalOf(nullptr, NodeValue{previous}), strands},
        {"all changed", incrementalOf(all, NodeValue{previous}), strands},
        {"no previous", incrementalOf(listing({0}), NodeValue{}), strands},
        {"another previous", incrementalOf(listing({0}), NodeValue{stranger}), strands},
        {"input shrank", incrementalOf(listing({0}), NodeValue{previous}), withIds({0, 2, 3})},
        // Strand 1 is dropped at 0.5; the new keep would change its fate.
        {"fate flips", incrementalOf(listing({1}), NodeValue{previous}), strands},
    };
    for (Doubt& doubt : doubts) {
        SCOPED_TRACE(doubt.what);
        // Strand 1 draws 0.796: dropped at 0.5 but kept at 0.9. The row has to come last, because
        // the changed keep stays on the node until it is put back after the loop.
        if (std::string(doubt.what) == "fate flips") op->params().set("keep", ParamValue{0.9});
        EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{doubt.input}}, &doubt.inputs, out, changes));
    }
    op->params().set("keep", ParamValue{0.5});

    // A re-created node takes the record over; once the output dies, it declines.
    std::unique_ptr<Operator> fresh = makeCull(0.5);
    fresh->adoptCache(*op);
    IncrementalInputs adopted = incrementalOf(listing({}), NodeValue{previous});
    EXPECT_TRUE(fresh->evaluateIncremental(EvalContext{}, {NodeValue{strands}}, &adopted, out, changes));
    out = NodeValue{};
    // Read before the reset, since the pointer is null afterwards.
    const std::size_t count = previous->strandCount();
    previous.reset();
    // Has as many strands as the previous output but is another object, so a matching count alone
    // must not be enough for a patch.
    auto lookalike = std::make_shared<const StrandSet>(strands->subset([&] {
        std::vector<std::size_t> first;
        for (std::size_t i = 0; i < count; ++i) first.push_back(i);
        return first;
    }()));
    IncrementalInputs gone = incrementalOf(listing({}), NodeValue{lookalike});
    EXPECT_FALSE(fresh->evaluateIncremental(EvalContext{}, {NodeValue{strands}}, &gone, out, changes));
}

}  // namespace
}  // namespace quorvane
