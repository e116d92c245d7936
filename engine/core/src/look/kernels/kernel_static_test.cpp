/*
 * Runs the static charge kernels on small hand-built strands and checks the node records, grid
 * words and point moves they leave behind. StaticRig gives each kernel a method with its own
 * bindings; the stages hand data on through shared buffers, so a test must lay out the grid and
 * splat before it runs any of them. HandField skips the solving stages and writes the field into
 * the node records itself, which lets the push be tested alone. The last test runs the whole chain
 * at one thread and at many and compares the bytes.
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

// Ids just past the rig's own 40 to 44, so neither buffer overwrites one the base rig binds. The
// moves are written by push and read back by walk.
constexpr int32_t kWall = 45;
constexpr int32_t kMoves = 57;

struct StaticRig : GridRig {
    StaticRig(std::vector<uint32_t> c, std::vector<float> p, float h, uint32_t margin, std::vector<float> data = {})
        : GridRig(std::move(c), std::move(p), h, 0.5f * h, margin, true) {
        setCapacity(8, 8, 8, 512);
        setSplat(1.0, 0.5);
        // All ones here means no wall: onNodes and push then bind in6 to -1. wall() sets the word
        // to 0, which switches the binding on.
        rig.look.gOctaveSeeds[3] = 0xFFFFFFFFu;
        rig.look.gOctaveSeeds[8] = wordOf(0.5f / h);
        rig.look.gOctaveSeeds[10] = wordOf(4.0f * h * h);
        rig.look.gValue[0] = 1.0f;
        // Each strand has four floats: a unit vector and the random number u that decides its
        // share of charge when randomness is on.
        if (data.empty())
            for (std::size_t s = 0; s < counts.size(); ++s) data.insert(data.end(), {0.0f, 0.0f, 1.0f, 0.5f});
        rig.put(1, data);
    }
    // Needs layout first, since the header copies words 6 to 11 of the finished grid. One zero
    // follows for each of the w[9] * w[10] * w[11] entries, then a single record of height and
    // normal.
    void wall(float height, const Vec3f& normal = Vec3f(0, 0, 1)) {
        const std::vector<uint32_t> w = grid();
        std::vector<uint32_t> t = {w[6], w[7], w[8], w[9], w[10], w[11], 0, 0};
        t.insert(t.end(), uint64_t(w[9]) * w[10] * w[11], 0u);
        t.insert(t.end(), {wordOf(height), wordOf(normal.x), wordOf(normal.y), wordOf(normal.z)});
        rig.put(kWall, t);
        rig.look.gOctaveSeeds[3] = 0;
    }
    KernelBindings onNodes() const {
        KernelBindings b;
        b.out1 = test::kNodeRecords;
        b.in4 = test::kSumsBuffer;
        b.in5 = test::kGridBuffer;
        b.in6 = rig.look.gOctaveSeeds[3] == 0xFFFFFFFFu ? -1 : kWall;
        return b;
    }
    // One dispatch per axis over the same node records, so each axis builds on what the one before
    // it stored.
    void reach() {
        for (uint32_t axis = 0; axis < 3; ++axis) dispatch(kStaticReach, uint64_t(slots) * 64, 64, onNodes(), axis);
    }
    // Writes into the grid buffer itself: the totals land in words 18 to 25, next to the layout
    // words.
    void moments() {
        KernelBindings b;
        b.out1 = test::kGridBuffer;
        b.in4 = test::kSumsBuffer;
        dispatch(kStaticMoments, uint64_t(slots) * 64, 64, b);
    }
    void node() { dispatch(kStaticNode, uint64_t(slots) * 64, 64, onNodes()); }
    void field() { dispatch(kStaticField, uint64_t(slots) * 64, 64, onNodes()); }
    // Zeroes one float per coordinate first, so that no move from an earlier push is left in the
    // buffer.
    void push() {
        rig.put(kMoves, std::vector<float>(points.size(), 0.0f));
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        b.out2 = kMoves;
        b.in4 = test::kNodeRecords;
        b.in5 = test::kGridBuffer;
        b.in6 = rig.look.gOctaveSeeds[3] == 0xFFFFFFFFu ? -1 : kWall;
        dispatch(kStaticPush, counts.size(), 64, b);
    }
    void walk() {
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        b.in4 = kMoves;
        b.in5 = test::kGridBuffer;
        dispatch(kGridWalk, counts.size(), 64, b);
    }
    // The order matters because each stage reads what earlier ones stored: moments reads the
    // splatted sums, node the totals and the reach, and walk the moves that push wrote. Running a
    // stage early would have it read stale or empty buffers.
    void pass() {
        layout(1);
        zeroAndSplat();
        reach();
        moments();
        node();
        unknowns();
        sor(64);
        field();
        push();
        walk();
    }
    // A node record is 12 words and a slot holds 64 nodes. The tests read word 0 as potential, 1
    // as flags, 2 as source, 4 as reach and 5 to 7 as the field.
    std::vector<uint32_t> words() { return rig.get<uint32_t>(test::kNodeRecords, uint64_t(slots) * 64 * 12); }
    std::vector<float> moves() { return rig.get(kMoves, points.size()); }
    // The first word of the moves is an integer, not a coordinate: the index of the first point
    // that moves. A strand of 4 points answers 4 when nothing moves and less otherwise, so the
    // bits are copied rather than converted.
    uint32_t from() {
        uint32_t f;
        std::memcpy(&f, moves().data(), 4);
        return f;
    }
};

// One sample exactly on the node (4, 4, 4): all its charge lands there.
StaticRig oneCharge(uint32_t margin = 6) {
    // The sample is the middle of the only segment: z = (3.5 + 4.5) / 2 = 4.
    StaticRig g({2}, {4, 4, 3.5f, 4, 4, 4.5f}, 1.0f, margin);
    g.rig.look.gValue[2] = 1.0f;
    return g;
}

TEST(StaticKernels, ReachCountsNodesToTheNearestCharge) {
    StaticRig g = oneCharge();
    g.layout(1);
    g.zeroAndSplat();
    g.reach();
    g.moments();
    g.node();
    const std::vector<uint32_t> w = g.words();
    struct Case {
        int32_t x, y, z;
        uint32_t reach, flags;
    };
    // Reach is the largest of the three axis distances, so (6, 6, 4) is 2 away and not 4. Nodes up
    // to 4 away carry flag 2, the mark of an unknown; at 5 the flag is 0.
    for (const Case& c : {Case{4, 4, 4, 0, 2}, Case{6, 6, 4, 2, 2}, Case{4, 8, 4, 4, 2}, Case{4, 4, 9, 5, 0},
                          Case{9, 9, 9, 5, 0}, Case{0, 4, 4, 4, 2}}) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        const uint32_t n = g.nodeAt(c.x, c.y, c.z);
        // All ones means the node has no slot; using it as an index would read far outside the
        // records.
        ASSERT_NE(n, 0xFFFFFFFFu);
        EXPECT_EQ(w[n * 12 + 4], c.reach);
        EXPECT_EQ(w[n * 12 + 1], c.flags);
    }
}

TEST(StaticKernels, MomentsOfOneChargedNode) {
    // A charged sample at world (3, 0, 1) and an uncharged strand at the origin: local = world.
    StaticRig g({2, 2}, {3, 0, 0.5f, 3, 0, 1.5f, 0, 0, -0.5f, 0, 0, 0.5f}, 1.0f, 0, {0, 0, 1, 1.0f, 0, 0, 1, 0.0f});
    g.rig.look.gValue[2] = 1.0f;
    g.rig.look.gValue2[3] = 1.0f;  // randomness 1: u = 1 carries 3, u = 0 none
    g.layout();
    g.zeroAndSplat();
    g.moments();
    const std::vector<uint32_t> w = g.grid();
    ASSERT_EQ(static_cast<int32_t>(w[6]), 0);
    // There are five sums a node, and the first is the charge.
    const uint64_t q = g.sums()[g.nodeAt(3, 0, 1) * 5];
    ASSERT_GT(q, 0u);
    // Totals are 64-bit, low word first. Word 18 holds the charge and 20, 22 and 24 the charge
    // times local x, y and z, so a charge q at (3, 0, 1) gives 3q, 0 and q.
    auto word64 = [&](int k) { return uint64_t(w[k]) | (uint64_t(w[k + 1]) << 32); };
    EXPECT_EQ(word64(18), q);
    EXPECT_EQ(word64(20), 3 * q);
    EXPECT_EQ(word64(22), 0u);
    EXPECT_EQ(word64(24), q);
}

TEST(StaticKernels, TheFarPotentialTakesFourPiInEachPrecision) {
    EXPECT_EQ(static_cast<float>(4.0 * 3.141592653589793), 12.56637096f);
    StaticRig g = oneCharge(3);
    g.layout(1);
    g.zeroAndSplat();
    g.reach();
    g.moments();
    g.node();
    const std::vector<uint32_t> w = g.grid();
    const std::vector<uint32_t> r = g.words();
    // The charge is fixed point with 32 fraction bits, hence the division by 2^32 below. The
    // centre is each first moment over the charge, moved from local to world by the grid's origin
    // in words 6 to 8.
    const double Q = double(uint64_t(w[18]) | (uint64_t(w[19]) << 32));
    const double total = Q / 4294967296.0;
    const double centre[3] = {double(uint64_t(w[20]) | (uint64_t(w[21]) << 32)) / Q + int32_t(w[6]),
                              double(uint64_t(w[22]) | (uint64_t(w[23]) << 32)) / Q + int32_t(w[7]),
                              double(uint64_t(w[24]) | (uint64_t(w[25]) << 32)) / Q + int32_t(w[8])};
    EXPECT_EQ(centre[0], 4.0);
    // Word 0 of a far node: in double, with 4π = 12.566370614359172.
    const uint32_t far = g.nodeAt(8, 4, 4);
    float phi;
    std::memcpy(&phi, &r[far * 12], 4);
    // The node is 4 steps from the charge, giving 16; the added 4 is the 4 * h * h that the rig
    // stores, with h = 1. It keeps the root above zero even at the centre.
    EXPECT_EQ(phi, static_cast<float>(total / (12.566370614359172 * std::sqrt(4.0 + 16.0))));
    // The source of an unknown at the grid's edge adds the far potential of its missing
    // neighbour in single precision, with 4π = 12.56637096.
    const int32_t lowest = int32_t(w[6]);
    const uint32_t edge = g.nodeAt(lowest, 4, 4);
    ASSERT_EQ(r[edge * 12 + 1], 2u);
    const float d = float(lowest - 1) - 4.0f;
    // The node has no charge of its own, so its source starts at 0. The comparison is exact, so
    // this must round in the same single precision steps as the kernel.
    const float expected = 0.0f + static_cast<float>(total) / (12.56637096f * std::sqrt(d * d + 4.0f));
    float source;
    std::memcpy(&source, &r[edge * 12 + 2], 4);
    EXPECT_EQ(source, expected);
}

// A strand lying along x, with a field written by hand at every node.
struct HandField : StaticRig {
    explicit HandField(std::vector<float> data = {})
        : StaticRig({4}, {1, 2, 1, 1.5f, 2, 1, 2, 2, 1, 2.5f, 2, 1}, 0.5f, 6, std::move(data)) {
        layout(1);
        zeroAndSplat();
    }
    // Gives every node the same field E and leaves the other words zero, then returns the index of
    // the first point that moved.
    uint32_t pushWith(const Vec3f& E) {
        std::vector<float> r(uint64_t(slots) * 64 * 12, 0.0f);
        for (std::size_t n = 0; n < r.size() / 12; ++n) {
            r[n * 12 + 5] = E.x;
            r[n * 12 + 6] = E.y;
            r[n * 12 + 7] = E.z;
        }
        rig.put(test::kNodeRecords, r);
        push();
        return from();
    }
};

TEST(StaticKernels, APushIntoTheScalpLosesItsNormalPart) {
    HandField g;
    g.wall(0.5f);
    // The floor's normal is +z, so (0, 0, -1) has no part along the floor and the answer is the
    // point count. (0, 1, -1) keeps (0, 1, 0) and still bends the strand.
    EXPECT_EQ(g.pushWith({0, 0, -1}), 4u);  // straight into the floor: nothing left
    EXPECT_LT(g.pushWith({0, 0, 1}), 4u);
    EXPECT_LT(g.pushWith({0, 1, -1}), 4u);
    const std::vector<float> m = g.moves();
    // Starts at 1 because the root's slot holds the integer that from() reads.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(m[3 * i + 2], 0.0f) << i;  // bent within the floor's plane
    EXPECT_GT(m[10], 0.0f);
    // Without a floor the same push bends the strand down as well.
    HandField free;
    free.pushWith({0, 1, -1});
    EXPECT_LT(free.moves()[11], 0.0f);
}

TEST(StaticKernels, RandomnessGivesNoChargeAtZeroAndThreeTimesAtOne) {
    for (const float u : {0.0f, 1.0f}) {
        HandField g({0, 0, 1, u});
        g.rig.look.gValue2[3] = 1.0f;
        // With u = 0 the strand has no charge, so even a sideways field must leave all 4 points in
        // place.
        EXPECT_EQ(g.pushWith({0, 1, 0}) < 4u, u == 1.0f) << u;
    }
}

TEST(StaticKernels, BendingKeepsLengthsAndTurnsLessThanHalfATurn) {
    StaticRig g({2}, {2, 2, 1, 2, 2, 2}, 0.5f, 6);
    g.layout(1);
    g.zeroAndSplat();
    std::vector<float> r(uint64_t(g.slots) * 64 * 12, 0.0f);
    // A field far stronger than a strand of length 1 can follow, to drive the bend to its limit.
    for (std::size_t n = 0; n < r.size() / 12; ++n) r[n * 12 + 5] = 1000.0f;
    g.rig.put(test::kNodeRecords, r);
    g.push();
    EXPECT_EQ(g.from(), 1u);
    const std::vector<float> m = g.moves();
    const Vec3f tip(2 + m[3], 2 + m[4], 2 + m[5]);
    const Vec3f arm = tip - Vec3f(2, 2, 1);
    EXPECT_NEAR(std::sqrt(dot(arm, arm)), 1.0f, 1e-5f);
    EXPECT_GT(arm.x, 0.9f);  // turned far toward +x
    // The strand starts along +z, so an arm with z = -1 would have made a full half turn.
    EXPECT_GT(arm.z, -1.0f + 1e-3f);
}

TEST(StaticKernels, LongStrandsBendAlikePastTheCheckpoints) {
    // 5,000 points: the blocks past the 128th are summed from the tip again.
    std::vector<float> p;
    // Steps of 0.0002 make the strand about 1 long, with a slight sway in x.
    for (int i = 0; i < 5000; ++i) p.insert(p.end(), {2.0f + 0.0001f * std::sin(0.01f * i), 2.0f, 1.0f + 0.0002f * i});
    StaticRig g({5000}, p, 0.5f, 6);
    g.layout(1);
    g.zeroAndSplat();
    std::vector<float> r(uint64_t(g.slots) * 64 * 12, 0.0f);
    for (std::size_t n = 0; n < r.size() / 12; ++n) r[n * 12 + 5] = 1.0f;
    g.rig.put(test::kNodeRecords, r);
    g.push();
    const std::vector<float> m = g.moves();
    // Lengths kept through the whole bend, the tip turned toward +x.
    for (std::size_t i = 4000; i < 5000; i += 97) {
        const Vec3f a(p[3 * i - 3] + m[3 * i - 3], p[3 * i - 2] + m[3 * i - 2], p[3 * i - 1] + m[3 * i - 1]);
        const Vec3f b(p[3 * i] + m[3 * i], p[3 * i + 1] + m[3 * i + 1], p[3 * i + 2] + m[3 * i + 2]);
        const Vec3f seg = b - a;
        const Vec3f rest(p[3 * i] - p[3 * i - 3], p[3 * i + 1] - p[3 * i - 2], p[3 * i + 2] - p[3 * i - 1]);
        EXPECT_NEAR(std::sqrt(dot(seg, seg)), std::sqrt(dot(rest, rest)), 1e-5f) << i;
    }
    EXPECT_GT(m[3 * 4999], 0.0f);
}

TEST(StaticKernels, APassPuffsChargedHairTheSameAtOneThreadAndAll) {
    std::vector<uint32_t> counts;
    std::vector<float> p, data;
    // A block of strands 14 wide, 0.02 apart, whose middle is near 1.63 in x and y. Multiplying by
    // 37 and 53 modulo 100 scatters the values, and each occurs twice over the 200 strands.
    for (int s = 0; s < 200; ++s) {
        counts.push_back(8);
        const float x = 1.5f + 0.02f * (s % 14), y = 1.5f + 0.02f * (s / 14);
        for (int i = 0; i < 8; ++i) p.insert(p.end(), {x, y, 0.5f + 0.1f * i});
        const float z = -1.0f + 2.0f * ((s * 37) % 100) / 100.0f, angle = 0.7f * s;
        data.insert(data.end(), {std::cos(angle) * std::sqrt(1 - z * z), std::sin(angle) * std::sqrt(1 - z * z), z,
                                 ((s * 53) % 100) / 100.0f});
    }
    auto once = [&] {
        StaticRig g(counts, p, 0.25f, 6, data);
        // Must come before pass, whose layout works within these capacities.
        g.setCapacity(12, 12, 12, 800);
        g.rig.look.gValue2[3] = 0.5f;
        g.pass();
        return g.rig.get(kRigOut, p.size());
    };
    setThreadCount(1);
    const std::vector<float> one = once();
    // hardware_concurrency may return 0, and at least two threads are needed for the comparison to
    // mean anything.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = once();
    setThreadCount(0);
    // Compares bytes, so even a 0 that turned into -0 would fail.
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
    float before = 0.0f, after = 0.0f;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        const std::size_t tip = 3 * (8 * s + 7);
        before += std::fabs(p[tip] - 1.63f) + std::fabs(p[tip + 1] - 1.63f);
        after += std::fabs(one[tip] - 1.63f) + std::fabs(one[tip + 1] - 1.63f);
    }
    EXPECT_GT(after, before);  // the tips spread apart
}

}  // namespace
}  // namespace quorvane::gpu
