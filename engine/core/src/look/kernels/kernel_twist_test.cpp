/*
 * Checks the twist kernel, which turns strands about given axes, and the twist axes kernel, which
 * averages clump members into such axes. Axes builds the axis buffer by hand, and TwistRig
 * collects strands with their plan records, uploads everything and returns the turned points.
 * Strands must be added before twist is called, since the uploads are sized from what has been
 * collected. Expected values are worked out from simple geometry or taken from a second run with a
 * different setup.
 */
#include "kernel_test_rig.h"

#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigAux1;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

// Copies the bits, because the kernel compares roots as words and not as numbers.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Axes as the twist axes buffer lays them out: 32 points each, then lengths.
struct Axes {
    std::vector<std::vector<float>> points;
    std::vector<float> lengths;
    // The length is given, not measured from the points, so a test can pair a straight axis with
    // length 0 or a collapsed one with length 1.
    void addLine(float x0, float y0, float z0, float dx, float dy, float dz, float length) {
        std::vector<float> p;
        for (int k = 0; k < 32; ++k) {
            const float t = static_cast<float>(k) / 31.0f;
            p.insert(p.end(), {x0 + dx * t, y0 + dy * t, z0 + dz * t});
        }
        points.push_back(p);
        lengths.push_back(length);
    }
    std::vector<float> buffer() const {
        std::vector<float> b;
        for (const auto& p : points) b.insert(b.end(), p.begin(), p.end());
        b.insert(b.end(), lengths.begin(), lengths.end());
        return b;
    }
};

// Strands of `n` points standing up +y from their roots, beside an axis.
struct TwistRig : KernelRig {
    std::vector<uint32_t> counts;
    std::vector<float> in;
    std::vector<uint32_t> records;

    TwistRig() {
        bindings.in4 = kRigAux0;
        bindings.in5 = kRigAux1;
        // The window for the axis direction is one step between axis points to either side.
        look.gValue2[0] = 1.0f / 31.0f;
    }
    void addStrand(float x, float z, uint32_t n, uint32_t axis, bool rootMatches = true) {
        counts.push_back(n);
        // A strand of one point has no n - 1 to divide by, so it sits at height 0.
        for (uint32_t i = 0; i < n; ++i)
            in.insert(in.end(), {x, n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f, z});
        // A mismatch is made in the record alone, by storing x + 1; the strand stays where it is,
        // so its output can be compared with that of a matching strand.
        records.insert(records.end(), {axis, rootMatches ? bits(x) : bits(x + 1.0f), bits(0.0f), bits(z)});
    }
    std::vector<float> twist(const Axes& axes, float turns, bool given = false) {
        put(0, prefixOffsets(counts));
        put(kRigIn, in);
        // Filled with -7 so that a point the kernel fails to write shows up as a difference.
        put(kRigOut, std::vector<float>(in.size(), -7.0f));
        put(kRigAux0, records);
        put(kRigAux1, axes.buffer());
        look.gStrandCount = static_cast<uint32_t>(counts.size());
        look.gValue[0] = turns;
        look.gFlag[0] = given ? 1 : 0;
        look.gFlag[1] = static_cast<uint32_t>(axes.lengths.size());
        run(kTwist, counts.size(), 64);
        return get(kRigOut, in.size());
    }
};

// Pins the exact float, since the half-width reaches the kernel as these bits.
TEST(TwistKernel, HalfWidthIsOneThirtyFirst) { EXPECT_EQ(bits(1.0f / 31.0f), 0x3d042108u); }

TEST(TwistKernel, CopiesBitForBitWhenThereIsNothingToTurn) {
    Axes straight;
    straight.addLine(0, 0, 0, 0, 1, 0, 1.0f);
    Axes flat;
    flat.addLine(0, 0, 0, 0, 1, 0, 0.0f);  // an axis of length 0
    struct Case {
        const char* what;
        uint32_t n;
        uint32_t axis;
        float turns;
        const Axes* axes;
    } cases[] = {
        {"one point", 1, 0, 0.25f, &straight},           {"no axis", 5, 0xFFFFFFFFu, 0.25f, &straight},
        {"axis past the count", 5, 1, 0.25f, &straight}, {"turns 0", 5, 0, 0.0f, &straight},
        {"zero-length axis", 5, 0, 0.25f, &flat},
    };
    for (const Case& c : cases) {
        TwistRig rig;
        rig.addStrand(0.3f, 0.1f, c.n, c.axis);
        EXPECT_EQ(rig.twist(*c.axes, c.turns), rig.in) << c.what;
    }
    // The root mismatches and axes are marked as given, so the search runs only if the count is
    // above 0. With none, axis 0 fails the range test and the strand is copied.
    TwistRig none;  // given axes, but none in the stage
    none.addStrand(0.3f, 0.1f, 5, 0, false);
    EXPECT_EQ(none.twist(Axes{}, 0.25f, true), none.in);
}

TEST(TwistKernel, TurnsGrowToTheTipAndNegativeTurnsTheOtherWay) {
    Axes axes;
    axes.addLine(0, 0, 0, 0, 1, 0, 1.0f);
    for (float turns : {0.25f, -0.25f}) {
        TwistRig rig;
        rig.addStrand(1.0f, 0.0f, 9, 0);
        const std::vector<float> out = rig.twist(axes, turns);
        // The root keeps its bits; the tip has turned a quarter about +y.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 3, rig.in.begin()));
        const float* tip = &out[3 * 8];
        // 0.25 turns on an axis of length 1 is a right angle at the tip, which takes (1, 1, 0)
        // about +y to (0, 1, -1). The negative sign ends at z = 1.
        EXPECT_NEAR(tip[0], 0.0f, 1e-5f);
        EXPECT_NEAR(tip[1], 1.0f, 1e-5f);
        EXPECT_NEAR(tip[2], turns > 0 ? -1.0f : 1.0f, 1e-5f);
        // Halfway the angle is half of the tip's: an eighth of a turn.
        const float* mid = &out[3 * 4];
        // Point 4 of 9 lies at t = 0.5, so its angle is 45 degrees and x is about 0.707.
        EXPECT_NEAR(mid[0], std::cos(0.25f * 3.14159265f), 1e-5f);
        EXPECT_NEAR(mid[2], (turns > 0 ? -1.0f : 1.0f) * std::sin(0.25f * 3.14159265f), 1e-5f);
        // Every point keeps its distance from the axis.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(std::hypot(out[3 * i], out[3 * i + 2]), 1.0f, 1e-5f);
    }
}

TEST(TwistKernel, AMovedRootFindsItsNearestAxisAgainLowerIndexOnTies) {
    Axes axes;
    // Seen from a root at the origin, the first two axes start at squared distance 1 and the third
    // at 25, so only the first two tie.
    axes.addLine(-1, 0, 0, 0, 1, 0, 1.0f);
    axes.addLine(1, 0, 0, 0, 1, 0, 1.0f);
    axes.addLine(0, 5, 0, 0, 1, 0, 1.0f);

    TwistRig onZero;  // planned on axis 0, root unchanged
    onZero.addStrand(0.0f, 0.0f, 6, 0);
    const std::vector<float> zero = onZero.twist(axes, 0.3f, true);

    TwistRig onOne;  // planned on axis 1, root unchanged: axis 1 stays
    onOne.addStrand(0.0f, 0.0f, 6, 1);
    const std::vector<float> one = onOne.twist(axes, 0.3f, true);
    // The two results must differ, or the comparisons below could not tell which axis was used.
    EXPECT_NE(zero, one);

    TwistRig moved;  // planned on axis 1, root moved: axes 0 and 1 tie, 0 wins
    moved.addStrand(0.0f, 0.0f, 6, 1, false);
    EXPECT_EQ(moved.twist(axes, 0.3f, true), zero);

    TwistRig kept;  // axes not given: the record is trusted as is
    kept.addStrand(0.0f, 0.0f, 6, 1, false);
    EXPECT_EQ(kept.twist(axes, 0.3f, false), one);
}

TEST(TwistKernel, APointWhereTheAxisCollapsesStaysPut) {
    Axes axes;
    // Length 1 keeps the rate above zero, so the strand is not simply copied; each point is held
    // by the check on the axis direction.
    axes.addLine(0, 0.5f, 0, 0, 0, 0, 1.0f);  // all 32 points at one place
    TwistRig rig;
    rig.addStrand(1.0f, 0.0f, 5, 0);
    EXPECT_EQ(rig.twist(axes, 0.25f), rig.in);
}

// Clump member lists: offsets then strand indices.
std::vector<uint32_t> memberLists(const std::vector<std::vector<uint32_t>>& clumps) {
    // {0, 1} and {3} give offsets 0, 2, 3 and then entries 0, 1, 3. The leading 0 makes one more
    // offset than there are clumps, so an empty clump is two equal offsets.
    std::vector<uint32_t> offsets{0}, entries;
    for (const auto& c : clumps) {
        entries.insert(entries.end(), c.begin(), c.end());
        offsets.push_back(static_cast<uint32_t>(entries.size()));
    }
    offsets.insert(offsets.end(), entries.begin(), entries.end());
    return offsets;
}

TEST(TwistAxesKernel, MeansOfMembersWithEmptyClumpsZeroAndSinglePointsPulling) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    // Strand 0: (0,0,0)-(0,2,0); strand 1: (2,0,0)-(2,2,0); strand 2: one point
    // (4,4,4); strand 3: no points.
    rig.put(0, prefixOffsets({2, 2, 1, 0}));
    // Five points in all: strand 3 is empty and adds no coordinates.
    rig.put(kRigIn, std::vector<float>{0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0, 4, 4, 4});
    // Clumps: {0, 1}, {3} (pointless), {0, 2}, {0, 3}.
    rig.put(kRigAux0, memberLists({{0, 1}, {3}, {0, 2}, {0, 3}}));
    const uint32_t clumps = 4;
    // 97 floats a clump: 32 points of three, plus one length after all the points.
    rig.put(kRigOut, std::vector<float>(97 * clumps, -7.0f));
    rig.look.gFlag[1] = clumps;
    // One group handles two clumps, so the count is rounded up: 4 clumps need 2 groups, or 128
    // threads.
    rig.run(kTwistAxes, 64 * ((clumps + 1) / 2), 64);
    const std::vector<float> out = rig.get(kRigOut, 97 * clumps);
    const float* lengths = &out[96 * clumps];
    for (int k = 0; k < 32; ++k) {
        const float t = static_cast<float>(k) / 31.0f;
        const float* a = &out[3 * k];
        EXPECT_EQ(a[0], 1.0f);
        EXPECT_FLOAT_EQ(a[1], 2.0f * t);
        const float* empty = &out[96 + 3 * k];
        EXPECT_EQ(empty[0], 0.0f);
        EXPECT_EQ(empty[1], 0.0f);
        EXPECT_EQ(empty[2], 0.0f);
        const float* pulled = &out[2 * 96 + 3 * k];
        // Strand 0 has x = 0 and the single point x = 4, with a mean of 2. In y the point adds its
        // 4 at every step, so the axis runs from 2 to 3.
        EXPECT_EQ(pulled[0], 2.0f);
        EXPECT_FLOAT_EQ(pulled[1], (2.0f * t + 4.0f) / 2.0f);
        EXPECT_EQ(pulled[2], 2.0f);
        // A pointless member still counts in the divisor.
        const float* halved = &out[3 * 96 + 3 * k];
        EXPECT_FLOAT_EQ(halved[1], t);
    }
    // The lengths follow from the y spans: 0 to 2 for the first clump, 2 to 3 for the third and 0
    // to 1 for the last.
    EXPECT_NEAR(lengths[0], 2.0f, 1e-5f);
    EXPECT_EQ(lengths[1], 0.0f);
    EXPECT_NEAR(lengths[2], 1.0f, 1e-5f);
    EXPECT_NEAR(lengths[3], 1.0f, 1e-5f);
}

TEST(TwistKernel, OutputDoesNotDependOnThreads) {
    Axes axes;
    for (int a = 0; a < 7; ++a) axes.addLine(0.5f * a, 0, 0.1f * a, 0.1f, 1, -0.2f, 1.1f + 0.1f * a);
    auto runOnce = [&] {
        TwistRig rig;
        for (int s = 0; s < 3000; ++s)
            rig.addStrand(0.001f * s, 0.37f * (s % 11), 2 + s % 9, s % 8 == 7 ? 0xFFFFFFFFu : s % 7, s % 3 != 0);
        return rig.twist(axes, 0.7f, true);
    };
    setThreadCount(1);
    const std::vector<float> one = runOnce();
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = runOnce();
    setThreadCount(0);
    EXPECT_TRUE(std::memcmp(one.data(), many.data(), one.size() * 4) == 0);
}

}  // namespace
}  // namespace quorvane::gpu
