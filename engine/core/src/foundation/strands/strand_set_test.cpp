/*
 * Checks strand sets through their public methods: building, resizing, sharing, merging, filtering
 * and overwriting in bulk. Many cases start from one small set whose strands all differ in length,
 * so a wrong offset shows up as a wrong value. Whether arrays are shared is read from their
 * addresses: the same address means one array, another means a detached or replaced one. The cases
 * for large arrays pick sizes that take the pooled or block-wise paths, and those that look for
 * stale pooled contents empty the pools before and after.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using ::testing::ElementsAre;

// Strand i has i + 1 points along x at height i, id 100 + i, root face i.
StrandSet makeSet(std::size_t strands) {
    StrandSet set;
    for (std::size_t i = 0; i < strands; ++i) {
        std::vector<Vec3f> points;
        // The bound is inclusive, so no strand is empty: three strands have 1, 2 and 3 points, 6
        // in all, with offsets 0, 1, 3, 6.
        for (std::size_t p = 0; p <= i; ++p) points.emplace_back(float(p), float(i), 0.0f);
        // Empty widths make each width 1.
        set.addStrand(100 + i, points, {}, StrandRoot{int32_t(i), 0.25f, 0.5f});
    }
    return set;
}

TEST(StrandSet, DefaultIsEmptyAndValid) {
    const StrandSet set;
    EXPECT_EQ(set.strandCount(), 0u);
    EXPECT_EQ(set.pointCount(), 0u);
    EXPECT_THAT(set.offsets(), ElementsAre(0u));
    EXPECT_EQ(set.maxPointCount(), 0u);
    // There is no first strand whose length could be read, so 0 is the answer for an empty set.
    EXPECT_EQ(set.uniformPointCount(), 0u);
    EXPECT_TRUE(set.validate());
    EXPECT_EQ(set.instances(), nullptr);
}

TEST(StrandSet, AddStrandAppendsPointsAndDefaultWidths) {
    StrandSet set;
    EXPECT_EQ(set.addStrand(7, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}), 0u);
    EXPECT_EQ(set.addStrand(8, {Vec3f(1, 0, 0), Vec3f(1, 1, 0)}, {0.5f, 0.25f}, StrandRoot{3, 0.1f, 0.2f}), 1u);
    EXPECT_THAT(set.ids(), ElementsAre(7u, 8u));
    EXPECT_THAT(set.offsets(), ElementsAre(0u, 3u, 5u));
    EXPECT_THAT(set.widths(), ElementsAre(1.0f, 1.0f, 1.0f, 0.5f, 0.25f));
    // Strand 0 was added without a root and so has the default face, -1.
    EXPECT_EQ(set.roots()[0].face, -1);
    EXPECT_EQ(set.roots()[1], (StrandRoot{3, 0.1f, 0.2f}));
    EXPECT_EQ(set.strandPointCount(1), 2u);
    EXPECT_EQ(set.strandBegin(1), 3u);
    EXPECT_EQ(set.strandPoints(1)[1], Vec3f(1, 1, 0));
    // A strand without points repeats the previous offset.
    EXPECT_EQ(set.addStrand(9, {}), 2u);
    EXPECT_THAT(set.offsets(), ElementsAre(0u, 3u, 5u, 5u));
    EXPECT_TRUE(set.validate());
}

TEST(StrandSet, AddStrandRejectsMismatchedWidthsAndChangesNothing) {
    StrandSet set = makeSet(2);
    // The hash covers ids, offsets, roots, points and widths, so it would also show a strand that
    // was added only in part.
    const uint64_t before = set.contentHash();
    try {
        set.addStrand(1, {Vec3f(), Vec3f(), Vec3f()}, {1.0f, 2.0f});
        FAIL() << "expected an invalid-argument error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "StrandSet::addStrand: widths must be empty or match points");
    }
    EXPECT_EQ(set.strandCount(), 2u);
    EXPECT_EQ(set.contentHash(), before);
}

TEST(StrandSet, AddStrandAcceptsItsOwnArraysAsInput) {
    StrandSet set;
    set.addStrand(1, {Vec3f(1, 2, 3), Vec3f(4, 5, 6)}, {0.5f, 0.75f});
    // Passes the very arrays that the call grows. Without a copy the insert could read from
    // storage that the growth has just released.
    set.addStrand(2, set.positions(), set.widths());
    EXPECT_THAT(set.positions(), ElementsAre(Vec3f(1, 2, 3), Vec3f(4, 5, 6), Vec3f(1, 2, 3), Vec3f(4, 5, 6)));
    EXPECT_THAT(set.widths(), ElementsAre(0.5f, 0.75f, 0.5f, 0.75f));
}

TEST(StrandSet, AddStrandExtendsChannels) {
    StrandSet set = makeSet(1);
    set.addStrandChannel("a", 0.5f);
    set.addPointChannel("b", 2.0f);
    // The set had one strand with one point. Two more points bring the strand channel to 2 values
    // and the point channel to 3.
    set.addStrand(5, {Vec3f(), Vec3f()});
    EXPECT_THAT(*set.strandChannel("a"), ElementsAre(0.5f, 0.5f));
    EXPECT_THAT(*set.pointChannel("b"), ElementsAre(2.0f, 2.0f, 2.0f));
    EXPECT_TRUE(set.validate());
}

TEST(StrandSet, ResizeResetsEveryElement) {
    StrandSet set = makeSet(4);
    set.addStrandChannel("s", 4.0f);
    set.addPointChannel("p", -1.0f);
    // Fewer strands than before, one of them without points, so both shrinking and an empty strand
    // are covered.
    set.resize({3, 0, 2});
    EXPECT_THAT(set.offsets(), ElementsAre(0u, 3u, 3u, 5u));
    EXPECT_THAT(set.ids(), ElementsAre(0u, 0u, 0u));
    for (const StrandRoot& r : set.roots()) EXPECT_EQ(r, StrandRoot());
    for (const Vec3f& p : set.positions()) EXPECT_EQ(p, Vec3f());
    EXPECT_THAT(set.widths(), ElementsAre(1.0f, 1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_THAT(*set.strandChannel("s"), ElementsAre(4.0f, 4.0f, 4.0f));
    EXPECT_EQ(set.pointChannel("p")->size(), 5u);
    // The lengths differ, so there is no uniform count and the answer is 0; the longest strand
    // still counts 3.
    EXPECT_EQ(set.uniformPointCount(), 0u);
    EXPECT_EQ(set.maxPointCount(), 3u);
    EXPECT_TRUE(set.validate());

    // Runs on a set that already has strands and channels; validate() then shows that the channels
    // followed to 4 strands and 20 points.
    set.resizeUniform(4, 5, 0);
    EXPECT_THAT(set.offsets(), ElementsAre(0u, 5u, 10u, 15u, 20u));
    EXPECT_EQ(set.uniformPointCount(), 5u);
    EXPECT_EQ(set.pointCount(), 20u);
    EXPECT_TRUE(set.validate());
}

TEST(StrandSet, ResizePastWhatASetHoldsLeavesItAsItWas) {
    StrandSet set = makeSet(3);
    set.addPointChannel("p", -1.0f);
    // Each call below has to throw before the set changes, so one hash taken here serves for all
    // of them.
    const uint64_t before = set.contentHash();
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    // With a 64-bit size_t this asks for 2 times 2^63 points, a product of 0 that would pass a
    // plain comparison.
    EXPECT_THROW(set.resizeUniform(2, most / 2 + 1), std::length_error);  // the product wraps
    // Strands without points cannot break the point limit, so the strand limit has to refuse this
    // one.
    EXPECT_THROW(set.resizeUniform(most, 0), std::length_error);
    // Added up without a check, these counts come to 2^64, which wraps to 0.
    EXPECT_THROW(set.resize({most / 2, most / 2, 2}), std::length_error);  // the sum wraps
    // Nothing wraps here: 2^62 fits in size_t but is more points than a vector can hold.
    EXPECT_THROW(set.resize({std::size_t(1) << 62}), std::length_error);
    EXPECT_EQ(set.contentHash(), before);
    EXPECT_TRUE(set.validate());
}

TEST(StrandSet, ResizeUniformOffsetsAcrossFillBlocks) {
    StrandSet set;
    // Only offsets are read, so the position and width fills are skipped. The 200001 offsets take
    // four blocks of up to 65536, the last holding 3393, so block edges and a short tail are both
    // covered.
    set.resizeUniform(200000, 3, StrandSet::SkipPositionFill | StrandSet::SkipWidthFill);
    const std::vector<uint64_t>& offsets = set.offsets();
    ASSERT_EQ(offsets.size(), 200001u);
    // ASSERT ends the case at the first wrong offset instead of reporting each one after it.
    for (std::size_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], 3 * i) << i;
    EXPECT_TRUE(set.validate());
}

TEST(StrandSet, UniformPointCountFindsOneUnevenStrandAnywhere) {
    // One strand of another length at the first strand, on both sides of a
    // block edge of the scan and at the last strand; a set of one length.
    const std::size_t n = 200000;
    // Strands 65535 and 65536 lie on either side of the first block edge. With strand 0 the odd
    // length is itself the reference, and all the others differ from it.
    for (std::size_t odd : {std::size_t(0), std::size_t(65535), std::size_t(65536), n - 1}) {
        std::vector<std::size_t> counts(n, 3);
        counts[odd] = 4;
        StrandSet set;
        set.resize(counts, StrandSet::SkipPositionFill | StrandSet::SkipWidthFill);
        EXPECT_EQ(set.uniformPointCount(), 0u) << odd;
    }
    StrandSet even;
    // The counterpart: without an odd strand the shared length comes back, so the zeros above are
    // not just what any large set gives.
    even.resizeUniform(n, 3, StrandSet::SkipPositionFill | StrandSet::SkipWidthFill);
    EXPECT_EQ(even.uniformPointCount(), 3u);
}

TEST(StrandSet, ResizeClearsPooledArrays) {
    // Empty pools make the first resize start from new arrays. They are released again at the end
    // so that the large buffers do not reach later cases.
    detail::ArrayPool<uint64_t>::instance().release();
    detail::ArrayPool<Vec3f>::instance().release();
    const std::size_t n = 600000;  // 4.8 MB of ids: large enough to be pooled
    StrandSet set;
    set.resizeUniform(n, 1, 0);
    // Neither 7 nor the points of ones below is a reset value, so an array that comes back
    // uncleared would be noticed.
    for (uint64_t& id : set.mutableIds()) id = 7;
    for (Vec3f& p : set.mutablePositions()) p = Vec3f(1, 1, 1);
    set.resizeUniform(n, 1, 0);  // the written arrays go to the pools
    set.resizeUniform(n, 1, 0);  // and come back here, to be cleared
    // Looks at a sample to keep the case quick. The odd step makes the samples fall at different
    // places within the blocks.
    for (std::size_t i = 0; i < n; i += 997) {
        ASSERT_EQ(set.ids()[i], 0u);
        ASSERT_EQ(set.positions()[i], Vec3f());
    }
    detail::ArrayPool<uint64_t>::instance().release();
    detail::ArrayPool<Vec3f>::instance().release();
}

// Past 4 MB the arrays are made on every core: new ones hold the reset
// values, pooled ones are cleared, and the written ones go back as before.
TEST(StrandSet, ResizeResetsLargeNewAndPooledArrays) {
    detail::ArrayPool<float>::instance().release();
    detail::ArrayPool<Vec3f>::instance().release();
    const std::size_t strands = 300000, points = 16;  // 57.6 MB of positions, 19.2 MB of widths
    StrandSet set;
    // It takes three rounds: a resize makes its new arrays while the set still holds the old ones.
    // Round 1 therefore lets go of round 0's written arrays only at its end, and round 2 is the
    // first that can get them back.
    for (int round = 0; round < 3; ++round) {
        set.resizeUniform(strands, points, 0);
        ASSERT_EQ(set.pointCount(), strands * points);
        for (std::size_t i = 0; i < set.pointCount(); i += 4099) {
            ASSERT_EQ(set.positions()[i], Vec3f()) << round;
            ASSERT_EQ(set.widths()[i], 1.0f) << round;
        }
        // The last sample is element 4799929 of 4800000, so the end of the array, where the last
        // block is cut short, is read separately.
        ASSERT_EQ(set.widths().back(), 1.0f);
        // Both arrays are left with values other than the reset ones, for a later round to find if
        // clearing failed.
        for (Vec3f& p : set.mutablePositions()) p = Vec3f(3, 3, 3);
        for (float& w : set.mutableWidths()) w = 0.5f;
    }
    detail::ArrayPool<float>::instance().release();
    detail::ArrayPool<Vec3f>::instance().release();
}

TEST(StrandSet, CopySharesArraysUntilWritten) {
    StrandSet original = makeSet(3);
    original.addStrandChannel("c", 1.0f);
    StrandSet copy(original);
    // The same address: copying the set has not copied the points.
    EXPECT_EQ(&copy.positions(), &original.positions());

    // Asks for a writable pointer to positions only, so that is the one array allowed to detach;
    // the comparisons further down expect all the others to be shared still.
    Vec3f* points = copy.mutableStrandPoints(1);
    points[0] = Vec3f(42, 42, 42);
    EXPECT_EQ(original.strandPoints(1)[0], Vec3f(0, 1, 0));
    EXPECT_EQ(copy.strandPoints(1)[0], Vec3f(42, 42, 42));
    EXPECT_NE(&copy.positions(), &original.positions());
    EXPECT_EQ(&copy.ids(), &original.ids());
    EXPECT_EQ(&copy.roots(), &original.roots());
    EXPECT_EQ(&copy.widths(), &original.widths());
    EXPECT_EQ(&copy.offsets(), &original.offsets());
    // These are pointers to the channel's array, so equality means the same array and not just
    // equal values.
    EXPECT_EQ(copy.strandChannel("c"), original.strandChannel("c"));
}

TEST(StrandSet, ParallelWritesThroughOneCopyDetachOnce) {
    const StrandSet original = makeSet(600);
    StrandSet copy = original;
    // Many threads ask for writable access while the arrays are still shared. The array must be
    // detached once: a second detach would move it again, and points written through an earlier
    // pointer would be lost.
    parallelRange(
        0, copy.strandCount(),
        [&copy](std::size_t i) {
            Vec3f* p = copy.mutableStrandPoints(i);
            for (std::size_t k = 0; k < copy.strandPointCount(i); ++k) p[k].z = 1.0f;
            // Each strand has at least one point, so this place exists, and no two strands write
            // the same one.
            copy.mutableWidths()[copy.strandBegin(i)] = 3.0f;
        },
        8);
    for (std::size_t i = 0; i < copy.strandCount(); ++i) {
        ASSERT_EQ(copy.strandPoints(i)[0].z, 1.0f);
        // The original has to keep its values, which shows that no thread wrote before the detach.
        ASSERT_EQ(original.strandPoints(i)[0].z, 0.0f);
        ASSERT_EQ(copy.widths()[copy.strandBegin(i)], 3.0f);
        ASSERT_EQ(original.widths()[original.strandBegin(i)], 1.0f);
    }
}

TEST(StrandSet, AssignmentAndMoves) {
    StrandSet source = makeSet(3);
    source.addPointChannel("p", 1.0f);
    source.setInstances(std::make_shared<InstanceSet>());
    source.addCardLayer(std::make_shared<CardMesh>());
    // Computes the extent now, so that the moves below have a cached one to carry along.
    source.extent();

    StrandSet assigned = makeSet(1);
    assigned = source;
    EXPECT_EQ(&assigned.positions(), &source.positions());
    EXPECT_EQ(assigned.pointChannel("p"), source.pointChannel("p"));
    EXPECT_EQ(assigned.instances(), source.instances());
    EXPECT_EQ(assigned.cardLayers(), source.cardLayers());
    // Self-assignment returns early, so the three strands must still be there.
    assigned = *&assigned;
    EXPECT_EQ(assigned.strandCount(), 3u);

    const uint64_t hash = source.contentHash();
    // Noted before the move: finding the same address afterwards shows that the array was handed
    // over and not copied.
    const std::vector<Vec3f>* buffer = &source.positions();
    StrandSet moved(std::move(source));
    EXPECT_EQ(&moved.positions(), buffer);
    EXPECT_EQ(moved.contentHash(), hash);
    // The longest strand has three points one apart, so its length is 2.
    EXPECT_EQ(moved.extent().maxLength, 2.0f);
    // The moved-from set is a valid empty set.
    EXPECT_EQ(source.strandCount(), 0u);
    EXPECT_THAT(source.offsets(), ElementsAre(0u));
    EXPECT_TRUE(source.pointChannelNames().empty());
    EXPECT_EQ(source.instances(), nullptr);
    EXPECT_TRUE(source.cardLayers().empty());
    EXPECT_TRUE(source.validate());
    // Must be worked out for the empty set; a leftover cache would still say 2.
    EXPECT_EQ(source.extent().maxLength, 0.0f);

    StrandSet target = makeSet(5);
    // The target already has five strands, which the move has to replace completely.
    target = std::move(moved);
    EXPECT_EQ(target.contentHash(), hash);
    EXPECT_EQ(moved.strandCount(), 0u);
    EXPECT_TRUE(moved.validate());
}

TEST(StrandSet, SubsetCopiesSelectedStrandsInOrder) {
    StrandSet set = makeSet(3);
    set.addStrandChannel("s", 0.0f);
    set.addPointChannel("p", 9.0f);
    (*set.mutableStrandChannel("s")) = {10.0f, 11.0f, 12.0f};
    std::vector<float>& p = *set.mutablePointChannel("p");
    // Each point's value is its index in the source, so the values in the subset tell which points
    // were copied.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = float(i);
    // Point 3 is the first of strand 2. That strand is chosen twice, so 0.5 must appear at places
    // 0 and 4 of the result.
    set.mutableWidths()[3] = 0.5f;
    auto instances = std::make_shared<InstanceSet>();
    set.setInstances(instances);
    set.addFeatherLayer(std::make_shared<FeatherLayer>());

    // Out of order and with a repeat: lengths 3, 1, 3 give the offsets 0, 3, 4, 7.
    const StrandSet sub = set.subset({2, 0, 2});
    EXPECT_THAT(sub.ids(), ElementsAre(102u, 100u, 102u));
    EXPECT_THAT(sub.offsets(), ElementsAre(0u, 3u, 4u, 7u));
    EXPECT_EQ(sub.roots()[1].face, 0);
    EXPECT_EQ(sub.strandPoints(0)[2], Vec3f(2, 2, 0));
    EXPECT_EQ(sub.strandPoints(1)[0], Vec3f(0, 0, 0));
    EXPECT_THAT(sub.widths(), ElementsAre(0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 1.0f));
    EXPECT_THAT(*sub.strandChannel("s"), ElementsAre(12.0f, 10.0f, 12.0f));
    EXPECT_THAT(*sub.pointChannel("p"), ElementsAre(3.0f, 4.0f, 5.0f, 0.0f, 3.0f, 4.0f, 5.0f));
    // The default goes along with the values, although none of the values is 9.
    EXPECT_EQ(sub.pointChannelDefault("p"), 9.0f);
    // Instances and layers are the same objects as in the source.
    EXPECT_EQ(sub.instances(), instances);
    EXPECT_EQ(sub.featherLayers(), set.featherLayers());
    EXPECT_TRUE(sub.validate());

    // Choosing nothing must still leave the single 0 offset, or validate() would fail.
    const StrandSet none = set.subset({});
    EXPECT_EQ(none.strandCount(), 0u);
    EXPECT_TRUE(none.validate());
}

TEST(StrandSet, SubsetOfManyStrandsMatchesSerialCopy) {
    StrandSet set = makeSet(20);
    // Replaces the twenty strands made above with 5000 equal ones, so nothing of their uneven
    // offsets may remain.
    set.resizeUniform(5000, 4, 0);
    std::vector<uint64_t>& ids = set.mutableIds();
    std::vector<Vec3f>& positions = set.mutablePositions();
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = Vec3f(float(i), 0, 0);
    std::vector<std::size_t> indices;
    // Every third strand from the back, 4999 down to 1: 1667 strands, more than one grain of 256,
    // and in falling order, so source and target places differ.
    for (std::size_t i = 0; i < 5000; i += 3) indices.push_back(4999 - i);
    const StrandSet sub = set.subset(indices);
    ASSERT_EQ(sub.strandCount(), indices.size());
    for (std::size_t j = 0; j < indices.size(); ++j) {
        ASSERT_EQ(sub.ids()[j], indices[j]);
        // A point's x is its index in the source. The last point of strand 4999 is 4999 * 4 + 3 =
        // 19999.
        ASSERT_EQ(sub.strandPoints(j)[3].x, float(indices[j] * 4 + 3));
    }
}

TEST(StrandSet, WithDensityKeepsByIdAlone) {
    StrandSet set;
    for (uint64_t id = 0; id < 4; ++id) set.addStrand(id, {Vec3f(float(id), 0, 0)});
    // The outcome hangs on the ids themselves: other ids would give other survivors at the same
    // density.
    EXPECT_THAT(set.withDensity(0.5f).ids(), ElementsAre(3u));
    EXPECT_THAT(set.withDensity(0.6f).ids(), ElementsAre(1u, 2u, 3u));
    // The two ends of the range: density 1 keeps all four strands and density 0 keeps none.
    EXPECT_EQ(set.withDensity(1.0f).strandCount(), 4u);
    EXPECT_EQ(set.withDensity(0.0f).strandCount(), 0u);

    StrandSet many;
    many.resizeUniform(3000, 2, 0);
    std::vector<uint64_t>& ids = many.mutableIds();
    // The resize left every id 0, and equal ids are all kept or all dropped together, so each
    // strand gets an id of its own.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i * 7919;
    const StrandSet low = many.withDensity(0.3f);
    const StrandSet high = many.withDensity(0.6f);
    const std::set<uint64_t> kept(high.ids().begin(), high.ids().end());
    // Raising the density may only add strands: whatever stays at 0.3 must also stay at 0.6.
    for (uint64_t id : low.ids()) EXPECT_EQ(kept.count(id), 1u) << id;
    EXPECT_LT(low.strandCount(), high.strandCount());
    // The ids rise with the strand index, so sorted ids show that filtering kept the order.
    EXPECT_TRUE(std::is_sorted(high.ids().begin(), high.ids().end()));
}

TEST(StrandSet, ClearKeepsChannelsButDropsEverythingElse) {
    StrandSet set = makeSet(3);
    set.addStrandChannel("s", 2.0f);
    set.addPointChannel("p", 3.0f);
    set.setInstances(std::make_shared<InstanceSet>());
    set.addCardLayer(std::make_shared<CardMesh>());
    set.addFeatherLayer(std::make_shared<FeatherLayer>());
    set.clear();
    EXPECT_EQ(set.strandCount(), 0u);
    EXPECT_THAT(set.offsets(), ElementsAre(0u));
    EXPECT_THAT(set.strandChannelNames(), ElementsAre("s"));
    EXPECT_THAT(set.pointChannelNames(), ElementsAre("p"));
    // The channel is still there with no values in it, which matches a set of no strands.
    EXPECT_TRUE(set.strandChannel("s")->empty());
    EXPECT_EQ(set.pointChannelDefault("p"), 3.0f);
    EXPECT_EQ(set.instances(), nullptr);
    EXPECT_TRUE(set.cardLayers().empty());
    EXPECT_TRUE(set.featherLayers().empty());
    EXPECT_TRUE(set.validate());
}

TEST(StrandSet, AppendConcatenatesStrands) {
    StrandSet set = makeSet(2);
    auto instances = std::make_shared<InstanceSet>();
    set.setInstances(instances);
    StrandSet other = makeSet(3);
    other.setInstances(std::make_shared<InstanceSet>());
    other.addCardLayer(std::make_shared<CardMesh>());
    set.append(other);
    // Ids 100 and 101 occur twice, as merging does not renumber strands.
    EXPECT_THAT(set.ids(), ElementsAre(100u, 101u, 100u, 101u, 102u));
    // The first set holds 3 points, so the other's ends 1, 3 and 6 become 4, 6 and 9.
    EXPECT_THAT(set.offsets(), ElementsAre(0u, 1u, 3u, 4u, 6u, 9u));
    EXPECT_EQ(set.strandPoints(4)[2], Vec3f(2, 2, 0));
    EXPECT_EQ(set.roots()[4].face, 2);
    EXPECT_EQ(set.instances(), instances);  // this set's attachments are kept
    // The card layer belonged to the appended set and must not come along.
    EXPECT_TRUE(set.cardLayers().empty());
    EXPECT_TRUE(set.validate());

    // Appending a set to itself doubles it.
    StrandSet self = makeSet(3);
    self.addPointChannel("p", 1.0f);
    // Source and target are one object here, so append() reads from a snapshot of it. The six
    // points, and with them the channel values, become twelve.
    self.append(self);
    EXPECT_THAT(self.ids(), ElementsAre(100u, 101u, 102u, 100u, 101u, 102u));
    EXPECT_EQ(self.strandPoints(5)[2], Vec3f(2, 2, 0));
    EXPECT_EQ(self.pointChannel("p")->size(), 12u);
    EXPECT_TRUE(self.validate());

    // Appending a copy of itself leaves the copy as it was.
    StrandSet twice = makeSet(2);
    // Another object, but with the same arrays until `twice` grows; append() then has to detach
    // instead of extending what `alias` reads.
    const StrandSet alias = twice;
    twice.append(alias);
    EXPECT_EQ(twice.strandCount(), 4u);
    EXPECT_EQ(alias.strandCount(), 2u);
    EXPECT_TRUE(twice.validate());
}

TEST(StrandSet, ReserveKeepsContents) {
    StrandSet set = makeSet(2);
    // Shares its arrays with the set, so its hash also stands for the contents before the call.
    const StrandSet copy = set;
    set.reserve(100, 1000);
    EXPECT_GE(set.positions().capacity(), 1000u);
    // One entry more than the 100 strands asked for.
    EXPECT_GE(set.offsets().capacity(), 101u);
    EXPECT_EQ(set.contentHash(), copy.contentHash());
}

TEST(StrandSet, TakePositionsMovesOnlyUnsharedBuffers) {
    StrandSet target = makeSet(3);
    StrandSet temporary = makeSet(3);
    // The write marks this point, so the target can be seen to hold this buffer's contents and not
    // its own equal ones.
    temporary.mutableStrandPoints(0)[0] = Vec3f(5, 5, 5);
    const std::vector<Vec3f>* buffer = &temporary.positions();
    target.takePositionsFrom(temporary);
    EXPECT_EQ(&target.positions(), buffer);
    EXPECT_EQ(target.strandPoints(0)[0], Vec3f(5, 5, 5));
    // Only the points are gone. The ids and offsets of `temporary` stay, so it does not pass
    // validate() until it has its six points again.
    EXPECT_EQ(temporary.pointCount(), 0u);

    StrandSet shared = makeSet(3);
    // Holds a share of the same buffer, which therefore cannot be moved out: the target gets a
    // copy, and `shared` keeps its points.
    const StrandSet third = shared;
    target.takePositionsFrom(shared);
    EXPECT_EQ(shared.pointCount(), 6u);
    EXPECT_NE(&target.positions(), &shared.positions());
    EXPECT_EQ(target.positions(), shared.positions());

    StrandSet widthSource = makeSet(3);
    widthSource.mutableWidths()[0] = 0.125f;
    target.takeWidthsFrom(widthSource);
    EXPECT_EQ(target.widths()[0], 0.125f);
    // Nobody else held these widths, so the source is left without them.
    EXPECT_TRUE(widthSource.widths().empty());
}

// A large shared array is replaced by one of the same length (its pages
// touched on every core), never copied; the other holder keeps its points.
TEST(StrandSet, PositionsForOverwriteReplacesALargeSharedArray) {
    StrandSet source;
    source.resizeUniform(100000, 16);  // 19.2 MB of positions
    for (std::size_t i = 0; i < source.pointCount(); ++i) source.mutablePositions()[i] = Vec3f(float(i), 1.0f, 2.0f);
    // Makes the large array a shared one, which is the condition for replacing it below.
    StrandSet copy = source;
    std::vector<Vec3f>& out = copy.positionsForOverwrite();
    ASSERT_EQ(out.size(), source.pointCount());
    EXPECT_NE(out.data(), source.positions().data());
    // A replaced array does not bring the old points along, so all of it is written before any of
    // it is read.
    std::fill(out.begin(), out.end(), Vec3f(7.0f, 7.0f, 7.0f));
    // Each x was set to the point's index, so a stray write into the source would show here.
    EXPECT_EQ(source.positions()[12345], Vec3f(12345.0f, 1.0f, 2.0f));
    // The very last point, index 99999 * 16 + 15 = 1599999.
    EXPECT_EQ(copy.strandPoints(99999)[15], Vec3f(7.0f, 7.0f, 7.0f));
    // Alone now: the same array again.
    EXPECT_EQ(copy.positionsForOverwrite().data(), out.data());
}

// Widths likewise, and a set without widths (or with too few) gets one a
// point; small arrays keep the usual copy on write.
TEST(StrandSet, WidthsForOverwriteReplacesALargeSharedArray) {
    StrandSet source;
    source.resizeUniform(100000, 16);  // 6.4 MB of widths
    for (std::size_t i = 0; i < source.pointCount(); ++i) source.mutableWidths()[i] = float(i);
    StrandSet copy = source;
    std::vector<float>& out = copy.widthsForOverwrite();
    ASSERT_EQ(out.size(), source.pointCount());
    EXPECT_NE(out.data(), source.widths().data());
    std::fill(out.begin(), out.end(), 0.5f);
    EXPECT_EQ(source.widths()[12345], 12345.0f);
    // Index 1599999 is the last of the 100000 * 16 widths.
    EXPECT_EQ(copy.widths()[1599999], 0.5f);
    EXPECT_EQ(copy.widthsForOverwrite().data(), out.data());

    StrandSet bare;
    bare.resizeUniform(100000, 16);
    // Takes the widths away but leaves the points, so the array has the wrong length for the next
    // call.
    bare.mutableWidths().clear();
    EXPECT_EQ(bare.widthsForOverwrite().size(), bare.pointCount());
    StrandSet small = makeSet(3);
    StrandSet smallCopy = small;
    // Writes one of six widths through a set that still shares them; `small` must not see it.
    smallCopy.widthsForOverwrite()[0] = 2.0f;
    EXPECT_NE(small.widths()[0], 2.0f);
    EXPECT_EQ(smallCopy.widths().size(), small.pointCount());
}

TEST(StrandSet, CopyAndAssignPositions) {
    StrandSet source = makeSet(3);
    source.mutableStrandPoints(2)[2] = Vec3f(0, 0, 10);
    source.mutableWidths()[1] = 0.5f;
    StrandSet target = makeSet(3);
    // Gives the target an extent of its old points, which the copy below has to make invalid.
    target.extent();
    target.copyPositionsFrom(source);
    target.copyWidthsFrom(source);
    EXPECT_NE(&target.positions(), &source.positions());
    EXPECT_EQ(target.positions(), source.positions());
    EXPECT_EQ(target.widths()[1], 0.5f);
    EXPECT_EQ(target.extent().max.z, 10.0f);  // the old cached extent was dropped

    StrandSet shared = makeSet(3);
    // Computed before the assignment, so the source has a cached extent to pass on.
    const StrandSet::Extent sourceExtent = source.extent();
    shared.assignPositions(source);
    // assignPositions() shares the array, where copyPositionsFrom() above made one of its own.
    EXPECT_EQ(&shared.positions(), &source.positions());
    EXPECT_EQ(shared.extent().max.z, sourceExtent.max.z);
}

TEST(StrandSet, ForEachArrayVisitsNonEmptyArraysInOrder) {
    StrandSet set = makeSet(2);
    set.addStrandChannel("b", 0.0f);
    // Added after "b" but expected before it: channels are visited by name, not in the order they
    // were added.
    set.addStrandChannel("a", 0.0f);
    set.addPointChannel("p", 0.0f);
    set.addPointChannel("empty", 0.0f);
    // An empty array has no bytes to report, so this channel must be missing from the visits.
    set.mutablePointChannel("empty")->clear();
    std::vector<std::pair<const void*, std::size_t>> seen;
    set.forEachArray([&seen](const void* data, std::size_t bytes) { seen.emplace_back(data, bytes); });
    // Five arrays of the set itself, then two strand channels and the one point channel that has
    // values.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], std::make_pair(static_cast<const void*>(set.ids().data()), 2 * sizeof(uint64_t)));
    EXPECT_EQ(seen[1].second, 2 * sizeof(StrandRoot));
    // Two strands have three offsets; the set happens to have three points as well.
    EXPECT_EQ(seen[2].second, 3 * sizeof(uint64_t));
    EXPECT_EQ(seen[3], std::make_pair(static_cast<const void*>(set.positions().data()), 3 * sizeof(Vec3f)));
    EXPECT_EQ(seen[4].second, 3 * sizeof(float));
    EXPECT_EQ(seen[5].first, set.strandChannel("a")->data());
    EXPECT_EQ(seen[6].first, set.strandChannel("b")->data());
    EXPECT_EQ(seen[7].first, set.pointChannel("p")->data());

    // A copy reports the same buffers.
    const StrandSet copy = set;
    std::vector<std::pair<const void*, std::size_t>> copySeen;
    copy.forEachArray([&copySeen](const void* data, std::size_t bytes) { copySeen.emplace_back(data, bytes); });
    EXPECT_EQ(copySeen, seen);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(StrandSetStorage, SharesOutliveGrowthAfterDetach) {
    StrandSet set;
    set.addStrand(1, {{0, 0, 0}, {0, 1, 0}});
    set.addStrandChannel("a", 2.0f);
    // Holds a share of the array as it is now, independent of what the set does later.
    const auto positions = set.positionsStorage();
    const auto ids = set.idsStorage();
    const auto channel = set.strandChannelStorage("a");
    EXPECT_EQ(positions.get(), &set.positions());
    // Asking for an unknown channel gives null instead of creating one.
    EXPECT_EQ(set.strandChannelStorage("missing"), nullptr);

    // From here on the set has arrays of its own, so the hundred strands added next do not reach
    // the shares taken above.
    set.detachSharedArrays();
    for (int i = 0; i < 100; ++i) set.addStrand(2, {{1, 1, 1}});
    // Still the first strand's two points, while the set itself has gone on to 101 strands.
    EXPECT_EQ(positions->size(), 2u);
    EXPECT_EQ((*positions)[1].y, 1.0f);
    EXPECT_EQ(*ids, (std::vector<uint64_t>{1}));
    EXPECT_EQ(*channel, (std::vector<float>{2.0f}));
    EXPECT_EQ(set.strandCount(), 101u);
    EXPECT_TRUE(set.validate());
}

}  // namespace
}  // namespace quorvane
