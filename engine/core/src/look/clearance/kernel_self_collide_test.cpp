/*
 * Drives the self-collision kernels on small hair grids and checks the flags, sheets and moves
 * they leave behind. SelfCollideRig binds the buffers for each stage, and a full pass runs layout,
 * splat, nodes, unknowns, solver, gradient, push and walk in that order. The stages share the node
 * records, so a test may stop after the nodes stage or write the records by hand and run the push
 * alone. The last test runs the whole pass with one thread and with several.
 */
#include "hair_grid_test_rig.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::GridRig;
using test::kRigIn;
using test::kRigOut;
using test::wordOf;

constexpr int32_t kWall = 45;
constexpr int32_t kMoves = 57;

// Starts without a wall, at full strength, and with the threshold at the same 0.05 as the packing.
// Tests change single settings between stages.
struct SelfCollideRig : GridRig {
    SelfCollideRig(std::vector<uint32_t> c, std::vector<float> p, float h = 0.25f)
        : GridRig(std::move(c), std::move(p), h, 0.5f * h, 2, false) {
        setCapacity(16, 16, 16, 512);
        setSplat(1.0, 0.02);
        setPacking(0.05);
        // The threshold is in units of 2^-32: 0.05 * 2^32 is 214748364.8, rounded up to 214748365.
        threshold(static_cast<uint64_t>(std::ceil(0.05 * 4294967296.0)));
        rig.look.gOctaveSeeds[3] = 0xFFFFFFFFu;
        // The factor for a central difference over two cells, passed as the bits of a float: 2 for
        // h = 0.25.
        rig.look.gOctaveSeeds[8] = wordOf(0.5f / h);
        rig.look.gValue[0] = 1.0f;
        // Four zeros a strand: the push takes its per-strand length from here, so in these tests
        // it adds nothing to the distance from a sheet.
        rig.put(1, std::vector<float>(4 * counts.size(), 0.0f));
    }
    void threshold(uint64_t t) {
        rig.look.gOctaveSeeds[0] = static_cast<uint32_t>(t);
        rig.look.gOctaveSeeds[1] = static_cast<uint32_t>(t >> 32);
    }
    // One wall record (height, normal +z) at every node of the laid grid.
    void wall(float height) {
        // The extent comes from the grid words, so layout has to run first. Every index in the
        // table is 0 and names the single record appended at the end.
        const std::vector<uint32_t> w = grid();
        std::vector<uint32_t> t = {w[6], w[7], w[8], w[9], w[10], w[11], 0, 0};
        t.insert(t.end(), uint64_t(w[9]) * w[10] * w[11], 0u);
        t.insert(t.end(), {wordOf(height), wordOf(0.0f), wordOf(0.0f), wordOf(1.0f)});
        rig.put(kWall, t);
        rig.look.gOctaveSeeds[3] = 0;
    }
    void nodes() {
        KernelBindings b;
        b.out1 = test::kNodeRecords;
        b.in4 = test::kSumsBuffer;
        b.in5 = test::kGridBuffer;
        // The binding follows the wall setting: without a wall the slot stays unbound.
        b.in6 = rig.look.gOctaveSeeds[3] == 0xFFFFFFFFu ? -1 : kWall;
        dispatch(kSelfCollideNode, uint64_t(slots) * 64, 64, b);
    }
    void gradient() {
        KernelBindings b;
        b.out1 = test::kNodeRecords;
        b.in5 = test::kGridBuffer;
        dispatch(kSelfCollideGradient, uint64_t(slots) * 64, 64, b);
    }
    void push(uint32_t pass) {
        // Clearing the moves on the first pass makes those that the push skips read as zero.
        if (pass == 0) rig.put(kMoves, std::vector<float>(points.size(), 0.0f));
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        b.out2 = kMoves;
        b.out3 = test::kPassFlag;
        b.in4 = test::kNodeRecords;
        b.in5 = test::kGridBuffer;
        dispatch(kSelfCollidePush, counts.size(), 64, b, pass);
    }
    // Takes the moves of the preceding push and writes the strands to the output buffer.
    void walk() {
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        b.in4 = kMoves;
        b.in5 = test::kGridBuffer;
        dispatch(kGridWalk, counts.size(), 64, b);
    }
    std::vector<float> records() { return rig.get(test::kNodeRecords, uint64_t(slots) * 64 * 12); }
    std::vector<float> moves() { return rig.get(kMoves, points.size()); }
};

// Places the threshold at the node's measured density and one unit below it. Equal gives no flag
// and one below gives 2. A wall height under zero makes the node solid, flag 1, even when
// overpacked, while a height of exactly 0 does not.
TEST(SelfCollideKernels, DensityAtTheThresholdIsNoUnknown) {
    SelfCollideRig g({2}, {1.0f, 1.0f, 0.9f, 1.0f, 1.0f, 1.1f});
    g.layout();
    g.zeroAndSplat();
    const uint32_t node = g.nodeAt(4, 4, 4);
    const uint64_t density = g.sums()[node * 12];
    ASSERT_GT(density, 0u);
    struct Case {
        uint64_t threshold;
        float wallHeight;  // NaN: no wall table
        uint32_t flags;
    };
    for (const Case& c : {Case{density, NAN, 0u}, Case{density - 1, NAN, 2u}, Case{density - 1, -0.01f, 1u},
                          Case{density - 1, 0.0f, 2u}}) {
        SCOPED_TRACE(c.flags);
        g.threshold(c.threshold);
        // The rig is reused, so the wall of an earlier case must be switched off first.
        g.rig.look.gOctaveSeeds[3] = 0xFFFFFFFFu;
        if (!std::isnan(c.wallHeight)) g.wall(c.wallHeight);
        g.nodes();
        uint32_t flags;
        // The records are read back as floats, but this word holds integer bits, so it is copied
        // and not converted.
        std::memcpy(&flags, &g.records()[node * 12 + 1], 4);
        EXPECT_EQ(flags, c.flags);
    }
}

// Strands along x filling the plane z = 1 between y = 0.5 and 1.5.
SelfCollideRig sheet() {
    std::vector<uint32_t> counts;
    std::vector<float> p;
    // The 32 strands stand 1/32 apart. At z = 1.01 they lie just off the node plane z = 1, as h is
    // 0.25.
    for (int j = 0; j < 32; ++j) {
        counts.push_back(2);
        const float y = 0.5f + (j + 0.5f) / 32.0f;
        p.insert(p.end(), {0.5f, y, 1.01f, 1.5f, y, 1.01f});
    }
    return SelfCollideRig(counts, p);
}

// Counts the nodes with a positive growth word and hands back the axis and origin z of the last
// one found. Without a sheet both outputs keep their old values.
uint32_t sheetNodes(SelfCollideRig& g, float& axisZ, float& originZ) {
    const std::vector<float> r = g.records();
    uint32_t found = 0;
    for (std::size_t n = 0; n < r.size() / 12; ++n)
        if (r[n * 12 + 8] > 0.0f) {
            ++found;
            axisZ = r[n * 12 + 4];
            originZ = r[n * 12 + 7];
        }
    return found;
}

TEST(SelfCollideKernels, AFlatSheetIsFoundAndAnIsotropicCloudIsNot) {
    SelfCollideRig flat = sheet();
    flat.layout();
    flat.zeroAndSplat();
    flat.nodes();
    float axisZ = 0.0f, originZ = 0.0f;
    EXPECT_GT(sheetNodes(flat, axisZ, originZ), 0u);
    // Without a wall nothing fixes the axis's sign, so only its size is checked.
    EXPECT_NEAR(std::fabs(axisZ), 1.0f, 1e-3f);

    // Lines along all three axes, evenly spaced through the same cube.
    std::vector<uint32_t> counts;
    std::vector<float> p;
    // 256 lines along each axis make 768 strands, with a spread that is alike in all directions.
    for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 16; ++k) {
            const float u = 0.5f + (j + 0.5f) / 16.0f, v = 0.5f + (k + 0.5f) / 16.0f;
            for (const auto& line :
                 {std::vector<float>{0.5f, u, v, 1.5f, u, v}, {u, 0.5f, v, u, 1.5f, v}, {u, v, 0.5f, u, v, 1.5f}}) {
                counts.push_back(2);
                p.insert(p.end(), line.begin(), line.end());
            }
        }
    SelfCollideRig cloud(counts, p);
    cloud.layout();
    cloud.zeroAndSplat();
    cloud.nodes();
    // Nodes whose eight cells all lie inside the cloud: overpacked, yet no sheet.
    const std::vector<float> r = cloud.records();
    uint32_t inside = 0;
    for (int32_t z = 3; z <= 5; ++z)
        for (int32_t y = 3; y <= 5; ++y)
            for (int32_t x = 3; x <= 5; ++x) {
                const uint32_t n = cloud.nodeAt(x, y, z);
                ASSERT_NE(n, 0xFFFFFFFFu);
                uint32_t flags;
                std::memcpy(&flags, &r[n * 12 + 1], 4);
                inside += flags == 2;
                EXPECT_EQ(r[n * 12 + 8], 0.0f) << x << " " << y << " " << z;
            }
    // All 27 nodes must carry the overpacked flag; otherwise the missing sheets could be due to
    // low density and not to the cloud's shape.
    EXPECT_EQ(inside, 27u);
}

TEST(SelfCollideKernels, ASheetTouchingTheScalpGrowsOutward) {
    SelfCollideRig g = sheet();
    g.layout();
    g.zeroAndSplat();
    // A height of 0.05 is above -h, so the floor is near enough to direct the sheet, and it is not
    // negative, so the nodes stay free of the solid flag.
    g.wall(0.05f);
    g.nodes();
    float axisZ = 0.0f, originZ = 0.0f;
    ASSERT_GT(sheetNodes(g, axisZ, originZ), 0u);
    EXPECT_GT(axisZ, 0.999f);   // away from the floor
    EXPECT_LT(originZ, 1.01f);  // on the sheet's inner face
}

// One strand whose second point sits on a node, and a gradient written by hand at every node.
struct HandPush : SelfCollideRig {
    HandPush() : SelfCollideRig({3}, {1.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.5f}) {
        layout();
        zeroAndSplat();
    }
    // Writes the gradient -gx at every node, which the push turns into a move of +gx, and returns
    // the move of the second point. The sheet words stay zero, so only the pressure acts.
    Vec3f moveOf(float gx, float strength = 1.0f) {
        std::vector<float> r(uint64_t(slots) * 64 * 12, 0.0f);
        for (std::size_t n = 0; n < r.size() / 12; ++n) r[n * 12 + 9] = -gx;
        rig.put(test::kNodeRecords, r);
        // Cleared before each push, so that the flag tells about this one alone.
        rig.put(test::kPassFlag, std::vector<uint32_t>{0});
        rig.look.gValue[0] = strength;
        push(0);
        const std::vector<float> m = moves();
        return Vec3f(m[3], m[4], m[5]);
    }
    // Reads the word in the root's slot as an integer: the first point that moves, or the point
    // count 3 when none does.
    uint32_t from() {
        uint32_t f;
        std::memcpy(&f, moves().data(), 4);
        return f;
    }
};

TEST(SelfCollideKernels, AMoveBeyondOneCellIsCutToIt) {
    HandPush g;
    const float h = 0.25f;
    EXPECT_EQ(g.moveOf(0.5f * h).x, 0.5f * h);
    EXPECT_EQ(g.moveOf(h).x, h);  // exactly h is kept
    EXPECT_EQ(g.moveOf(2.0f * h).x, h);
    EXPECT_EQ(g.from(), 1u);
    EXPECT_EQ(g.passFlag(), 1u);
    // Strength above 1 counts as 1; none moves nothing and leaves the pass flag.
    EXPECT_EQ(g.moveOf(0.5f * h, 5.0f).x, 0.5f * h);
    // A negative strength is clamped to 0, and the kernel returns after storing the point count as
    // the first moved index.
    g.moveOf(0.5f * h, -1.0f);
    EXPECT_EQ(g.from(), 3u);
    EXPECT_EQ(g.passFlag(), 0u);
    // The engine's counter test then runs no step of pass 1.
    EXPECT_FALSE(g.rig.engine->counterAtLeast(test::kPassFlag, 1));
    g.moveOf(0.5f * h);
    EXPECT_TRUE(g.rig.engine->counterAtLeast(test::kPassFlag, 1));
}

TEST(SelfCollideKernels, APassSpreadsPackedHairTheSameAtOneThreadAndAll) {
    std::vector<uint32_t> counts;
    std::vector<float> p;
    for (int s = 0; s < 300; ++s) {
        counts.push_back(8);
        // The roots fill a small patch, x from 1.0 to 1.16 and y from 1.0 to about 1.2, far denser
        // than the cells of 0.25.
        const float x = 1.0f + 0.01f * (s % 17), y = 1.0f + 0.012f * (s / 17);
        for (int i = 0; i < 8; ++i) p.insert(p.end(), {x + 0.002f * i, y, 0.5f + 0.1f * i});
    }
    auto once = [&] {
        SelfCollideRig g(counts, p);
        g.layout();
        g.zeroAndSplat();
        g.nodes();
        // The solver needs the flags from nodes, and the gradient needs the solved pressure, so
        // these calls cannot change places.
        g.unknowns();
        g.sor(48);
        g.gradient();
        g.push(0);
        g.walk();
        return g.rig.get(kRigOut, p.size());
    };
    setThreadCount(1);
    const std::vector<float> one = once();
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = once();
    setThreadCount(0);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
    // Packed hair spreads: the strands' roots stay and their cloud widens.
    float spreadBefore = 0.0f, spreadAfter = 0.0f;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        // Index of the x of the strand's eighth and last point.
        const std::size_t tip = 3 * (8 * s + 7);
        // Adds up each tip's distance in x and y from a point near the middle of the patch, before
        // and after the pass.
        spreadBefore += std::fabs(p[tip] - 1.08f) + std::fabs(p[tip + 1] - 1.1f);
        spreadAfter += std::fabs(one[tip] - 1.08f) + std::fabs(one[tip + 1] - 1.1f);
        // Compared exactly, since the push starts at the second point and gives the root no move.
        EXPECT_EQ(one[3 * 8 * s], p[3 * 8 * s]);
    }
    EXPECT_GT(spreadAfter, spreadBefore);
}

}  // namespace
}  // namespace quorvane::gpu
