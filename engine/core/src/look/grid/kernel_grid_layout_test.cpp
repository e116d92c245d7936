/*
 * Runs the layout kernels through GridRig and checks the header words, block table and block list
 * they leave behind. The tests follow the stages: sample positions and bounds, the laid box, its
 * overflow switches, dilation, and the clear and zero kernels. Slot numbers depend on thread
 * scheduling, so blocks are compared as sets of positions. The last test repeats a whole layout at
 * different thread counts.
 */
#include "hair_grid_test_rig.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::GridRig;

// Undoes the ordered key. Non-negative floats have the top bit set and negative ones are
// complemented: 1.0 has bits 0x3F800000 and key 0xBF800000, while -1.0 has bits 0xBF800000 and the
// smaller key 0x407FFFFF.
float unordered(uint32_t o) {
    const uint32_t b = (o & 0x80000000u) ? (o & 0x7FFFFFFFu) : ~o;
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The sample box the bounds kernel found: min xyz, max xyz.
std::vector<float> sampleBox(GridRig& g) {
    g.clear();
    g.dispatch(kGridBounds, g.segments, 64, g.onGrid());
    const std::vector<uint32_t> w = g.grid();
    return {unordered(w[0]), unordered(w[1]), unordered(w[2]), unordered(w[3]), unordered(w[4]), unordered(w[5])};
}

// The block positions that hold a slot, whatever slot each got.
std::set<uint32_t> blockPositions(GridRig& g) {
    const std::vector<uint32_t> w = g.grid();
    std::set<uint32_t> out;
    // The counter can exceed the slots after an overflow, and the list holds no more than one
    // entry per slot.
    const uint32_t n = std::min(w[15], g.slots);
    for (uint32_t s = 0; s < n; ++s) out.insert(w[32 + g.cells() + s]);
    return out;
}

GridRig segment(const Vec3f& a, const Vec3f& b, float h = 1.0f, float spacing = 1.0f, uint32_t margin = 0) {
    return GridRig({2}, {a.x, a.y, a.z, b.x, b.y, b.z}, h, spacing, margin, false);
}

// The sample count is the length over the spacing, rounded up, and sample j sits at t = (j + 1/2)
// / count. Length 2.001 gives three samples, the first at 2.001 / 6 = 0.3335.
TEST(HairGridLayout, SegmentsAreSampledAtCellCentresOfTheirLength) {
    struct Case {
        const char* name;
        Vec3f a, b;
        float lo, hi;  // along x; NaN: no sample at all
    };
    // This NaN serves both as a bad coordinate and as the mark of a case that expects no sample.
    const float none = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : {
             Case{"three spacings: t = 1/6, 1/2, 5/6", {0, 0, 0}, {3, 0, 0}, 0.5f, 2.5f},
             Case{"length 0: one sample at t = 1/2", {2, 0, 0}, {2, 0, 0}, 2.0f, 2.0f},
             Case{"a little over two spacings: three samples", {0, 0, 0}, {2.001f, 0, 0}, 2.001f / 6, 2.001f * 5 / 6},
             Case{"65,535 samples", {0, 0, 0}, {65535, 0, 0}, 0.5f, 65534.5f},
             Case{"65,536 samples: none", {0, 0, 0}, {65536, 0, 0}, none, none},
             Case{"an infinite length: none", {0, 0, 0}, {inf, 0, 0}, none, none},
             Case{"NaN: none", {0, 0, 0}, {none, 0, 0}, none, none},
         }) {
        SCOPED_TRACE(c.name);
        GridRig g = segment(c.a, c.b);
        const std::vector<float> box = sampleBox(g);
        if (std::isnan(c.lo)) {
            const std::vector<uint32_t> w = g.grid();
            for (int k = 0; k < 3; ++k) {
                // Without samples the bounds keep the clear's neutral keys, which stand for no
                // coordinate, so the raw words are compared.
                EXPECT_EQ(w[k], 0xFFFFFFFFu);
                EXPECT_EQ(w[3 + k], 0u);
            }
            continue;
        }
        EXPECT_FLOAT_EQ(box[0], c.lo);
        EXPECT_FLOAT_EQ(box[3], c.hi);
        // A two-point strand's neighbours are mirrored: its samples stay on the line.
        for (int k : {1, 2, 4, 5}) EXPECT_EQ(box[k], 0.0f) << k;
    }
}

// The box crosses zero in each axis, where plain float bits would sort wrongly as integers.
// Samples lie inside their segments, so the bounds fall short of the end points: the second strand
// is 2 long with four samples, and its lowest z is -8 + 2 / 8 = -7.75.
TEST(HairGridLayout, OrderedKeysGiveTheTrueBoundsAcrossZero) {
    GridRig g({3, 2}, {-2.5f, 1, -0.25f, -1, 1, 0.25f, 0.5f, 1, 0.25f, 3, -4, -8, 3, -4, -6}, 1.0f, 0.5f, 0, false);
    const std::vector<float> box = sampleBox(g);
    EXPECT_LT(box[0], -2.0f);
    EXPECT_GT(box[0], -2.5f);
    EXPECT_FLOAT_EQ(box[3], 3.0f);
    EXPECT_FLOAT_EQ(box[1], -4.0f);
    EXPECT_GT(box[4], 1.0f - 1e-6f);
    EXPECT_LT(box[2], -7.0f);
    EXPECT_GT(box[5], 0.2f);
}

TEST(HairGridLayout, LayingSpansTheSamplesWithTheMargin) {
    GridRig g = segment({0.2f, 0.2f, 0.2f}, {5.2f, 0.2f, 0.2f}, 1.0f, 1.0f, 2);
    g.layout();
    const std::vector<uint32_t> w = g.grid();
    EXPECT_EQ(static_cast<int32_t>(w[6]), -2);  // the sample at 0.7 lies in cell 0
    EXPECT_EQ(static_cast<int32_t>(w[7]), -2);
    EXPECT_EQ(w[9], 4u + 2 + 2 + 2);  // cells 0..4 plus the node above and the margins
    // All samples lie in cell 0 of this axis: 6 nodes, so (6 + 3) >> 2 = 2 blocks.
    EXPECT_EQ(w[10], 0u + 2 + 2 + 2);
    EXPECT_EQ(w[12], 3u);
    EXPECT_EQ(w[13], 2u);
    EXPECT_EQ(w[16], 0u);
    for (int k = 18; k < 28; ++k) EXPECT_EQ(w[k], 0u) << k;
    EXPECT_GT(w[15], 0u);
}

TEST(HairGridLayout, OverflowSwitchesClipTheGrid) {
    {
        SCOPED_TRACE("a block box beyond the capacity");
        // Samples fall in cells 0 to 99, which needs 101 nodes or 26 blocks. That is clipped to
        // the 8 blocks, or 32 nodes, of the default capacity.
        GridRig g = segment({0, 0, 0}, {100, 0, 0});
        g.layout();
        const std::vector<uint32_t> w = g.grid();
        EXPECT_EQ(w[16], 1u);
        EXPECT_EQ(w[12], 8u);
        EXPECT_EQ(w[9], 32u);
    }
    {
        SCOPED_TRACE("more than 8,388,608 block positions");
        GridRig g = segment({0, 0, 0}, {1000, 1000, 1000});
        // Each axis needs 251 blocks, so a capacity of 400 keeps switch 1 off and the header shows
        // exactly 2. The product 251^3 is 15,813,251. The run stops after laying, as the box is
        // all this case checks.
        g.setCapacity(400, 400, 400, 64);
        g.clear();
        g.dispatch(kGridBounds, g.segments, 64, g.onGrid());
        g.dispatch(kGridLay, 1, 1, g.onGrid());
        const std::vector<uint32_t> w = g.grid();
        EXPECT_EQ(w[16], 2u);
        EXPECT_EQ(w[12], 251u);
    }
    for (const float x : {1e12f, -1e12f}) {
        SCOPED_TRACE("hair past a node index's reach: no grid");
        // Equal end points still give one sample, so the grid stays empty because of the distance
        // and not for lack of samples.
        GridRig g = segment({x, 0, 0}, {x, 0, 0});
        g.layout();
        const std::vector<uint32_t> w = g.grid();
        EXPECT_EQ(w[16], 2u);
        for (int k = 9; k < 16; ++k) EXPECT_EQ(w[k], 0u) << k;
    }
    {
        SCOPED_TRACE("more non-empty blocks than slots");
        GridRig g = segment({0.5f, 0.5f, 0.5f}, {20.5f, 0.5f, 0.5f});
        // The box takes 6 x 1 x 1 blocks and fits the capacity, so running out of the three slots
        // is the sole cause of the switch.
        g.setCapacity(8, 2, 2, 3);
        g.layout();
        const std::vector<uint32_t> w = g.grid();
        EXPECT_EQ(w[16], 1u);
        EXPECT_GT(w[15], 3u);  // count asked past the slots
        uint32_t given = 0;
        for (uint64_t b = 0; b < g.cells(); ++b) given += w[32 + b] != 0;
        EXPECT_EQ(given, 3u);
    }
}

TEST(HairGridLayout, NoFiniteSampleLaysAnEmptyGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool any : {false, true}) {
        // Two ways to have no sample: a segment with NaN ends, and a strand of one point, which
        // has no segment at all. Neither counts as an overflow, so word 16 must be 0 too.
        GridRig g = any ? segment({nan, 0, 0}, {1, nan, 0}) : GridRig({1}, {1, 2, 3}, 1.0f, 1.0f, 2, false);
        g.layout(1);
        const std::vector<uint32_t> w = g.grid();
        for (int k = 6; k <= 16; ++k) EXPECT_EQ(w[k], 0u) << k;
        for (uint64_t b = 0; b < g.cells(); ++b) EXPECT_EQ(w[32 + b], 0u) << b;
    }
}

TEST(HairGridLayout, DilatingTwiceEqualsOnce) {
    // The margin of 6 nodes leaves room for a ring around the marked blocks. Dilation is clipped
    // to the laid box, so without that room the set might not grow.
    GridRig g({3}, {4.5f, 4.5f, 4.5f, 6.5f, 5.5f, 4.5f, 8.5f, 7.5f, 5.0f}, 1.0f, 0.5f, 6, true);
    g.layout();
    const std::set<uint32_t> marked = blockPositions(g);
    g.layout(1);
    const std::set<uint32_t> once = blockPositions(g);
    g.layout(2);
    const std::set<uint32_t> twice = blockPositions(g);
    EXPECT_EQ(once, twice);
    EXPECT_GT(once.size(), marked.size());
    for (uint32_t b : marked) EXPECT_EQ(once.count(b), 1u);
}

TEST(HairGridLayout, ClearKeepsThePassFlagPastTheFirstPass) {
    GridRig g = segment({0, 0, 0}, {1, 0, 0});
    g.clear(1);
    EXPECT_EQ(g.passFlag(), 77u);
    g.clear(0);
    EXPECT_EQ(g.passFlag(), 0u);
    GridRig s({2}, {0, 0, 0, 1, 0, 0}, 1.0f, 1.0f, 0, true);  // static has no pass flag
    s.clear(0);
    EXPECT_EQ(s.passFlag(), 77u);
    const std::vector<uint32_t> w = g.grid();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], 0xFFFFFFFFu);
    for (uint64_t k = 3; k < 32 + g.cells(); ++k) EXPECT_EQ(w[k], 0u) << k;
    // The clear runs 32 + 512 threads here, so word 544, the first of the list, still has the
    // rig's fill value.
    EXPECT_EQ(w[32 + g.cells()], 0xABCDu);  // the block list is the compaction's
}

TEST(HairGridLayout, ZeroClearsTheSlotsNodesOnly) {
    GridRig g = segment({0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f});
    g.layout();
    const uint32_t count = g.grid()[15];
    ASSERT_GT(count, 0u);
    const uint32_t e = 24;
    // The buffers are filled with 5 here rather than through zeroAndSplat, whose zero fill would
    // hide what the kernel did. The change from 0 to 5 must fall exactly at the end of the last
    // slot handed out.
    g.rig.put(test::kSumsBuffer, std::vector<uint32_t>(g.slots * 64 * e, 5u));
    g.rig.put(test::kNodeRecords, std::vector<uint32_t>(g.slots * 64 * 12, 5u));
    KernelBindings b;
    b.out1 = test::kSumsBuffer;
    b.out2 = test::kNodeRecords;
    b.in5 = test::kGridBuffer;
    g.dispatch(kGridZero, uint64_t(g.slots) * 64, 64, b);
    const std::vector<uint32_t> sums = g.rig.get<uint32_t>(test::kSumsBuffer, g.slots * 64 * e);
    const std::vector<uint32_t> nodes = g.rig.get<uint32_t>(test::kNodeRecords, g.slots * 64 * 12);
    for (std::size_t i = 0; i < sums.size(); ++i) ASSERT_EQ(sums[i], i < count * 64 * e ? 0u : 5u) << i;
    for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_EQ(nodes[i], i < count * 64 * 12 ? 0u : 5u) << i;
}

TEST(HairGridLayout, TheSameBlocksAtOneThreadAndAll) {
    std::vector<uint32_t> counts;
    std::vector<float> p;
    for (int s = 0; s < 400; ++s) {
        counts.push_back(6);
        for (int i = 0; i < 6; ++i)
            p.insert(p.end(), {0.3f * (s % 20) + 0.05f * i, 0.3f * (s / 20), 0.2f * i + 0.01f * (s % 7)});
    }
    auto once = [&] {
        GridRig g(counts, p, 0.25f, 0.125f, 2, true);
        // The slots have to outnumber the marked blocks. Past the capacity, thread order would
        // decide which blocks keep a slot, and the two runs could differ.
        g.setCapacity(16, 32, 8, 800);
        g.layout(1);
        std::vector<uint32_t> w = g.grid();
        // Words 0 to 16 cover the bounds, the box, the block count and the overflow switches.
        return std::make_pair(std::vector<uint32_t>(w.begin(), w.begin() + 17), blockPositions(g));
    };
    setThreadCount(1);
    const auto one = once();
    // hardware_concurrency may return 0 or 1; at least two threads are needed for a real
    // comparison.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const auto many = once();
    setThreadCount(0);
    EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace quorvane::gpu
