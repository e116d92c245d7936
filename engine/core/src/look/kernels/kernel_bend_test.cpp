/*
 * Runs the Bend, Direction, Transform, Displace and Gravity kernels on a single short strand whose
 * result can be worked out by hand. ShaperRig lays out the strand and its root frame; each test
 * then sets parameters in look, runs a kernel and reads the output buffer. Settings stay in look
 * between runs, so a rig used for several cases carries earlier values along unless the test
 * replaces them.
 */
#include "kernel_test_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

// One strand of four points along `dir`, rooted at the origin on a scalp
// whose normal is +y (or not rooted), with no U direction.
struct ShaperRig : KernelRig {
    // Kept so that tests can compare the output with the untouched input.
    std::vector<float> in;
    ShaperRig(float dx, float dy, float dz, bool rooted = true) {
        bindings.in4 = kRigAux0;
        put(0, prefixOffsets({4}));
        for (int i = 0; i < 4; ++i) in.insert(in.end(), {dx * i, dy * i, dz * i});
        put(kRigIn, in);
        put(kRigOut, std::vector<float>(12, 0.0f));
        // Two records of four floats: the root normal with the rooted mark in its fourth place,
        // then an all-zero U direction.
        put(kRigAux0, std::vector<float>{0, 1, 0, rooted ? 1.0f : 0.0f, 0, 0, 0, 0});
        look.gStrandCount = 1;
    }
    // Sets the angle alone; start and end stay as the test left them. When they are equal and at
    // the root, every segment takes the full angle.
    std::vector<float> bend(float degrees) {
        look.gValue[0] = degrees;
        run(kBend, 1, 64);
        return get(kRigOut, 12);
    }
};

TEST(BendKernel, UnderTheNormalNeverPastItNorBelowTheScalp) {
    ShaperRig flat(1, 0, 0);
    // The strand lies 90 degrees from the normal, so 120 is cut to 90 and the tip moves from (3,
    // 0, 0) to (0, 3, 0).
    const std::vector<float> up = flat.bend(120.0f);  // stops at the normal
    EXPECT_NEAR(up[9], 0.0f, 1e-5f);
    EXPECT_NEAR(up[10], 3.0f, 1e-5f);
    EXPECT_EQ(flat.bend(-120.0f), flat.in);  // not below the tangent plane

    ShaperRig standing(0, 1, 0);
    // It already points along the normal, so a positive bend has nowhere to go.
    EXPECT_EQ(standing.bend(45.0f), standing.in);
    const std::vector<float> down = standing.bend(-120.0f);  // down to −90 only
    EXPECT_NEAR(down[10], 0.0f, 1e-5f);
    // Without a U direction the test does not fix which way the strand falls, so it checks only
    // the tip's horizontal distance from the root.
    EXPECT_NEAR(std::hypot(down[9], down[11]), 3.0f, 1e-5f);
}

// Equal start and end bend at that one place (a kink); a strand of one
// point is copied by Bend and Direction and moved by Transform.
TEST(BendKernel, EqualStartAndEndKinkAndOnePointStrands) {
    ShaperRig flat(1, 0, 0);
    flat.look.gValue[1] = flat.look.gValue[2] = 0.5f;
    // The points sit at 1/3, 2/3 and 1 of the strand. With the step at 0.5 the first segment stays
    // and the other two take all 60 degrees, which turns (1, 0) into (0.5, 0.866).
    const std::vector<float> kinked = flat.bend(60.0f);
    EXPECT_EQ(std::vector<float>(kinked.begin(), kinked.begin() + 6),
              std::vector<float>(flat.in.begin(), flat.in.begin() + 6));
    for (int i = 2; i < 4; ++i) {
        const float dx = kinked[3 * i] - kinked[3 * i - 3], dy = kinked[3 * i + 1] - kinked[3 * i - 2];
        EXPECT_NEAR(dx, 0.5f, 1e-5f) << i;
        EXPECT_NEAR(dy, std::sqrt(0.75f), 1e-5f) << i;
    }

    ShaperRig one(1, 0, 0);
    one.put(0, prefixOffsets({1}));
    one.put(kRigIn, std::vector<float>{2, 3, 4});
    const std::vector<float> bent = one.bend(45.0f);
    // The read returns twelve floats, but only the first three belong to this strand.
    EXPECT_EQ(std::vector<float>(bent.begin(), bent.begin() + 3), (std::vector<float>{2, 3, 4}));
    // A 2 selects the plain numbers in gValue, so no field or strand record is read.
    one.look.gFlag[1] = one.look.gFlag[2] = one.look.gFlag[3] = 2;
    one.look.gValue[2] = 1.0f;
    one.run(kDirection, 1, 64);
    EXPECT_EQ(one.get(kRigOut, 3), (std::vector<float>{2, 3, 4}));
    // Drops the settings of the two earlier kernels, whose flags and values Transform would read
    // with other meanings. The strand count goes too and must be set again.
    one.look = Look{};
    one.look.gStrandCount = 1;
    one.look.gValue[0] = 1.0f;
    one.look.gValue2[1] = 2.0f;  // along the root normal in strand space
    one.run(kTransform, 1, 64);
    EXPECT_EQ(one.get(kRigOut, 3), (std::vector<float>{2, 5, 4}));
}

TEST(DirectionKernel, CopiesUnrootedAndWeakStrandsAndTurnsOppositeOnes) {
    ShaperRig unrooted(0, -1, 0, false);
    unrooted.look.gFlag[1] = unrooted.look.gFlag[2] = unrooted.look.gFlag[3] = 2;
    unrooted.look.gValue[2] = 1.0f;
    unrooted.run(kDirection, 1, 64);
    EXPECT_EQ(unrooted.get(kRigOut, 12), unrooted.in);

    ShaperRig opposite(0, -1, 0);
    opposite.look.gFlag[1] = opposite.look.gFlag[2] = opposite.look.gFlag[3] = 2;
    // Weight 0 must copy the strand even though its target lies the opposite way.
    opposite.look.gValue[2] = 0.0f;
    opposite.run(kDirection, 1, 64);
    EXPECT_EQ(opposite.get(kRigOut, 12), opposite.in);
    opposite.look.gValue[2] = 4.0f;  // counts as 1
    // Incline 0 makes the normal the target, exactly opposite the strand. The cross product gives
    // no axis there, so this covers the fallback to any perpendicular one.
    opposite.run(kDirection, 1, 64);
    const std::vector<float> out = opposite.get(kRigOut, 12);
    EXPECT_NEAR(out[10], 3.0f, 1e-5f);
    EXPECT_NEAR(out[9], 0.0f, 1e-5f);
    EXPECT_NEAR(out[11], 0.0f, 1e-5f);
}

TEST(TransformKernel, ZeroScaleCollapsesOntoRootOrPivotPlusTheOffset) {
    ShaperRig strand(1, 0.5f, 0);
    strand.look.gValue[0] = 0.0f;
    strand.look.gValue2[0] = 0.0f;
    strand.look.gValue2[1] = 2.0f;  // along the root normal in strand space
    strand.run(kTransform, 1, 64);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strand.get(kRigOut, 12)[3 * i], 0.0f);
        EXPECT_EQ(strand.get(kRigOut, 12)[3 * i + 1], 2.0f);
    }
    strand.look.gFlag[0] = 1;
    const float pivot[3] = {5, 6, 7};
    // The pivot is row 1 of the seed words, words 4 to 6, stored as float bits.
    std::memcpy(&strand.look.gOctaveSeeds[4], pivot, 12);
    strand.look.gValue2[0] = 1.0f;
    strand.look.gValue2[2] = 3.0f;
    strand.run(kTransform, 1, 64);
    const std::vector<float> world = strand.get(kRigOut, 12);
    // The offset is not scaled, so every point lands on the pivot (5, 6, 7) plus (1, 2, 3).
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<float>(world.begin() + 3 * i, world.begin() + 3 * i + 3), (std::vector<float>{6, 8, 10}));
}

TEST(DisplaceKernel, PushesAlongTheDirectionButNeverTheRoot) {
    ShaperRig rig(1, 0, 0, false);
    rig.look.gValue[0] = 0.5f;
    rig.look.gFlag[0] = 1;  // along the normal, but unrooted: the direction param
    rig.look.gValue2[2] = 1.0f;
    rig.run(kDisplace, 1, 64);
    // The three free points all move by the full 0.5 along z, and the root stays at zero.
    EXPECT_EQ(rig.get(kRigOut, 12), (std::vector<float>{0, 0, 0, 1, 0, 0.5f, 2, 0, 0.5f, 3, 0, 0.5f}));
}

TEST(GravityKernel, DroopsAndKeepsSegmentLengths) {
    // The direction (0.6, 0.8, 0) has length 1, so each segment must still measure 1 after
    // drooping.
    ShaperRig rig(0.6f, 0.8f, 0);
    rig.look.gValue[0] = 2.0f;
    rig.look.gValue2[1] = -1.0f;
    rig.run(kGravity, 1, 64);
    const std::vector<float> out = rig.get(kRigOut, 12);
    for (int i = 1; i < 4; ++i) {
        const float dx = out[3 * i] - out[3 * i - 3], dy = out[3 * i + 1] - out[3 * i - 2],
                    dz = out[3 * i + 2] - out[3 * i - 1];
        EXPECT_NEAR(std::sqrt((dx * dx + dy * dy) + dz * dz), 1.0f, 1e-5f) << i;
    }
    EXPECT_LT(out[10], rig.in[10]);
    rig.look.gValue[0] = 0.0f;
    rig.run(kGravity, 1, 64);
    // No pull takes the copying path, so the points must match exactly.
    EXPECT_EQ(rig.get(kRigOut, 12), rig.in);
}

// Full stiffness holds the whole strand; a zero-length segment lands on the
// point before it and leaves the rest as the strand without it droops.
TEST(GravityKernel, AStiffStrandStaysAndAZeroLengthSegmentAddsNothing) {
    // Stiffness is capped at 1, so 3 must hold the strand just as well. The points are still
    // summed up again segment by segment, hence a tolerance and not equality.
    for (float stiffness : {1.0f, 3.0f}) {
        ShaperRig rig(0.6f, 0.8f, 0);
        rig.look.gValue[0] = 2.0f;
        rig.look.gValue[1] = stiffness;
        rig.look.gValue2[1] = -1.0f;
        rig.run(kGravity, 1, 64);
        const std::vector<float> out = rig.get(kRigOut, 12);
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], rig.in[i], 1e-6f) << stiffness << " " << i;
    }

    const auto droop = [](const std::vector<float>& points) {
        // The direction given here does not matter, because the strand is replaced below.
        ShaperRig rig(0, 1, 0);
        const uint32_t n = static_cast<uint32_t>(points.size() / 3);
        rig.put(0, prefixOffsets({n}));
        rig.put(kRigIn, points);
        rig.look.gValue[0] = 2.0f;
        rig.look.gValue2[1] = -1.0f;
        rig.run(kGravity, 1, 64);
        return rig.get(kRigOut, n * 3);
    };
    // Both strands have the same total length, and the repeated point adds no arc. The later
    // segments therefore go through the same arithmetic, and the tips can be compared exactly.
    const std::vector<float> doubled = droop({0, 0, 0, 0.6f, 0.8f, 0, 0.6f, 0.8f, 0, 1.2f, 1.6f, 0});
    const std::vector<float> single = droop({0, 0, 0, 0.6f, 0.8f, 0, 1.2f, 1.6f, 0});
    EXPECT_EQ(std::vector<float>(doubled.begin() + 6, doubled.begin() + 9),
              std::vector<float>(doubled.begin() + 3, doubled.begin() + 6));
    EXPECT_EQ(std::vector<float>(doubled.begin() + 9, doubled.end()),
              std::vector<float>(single.begin() + 6, single.end()));
    // Shows that the strand did sag, so the match above is not that of two strands standing still.
    EXPECT_LT(single[7], 1.6f);
}

}  // namespace
}  // namespace quorvane::gpu
