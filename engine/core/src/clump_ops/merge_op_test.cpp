#include "clump_ops_test_support.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace quorvane {
namespace {

using namespace clump_test;

uint64_t nextId(uint64_t y) { return hash64(y ^ (0x3c6ef372fe94f82aull + (y << 6) + (y >> 2))); }

NodeValue merge(Operator& op, const std::shared_ptr<const StrandSet>& a, const std::shared_ptr<const StrandSet>& b) {
    return op.evaluate(EvalContext{}, {NodeValue{a}, b ? NodeValue{b} : NodeValue{}});
}

IncrementalInputs records(std::shared_ptr<const StrandSet> previous, std::shared_ptr<StrandChanges> ra,
                          std::shared_ptr<StrandChanges> rb) {
    IncrementalInputs inc;
    inc.previous = NodeValue{std::move(previous)};
    inc.hasPrevious = true;
    inc.inputChanges = {std::move(ra), std::move(rb)};
    return inc;
}

std::shared_ptr<StrandChanges> listing(std::vector<uint32_t> strands) {
    auto r = std::make_shared<StrandChanges>();
    r->strands = std::move(strands);
    return r;
}

std::shared_ptr<StrandChanges> allChanged() {
    auto r = std::make_shared<StrandChanges>();
    r->all = true;
    return r;
}

// Clump numbers 0, 1, ... per strand, with widths.
std::shared_ptr<StrandSet> clumped(std::size_t count, uint64_t firstId, float maxClump) {
    auto set = rising(count, 4, firstId);
    set->mutableWidths().assign(set->pointCount(), 0.01f);
    std::vector<float>& clump = set->addStrandChannel("clumpId", -1.0f);
    for (std::size_t s = 0; s < count; ++s) clump[s] = std::fmod(static_cast<float>(s), maxClump + 1.0f);
    return set;
}

TEST(MergeNode, TypeAndParams) {
    std::unique_ptr<Operator> op = make("Merge");
    const OperatorInfo* info = registry().info("Merge");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "utility");
    EXPECT_EQ(info->description, "Combines two sets of strands.");
    EXPECT_EQ(info->keywords, "combine join");
    EXPECT_EQ(op->role(), "utility");
    EXPECT_EQ(op->version(), 1);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_TRUE(op->inputRequired(1));
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].description,
              "Where a and b meet, strands this close to the other side take on its shape, meeting halfway at the "
              "seam (0: no blending; nothing on b: a passes through)");
    EXPECT_EQ(specs[0].unit, "length");
    EXPECT_EQ(specs[1].description, "How far the shapes meet at the seam, 0-1");
    EXPECT_EQ(specs[1].unit, "fraction");
    EXPECT_EQ(errorOf([&] {
                  op->evaluate(EvalContext{}, {NodeValue{}, NodeValue{}});
              }),
              "Merge: strands input not connected");
}

TEST(MergeNode, PassesAWithoutB) {
    const std::shared_ptr<const StrandSet> a = rising(3, 4);
    std::unique_ptr<Operator> op = make("Merge");
    EXPECT_EQ(outOf(merge(*op, a, nullptr)), a);
    EXPECT_EQ(outOf(merge(*op, a, rising(0, 4))), a);
}

TEST(MergeNode, UniqueIds) {
    auto aSet = rising(3, 3, 0);  // ids 0, 1, 2
    const std::shared_ptr<const StrandSet> a = aSet;
    auto bSet = std::make_shared<StrandSet>();
    const std::vector<Vec3f> line = {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f)};
    for (uint64_t id : {0ull, 7ull, 7ull, 2ull}) bSet->addStrand(id, line);
    const std::shared_ptr<const StrandSet> b = bSet;
    const std::shared_ptr<const StrandSet> out = outOf(merge(*make("Merge"), a, b));
    ASSERT_EQ(out->strandCount(), 7u);
    const std::vector<uint64_t> expected = {0, 1, 2, nextId(0), 7, nextId(7), nextId(2)};
    EXPECT_EQ(out->ids(), expected);
}

// The ids Merge gives b, by the plain walk: each colliding id tries its
// sequence of next ids one by one until one is free.
std::vector<uint64_t> plainMergedIds(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    std::set<uint64_t> used(a.begin(), a.end());
    std::vector<uint64_t> out = a;
    for (uint64_t x : b) {
        uint64_t y = x;
        while (!used.insert(y).second) y = nextId(y);
        out.push_back(y);
    }
    return out;
}

// Sets whose ids collide over and over: a set merged with itself, and the
// result with itself again (a look referenced twice and merged, at every
// level), and a b whose ids are a's and the ids a's collisions move to.
TEST(MergeNode, IdsOfSetsThatCollideOverAndOverAreThoseOfThePlainWalk) {
    const std::vector<Vec3f> line = {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f)};
    const auto withIds = [&](const std::vector<uint64_t>& ids) {
        auto set = std::make_shared<StrandSet>();
        for (uint64_t id : ids) set->addStrand(id, line);
        return std::shared_ptr<const StrandSet>(set);
    };
    std::unique_ptr<Operator> op = make("Merge");
    std::shared_ptr<const StrandSet> doubled = rising(40, 2, 1);
    for (int level = 0; level < 8; ++level) {
        SCOPED_TRACE(level);
        const std::vector<uint64_t> expected = plainMergedIds(doubled->ids(), doubled->ids());
        doubled = outOf(merge(*op, doubled, doubled));
        ASSERT_EQ(doubled->ids(), expected);
    }
    std::vector<uint64_t> a, b;
    for (uint64_t id = 0; id < 64; ++id) a.push_back(id);
    for (uint64_t id = 0; id < 64; ++id) b.insert(b.end(), {id, nextId(id), nextId(nextId(id)), id});
    EXPECT_EQ(outOf(merge(*op, withIds(a), withIds(b)))->ids(), plainMergedIds(a, b));
}

TEST(MergeNode, GroupNumbersAndLookFill) {
    auto aSet = clumped(58, 100, 57.0f);
    aSet->addStrandChannel("melaninRedness", 0.6f);
    auto bSet = clumped(13, 1000, 12.0f);
    (*bSet->mutableStrandChannel("clumpId"))[4] = -1.0f;
    bSet->addStrandChannel("colorR", 0.9f);
    bSet->addStrandChannel("colorG", 0.8f);
    bSet->addStrandChannel("colorB", 0.7f);
    const std::shared_ptr<const StrandSet> a = aSet;
    const std::shared_ptr<const StrandSet> b = bSet;
    const std::shared_ptr<const StrandSet> out = outOf(merge(*make("Merge"), a, b));
    const std::vector<float>& clump = *out->strandChannel("clumpId");
    for (std::size_t s = 0; s < 13; ++s) {
        const float v = (*b->strandChannel("clumpId"))[s];
        EXPECT_EQ(clump[58 + s], v < 0.0f ? -1.0f : v + 4194304.0f) << s;
    }
    EXPECT_EQ(clump[57], 57.0f);
    // b's strands take 0.2 where only a has redness; a's take the default
    // hair colour where only b has colour.
    EXPECT_EQ((*out->strandChannel("melaninRedness"))[60], 0.2f);
    EXPECT_EQ((*out->strandChannel("colorR"))[70], 0.9f);
    // One side without the channel: no shift.
    auto plain = rising(5, 4, 5000);
    const std::shared_ptr<const StrandSet> noGroups = outOf(merge(*make("Merge"), a, plain));
    EXPECT_EQ((*noGroups->strandChannel("clumpId"))[58], -1.0f);
}

TEST(MergeNode, InstancesKeepTheirOwnMaterials) {
    auto instancesA = std::make_shared<InstanceSet>();
    instancesA->prototypes = {"leaf"};
    instancesA->materials = {"green"};
    InstanceSet::Instance shared;
    shared.strand = 100;
    shared.id = 1;
    shared.material = 0;
    instancesA->instances = {shared};
    auto instancesB = std::make_shared<InstanceSet>();
    instancesB->prototypes = {"leaf", "thorn"};
    instancesB->materials = {"red", "green"};
    InstanceSet::Instance own;
    own.strand = 101;
    own.id = 2;
    own.prototype = 1;
    own.material = 0;  // "red" in b's list
    instancesB->instances = {shared, own};
    auto aSet = rising(2, 3, 100);
    aSet->setInstances(instancesA);
    auto bSet = rising(2, 3, 100);  // the same ids: b's move to new ones
    bSet->setInstances(instancesB);
    const std::shared_ptr<const StrandSet> out =
        outOf(merge(*make("Merge"), std::shared_ptr<const StrandSet>(aSet), std::shared_ptr<const StrandSet>(bSet)));
    const InstanceSet& merged = *out->instances();
    ASSERT_EQ(merged.instances.size(), 2u);  // the shared leading one appears once
    const InstanceSet::Instance& moved = merged.instances[1];
    EXPECT_EQ(merged.prototypes[moved.prototype], "thorn");
    ASSERT_GE(moved.material, 0);
    EXPECT_EQ(merged.materials[static_cast<std::size_t>(moved.material)], "red");
    EXPECT_EQ(moved.strand, out->ids()[3]);
    EXPECT_EQ(moved.strand, nextId(101));
}

TEST(MergeNode, SeamMeetsHalfway) {
    // a and b: one strand each, roots coincident, different shapes.
    auto aSet = std::make_shared<StrandSet>();
    aSet->addStrand(1, {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f), Vec3f(0.0f, 0.0f, 2.0f)});
    aSet->addStrand(2, {Vec3f(5.0f, 0.0f, 0.0f), Vec3f(5.0f, 0.0f, 1.0f), Vec3f(5.0f, 0.0f, 2.0f)});
    auto bSet = std::make_shared<StrandSet>();
    bSet->addStrand(3, {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(1.0f, 0.0f, 0.0f), Vec3f(2.0f, 0.0f, 0.0f)});
    const std::shared_ptr<const StrandSet> a = aSet;
    const std::shared_ptr<const StrandSet> b = bSet;
    std::unique_ptr<Operator> op = make("Merge");
    op->params().set("blend", ParamValue{1.0});
    const std::shared_ptr<const StrandSet> out = outOf(merge(*op, a, b));
    const Vec3f* p = out->strandPoints(0);
    EXPECT_EQ(p[0], Vec3f(0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(p[2].x, 1.0f);  // halfway toward b's tip
    EXPECT_FLOAT_EQ(p[2].z, 1.0f);
    EXPECT_TRUE(sameStrandPositions(*out, 1, *a, 1));  // far from b: untouched
    const Vec3f* q = out->strandPoints(2);
    EXPECT_FLOAT_EQ(q[2].x, 1.0f);
    EXPECT_FLOAT_EQ(q[2].z, 1.0f);
    op->params().set("strength", ParamValue{0.0});
    const std::shared_ptr<const StrandSet> none = outOf(merge(*op, a, b));
    EXPECT_TRUE(sameStrandPositions(*none, 0, *a, 0));
}

TEST(MergeNode, IncrementalRewritesOnlyTheChanged) {
    const std::shared_ptr<const StrandSet> a = clumped(100, 100, 57.0f);
    const std::shared_ptr<const StrandSet> b = clumped(20, 5000, 9.0f);
    std::unique_ptr<Operator> op = make("Merge");
    const std::shared_ptr<const StrandSet> prev = outOf(merge(*op, a, b));
    auto edited = std::make_shared<StrandSet>(*b);
    edited->mutablePositions()[edited->strandBegin(3) + 2].x += 1.0f;
    const std::shared_ptr<const StrandSet> b2 = edited;
    const std::shared_ptr<const StrandSet> full = outOf(merge(*make("Merge"), a, b2));

    const std::vector<Vec3f> held = prev->positions();
    IncrementalInputs inc = records(prev, listing({}), listing({3}));
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{103});
    const std::shared_ptr<const StrandSet> got = outOf(out);
    EXPECT_TRUE(samePositions(*got, *full));
    EXPECT_EQ(*got->strandChannel("clumpId"), *full->strandChannel("clumpId"));
    EXPECT_EQ(got->ids(), prev->ids());
    EXPECT_EQ(prev->positions(), held);  // the test still holds prev: copied

    inc = records(got, listing({}), listing({}));
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
    EXPECT_EQ(outOf(out), got);
    EXPECT_TRUE(changes.nothingChanged());

    // A changed clump number of a would move b's shift: declined.
    auto regrouped = std::make_shared<StrandSet>(*a);
    (*regrouped->mutableStrandChannel("clumpId"))[5] = 3.0f;
    inc = records(got, listing({5}), listing({}));
    EXPECT_FALSE(op->evaluateIncremental(
        EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(regrouped)}, NodeValue{b2}}, &inc, out, changes));
    // The seam is only evaluated in full.
    op->params().set("blend", ParamValue{0.5});
    inc = records(got, listing({}), listing({3}));
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b2}}, &inc, out, changes));
}

TEST(MergeNode, AllChangedSideRunsOnlyWhenFewChange) {
    struct Case {
        std::size_t aCount;
        std::size_t bCount;
        bool runs;
    };
    for (const Case c : {Case{1000, 500, false}, Case{200, 1000, true}}) {
        SCOPED_TRACE(c.aCount);
        const std::shared_ptr<const StrandSet> a = rising(c.aCount, 3, 1);
        const std::shared_ptr<const StrandSet> b = rising(c.bCount, 3, 100000);
        std::unique_ptr<Operator> op = make("Merge");
        const std::shared_ptr<const StrandSet> prev = outOf(merge(*op, a, b));
        std::vector<uint32_t> ten;
        for (uint32_t k = 0; k < 10; ++k) ten.push_back(k * 7);
        IncrementalInputs inc = records(prev, allChanged(), listing(ten));
        NodeValue out;
        StrandChanges changes;
        EXPECT_EQ(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b}}, &inc, out, changes), c.runs);
        if (c.runs) {
            ASSERT_EQ(changes.strands.size(), c.aCount + 10);
            EXPECT_EQ(changes.strands.back(), static_cast<uint32_t>(c.aCount + 63));
            EXPECT_TRUE(samePositions(*outOf(out), *prev));
        }
    }
}

TEST(MergeNode, ValuesOnlyChangesUpdateInPlace) {
    auto aSet = clumped(6, 100, 2.0f);
    aSet->addStrandChannel("melanin", 0.3f);
    const std::shared_ptr<const StrandSet> a = aSet;
    auto bSet = clumped(4, 900, 2.0f);
    bSet->addStrandChannel("melanin", 0.3f);
    const std::shared_ptr<const StrandSet> b = bSet;
    std::unique_ptr<Operator> op = make("Merge");
    const std::shared_ptr<const StrandSet> prev = outOf(merge(*op, a, b));
    auto recoloured = std::make_shared<StrandSet>(*a);
    (*recoloured->mutableStrandChannel("melanin"))[2] = 0.9f;
    auto valuesOnly = std::make_shared<StrandChanges>();
    valuesOnly->all = true;
    valuesOnly->pointsKept = true;
    IncrementalInputs inc = records(prev, valuesOnly, listing({}));
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(
        EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(recoloured)}, NodeValue{b}}, &inc, out, changes));
    EXPECT_TRUE(changes.all);
    const std::shared_ptr<const StrandSet> got = outOf(out);
    EXPECT_EQ((*got->strandChannel("melanin"))[2], 0.9f);
    EXPECT_EQ((*got->strandChannel("melanin"))[3], 0.3f);
    EXPECT_EQ(got->positions().data(), prev->positions().data());
    // b gained a channel prev lacks: both paths decline.
    auto grown = std::make_shared<StrandSet>(*b);
    grown->addStrandChannel("extra", 1.0f);
    inc = records(prev, listing({}), valuesOnly);
    EXPECT_FALSE(op->evaluateIncremental(
        EvalContext{}, {NodeValue{a}, NodeValue{std::shared_ptr<const StrandSet>(grown)}}, &inc, out, changes));
}

}  // namespace
}  // namespace quorvane
