/*
 * Checks what setStrands() builds before any plan is made: clumps from a channel or, failing that,
 * from a grid, the order of their members, and the averaged representative strands. The generation
 * counters show what was rebuilt and what was kept when strands are set again. The last test
 * covers the chunked digest, which must not depend on the number of threads.
 */
#include "clump_lod_internal.h"
#include "clump_lod_test_scene.h"

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Inverts the table into a clump number per strand, so that tests can ask whether two strands
// share a clump. A strand that no clump lists keeps UINT32_MAX.
std::vector<uint32_t> clumpOfEachStrand(const ClumpTable& t, std::size_t strands) {
    std::vector<uint32_t> out(strands, UINT32_MAX);
    for (std::size_t c = 0; c < t.clumpCount(); ++c) {
        for (uint32_t m = t.clumpOffsets[c]; m < t.clumpOffsets[c + 1]; ++m) out[t.members[m]] = static_cast<uint32_t>(c);
    }
    return out;
}

TEST(ClumpLod, SameObjectTwiceRecomputesNothing) {
    auto s = spreadClump(50, 1.0f, 0.1f);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const ClumpLodPlan& first = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    const uint64_t tables = lod.tableGeneration(), reps = lod.representativesGeneration();
    lod.setStrands(s, "clumpId");
    // The counters would have moved had the table or the representatives been built again.
    EXPECT_EQ(lod.tableGeneration(), tables);
    EXPECT_EQ(lod.representativesGeneration(), reps);
    const ClumpLodPlan& again = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(lod.clumpCount(), 1u);
    EXPECT_TRUE(lod.clumped());
}

TEST(ClumpLod, NullOrEmptyStrandsGiveTheEmptyPlan) {
    // A null pointer and a set without strands must behave alike.
    for (auto s : {std::shared_ptr<StrandSet>(), std::make_shared<StrandSet>()}) {
        ClumpLod lod;
        // A real groom comes first, so that the second call has a table to clear.
        lod.setStrands(spreadClump(20, 1.0f, 0.1f), "clumpId");
        lod.setStrands(s, "clumpId");
        EXPECT_EQ(lod.clumpCount(), 0u);
        const ClumpLodPlan& p = lod.plan(orthographicKey(0.01f), ClumpLodSettings());
        EXPECT_FALSE(p.on);
        EXPECT_EQ(p.drawnStrands, 0u);
        EXPECT_EQ(p.totalStrands, 0u);
        uint32_t sentinel = 77;
        for (int level : {0, 5, 31}) {
            // A capacity of 0 is enough for an empty buffer, so this must not throw, with or
            // without blending.
            lod.writeSegmentIndices(level, false, &sentinel, 0);
            lod.writeSegmentIndices(level, true, &sentinel, 0);
        }
        EXPECT_EQ(sentinel, 77u);
        EXPECT_EQ(lod.impostorStrands(), nullptr);
    }
}

TEST(ClumpLod, ChannelOfTheWrongLengthGivesGridClumps) {
    // About sqrt(N) / 16 cells along the diagonal.
    auto grid = [](std::size_t i) { return Vec3f(static_cast<float>(i % 64), 0.0f, static_cast<float>(i / 64)); };
    auto s = lodStrands(4096, 3, grid, 0.01f, [](std::size_t) { return 1.0f; });
    // 150 values for 4096 strands cannot be matched up, so the channel is passed over and the
    // roots are grouped by grid cell. For 4096 strands that is 64 / 16, about 4 cells along the
    // diagonal.
    s->mutableStrandChannel("clumpId")->resize(150);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    EXPECT_FALSE(lod.clumped());
    EXPECT_GT(lod.clumpCount(), 1u);
    auto named = lodStrands(4096, 3, grid, 0.01f, [](std::size_t) { return 1.0f; });
    lod.setStrands(named, "clumpId");
    EXPECT_TRUE(lod.clumped());
    // The same roots with a full channel of equal values form one clump, so position plays no part
    // once the channel is usable.
    EXPECT_EQ(lod.clumpCount(), 1u);
    lod.setStrands(named, "clumpId");
    ClumpLod other;
    // A missing channel falls back to the grid just like one of the wrong length.
    other.setStrands(named, "noSuchChannel");
    EXPECT_FALSE(other.clumped());
}

TEST(ClumpLod, ChannelValuesRoundHalfAwayAndNaNsShareOneClump) {
    // 2.5, 3.4 and 3 become 3, while -2.5 and -3 become -3. Rounding halves to even would have put
    // 2.5 at 2 and -2.5 with the -2.
    const std::vector<float> values = {2.5f, 3.4f, -2.5f, -3.0f, -2.0f, std::nanf(""),
                                       std::numeric_limits<float>::infinity(), 3.0f, std::nanf("")};
    auto s = lodStrands(values.size(), 2, [](std::size_t i) { return Vec3f(static_cast<float>(i), 0, 0); }, 0.01f,
                        [&](std::size_t i) { return values[i]; });
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const std::vector<uint32_t> c = clumpOfEachStrand(lod.table(), values.size());
    EXPECT_EQ(lod.clumpCount(), 4u);  // 3, -3, -2 and the values without a number
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[0], c[7]);
    EXPECT_EQ(c[2], c[3]);
    EXPECT_NE(c[2], c[4]);
    // Infinity has no whole number either and goes in with the NaNs.
    EXPECT_EQ(c[5], c[6]);
    EXPECT_EQ(c[5], c[8]);
    // Numbered by first appearance; members in hash order of their ids.
    EXPECT_EQ(c[0], 0u);
    EXPECT_EQ(c[2], 1u);
    const ClumpTable& t = lod.table();
    for (std::size_t k = 0; k < t.clumpCount(); ++k) {
        // Starts at the second member and compares each with the one before it; the strict order
        // also rules out two equal hashes side by side.
        for (uint32_t m = t.clumpOffsets[k] + 1; m < t.clumpOffsets[k + 1]; ++m) {
            EXPECT_LT(hash64(s->ids()[t.members[m - 1]]), hash64(s->ids()[t.members[m]]));
        }
    }
}

TEST(ClumpLod, GridClumpsKeepPointlessAndNonFiniteRootsApart) {
    constexpr std::size_t n = 16384;
    auto grid = [](std::size_t i) { return Vec3f(static_cast<float>(i % 128), 0.0f, static_cast<float>(i / 128)); };
    auto plain = lodStrands(n, 2, grid, 0.01f);
    // A copy, so that the two grooms differ in two roots and nothing else.
    auto poisoned = std::make_shared<StrandSet>(*plain);
    poisoned->mutableStrandPoints(37)[0] = Vec3f(std::nanf(""), 0.0f, 0.0f);
    poisoned->mutableStrandPoints(90)[0] = Vec3f(0.0f, std::numeric_limits<float>::infinity(), 0.0f);

    ClumpLod a, b;
    a.setStrands(plain, "clumpId");
    b.setStrands(poisoned, "clumpId");
    EXPECT_FALSE(b.clumped());
    const std::vector<uint32_t> ca = clumpOfEachStrand(a.table(), n), cb = clumpOfEachStrand(b.table(), n);
    // With only a few clumps the one-to-one check below would prove little.
    EXPECT_GT(a.clumpCount(), 30u);
    // The other strands fall into the same cells: the clumps map one to one.
    std::vector<uint32_t> toB(a.clumpCount(), UINT32_MAX), toA(b.clumpCount(), UINT32_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 37 || i == 90) continue;
        // The first strand seen in a clump fixes its partner and the later ones must agree. Both
        // directions are needed: one alone would miss two clumps that had merged into one.
        if (toB[ca[i]] == UINT32_MAX) toB[ca[i]] = cb[i];
        if (toA[cb[i]] == UINT32_MAX) toA[cb[i]] = ca[i];
        ASSERT_EQ(toB[ca[i]], cb[i]) << i;
        ASSERT_EQ(toA[cb[i]], ca[i]) << i;
    }
    // NaN and infinity end up in the same clump, apart from the strand at the origin.
    EXPECT_EQ(cb[37], cb[90]);
    EXPECT_NE(cb[37], cb[0]);

    // Strands without points share the clump of no key too.
    auto s = std::make_shared<StrandSet>();
    s->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {0.1f, 0.1f});
    s->addStrand(2, {}, {});
    s->addStrand(3, {Vec3f(5, 0, 0), Vec3f(5, 1, 0)}, {0.1f, 0.1f});
    s->addStrand(4, {}, {});
    ClumpLod c;
    c.setStrands(s, "clumpId");
    const std::vector<uint32_t> cc = clumpOfEachStrand(c.table(), 4);
    // The two strands without points have no root to place in a cell.
    EXPECT_EQ(cc[1], cc[3]);
    EXPECT_NE(cc[1], cc[0]);
}

TEST(ClumpLod, RepresentativesResampleShorterMembers) {
    EXPECT_EQ(resampleIndex(0, 5, 3), 0u);
    EXPECT_EQ(resampleIndex(1, 5, 3), 1u);  // 0.5 rounds up
    // For 5 points read from a strand of 3, k maps to k / 2: 0, 0.5, 1, 1.5 and 2, with halves
    // going up.
    EXPECT_EQ(resampleIndex(2, 5, 3), 1u);
    EXPECT_EQ(resampleIndex(3, 5, 3), 2u);
    EXPECT_EQ(resampleIndex(4, 5, 3), 2u);
    // With one point on either side there is no step to scale by, so the first point is read.
    EXPECT_EQ(resampleIndex(3, 1, 4), 0u);
    EXPECT_EQ(resampleIndex(3, 4, 1), 0u);

    auto s = std::make_shared<StrandSet>();
    s->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 2), Vec3f(0, 0, 3), Vec3f(0, 0, 4)},
                 {1, 1, 1, 1, 3});
    s->addStrand(2, {Vec3f(2, 0, 0), Vec3f(2, 0, 4)}, {1, 1});
    s->addStrandChannel("clumpId", 7.0f);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const ClumpTable& t = lod.table();
    ASSERT_EQ(t.clumpCount(), 1u);
    ASSERT_EQ(t.repOffsets[1], 5u);
    // The two-point strand is read at 0, 0, 1, 1, 1, so its z runs 0, 0, 4, 4, 4 against 0, 1, 2,
    // 3, 4 for the longer one. These are the means.
    const float z[] = {0.0f, 0.5f, 3.0f, 3.5f, 4.0f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(t.repPositions[k].x, 1.0f) << k;
        EXPECT_FLOAT_EQ(t.repPositions[k].z, z[k]) << k;
        // Half the gap in z between the two strands, while the half gap in x is always 1. The
        // spread halves the squared distance 1 + dz^2 before taking the root.
        const float dz = (k == 1 || k == 3) ? 0.5f : (k == 2 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(t.repSpread[k], std::sqrt((1.0f + dz * dz) / 2.0f)) << k;
        // Distance from the groom's centre plus twice the spread.
        const float reach = (t.repPositions[k] - lod.groomCenter()).length() + 2.0f * t.repSpread[k];
        EXPECT_FLOAT_EQ(t.repReach[k], reach);
    }
    // The mean of 3 and 1 at the tip; the root has 1 on both.
    EXPECT_FLOAT_EQ(t.repWidth[4], 2.0f);
    EXPECT_FLOAT_EQ(t.repWidth[0], 1.0f);
    // The middle of the groom's extents. A mean over the points would have x = 4 / 7, as the
    // longer strand has more of them.
    EXPECT_EQ(lod.groomCenter(), Vec3f(1, 0, 2));

    // Only the first 64 members (in member order) set the point count.
    auto many = lodStrands(
        100, 2, [](std::size_t i) { return Vec3f(static_cast<float>(i), 0, 0); }, 0.1f,
        [](std::size_t) { return 0.0f; });
    ClumpLod probe;
    probe.setStrands(many, "clumpId");
    // A strand at place 80 of the member order, past the 64 that are looked at.
    const uint32_t late = probe.table().members[80];
    auto longer = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < 100; ++i) {
        const std::size_t n = i == late ? 9 : 2;
        // Member order follows the hash of the ids, so the test needs these ids to leave the long
        // strand past place 64 here as well.
        longer->addStrand(5000 + i, std::vector<Vec3f>(n, Vec3f(static_cast<float>(i), 0, 0)),
                          std::vector<float>(n, 0.1f));
    }
    longer->addStrandChannel("clumpId", 0.0f);
    ClumpLod capped;
    capped.setStrands(longer, "clumpId");
    // The nine points of the late strand do not count; the representative has the two points of
    // the others.
    EXPECT_EQ(capped.table().repOffsets[1], 2u);
}

TEST(ClumpLod, MovedStrandsOfTheSameTopologyKeepTheTableAndLevels) {
    auto s = spreadClump(100, 2.0f, 0.1f);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    const uint64_t tables = lod.tableGeneration(), reps = lod.representativesGeneration();
    ASSERT_EQ(lod.table().lastLevel[0], 8);

    auto moved = std::make_shared<StrandSet>(*s);
    // Shifts every point by the same amount: ids and point counts stay, only positions differ.
    for (Vec3f& p : moved->mutablePositions()) p += Vec3f(0.0f, 0.0f, 3.0f);
    lod.setStrands(moved, "clumpId");
    EXPECT_EQ(lod.tableGeneration(), tables);
    // Representatives are averages of positions, so they are built again while the table is kept.
    EXPECT_EQ(lod.representativesGeneration(), reps + 1);
    // The last level survives the move, so an animated groom can hold its levels.
    EXPECT_EQ(lod.table().lastLevel[0], 8);
    EXPECT_FLOAT_EQ(lod.table().repPositions[0].z, 3.0f);

    // New ids are a new topology: the table and its levels start again.
    auto renamed = std::make_shared<StrandSet>(*s);
    // One changed id is enough, since the member order depends on the ids.
    renamed->mutableIds()[3] = 1;
    lod.setStrands(renamed, "clumpId");
    EXPECT_EQ(lod.tableGeneration(), tables + 1);
    EXPECT_EQ(lod.table().lastLevel[0], 255);
    // Without a level to hold, q is again 4 log2(100 / 25) = 8, so 25 strands remain.
    EXPECT_EQ(lod.plan(orthographicKey(1.0f), ClumpLodSettings()).levelStrands[8].size(), 25u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(ClumpLod, ChunkedDigestOfLongRangesFollowsEveryByte) {
    // Three full chunks and a tail of 17 bytes, so both whole and partial chunks are digested.
    std::vector<uint8_t> bytes(3 * (1u << 20) + 17);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(hash64(i));
    EXPECT_EQ(chunkedDigest(bytes.data(), 1000), bufferDigest(bytes.data(), 1000));
    setThreadCount(1);
    // Taken with one thread and again after the setting of 0: how the chunks are shared out must
    // not show in the result.
    const uint64_t one = chunkedDigest(bytes.data(), bytes.size());
    setThreadCount(0);
    EXPECT_EQ(chunkedDigest(bytes.data(), bytes.size()), one);
    // Past 1 MiB the digest is made from the chunks' digests, so it is not that of the plain
    // range.
    EXPECT_NE(one, bufferDigest(bytes.data(), bytes.size()));
    bytes.back() ^= 1;
    // The last byte lies in the short tail chunk.
    EXPECT_NE(chunkedDigest(bytes.data(), bytes.size()), one);
    // Flipping the bit again restores the data, so the last check changes nothing but the length.
    bytes.back() ^= 1;
    EXPECT_NE(chunkedDigest(bytes.data(), bytes.size() - 1), one);
}

}  // namespace
}  // namespace quorvane
