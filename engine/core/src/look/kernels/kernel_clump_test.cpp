/*
 * Runs the centers, clump and share kernels on small strands built by hand and checks the buffers
 * they write. ClumpRig gathers the strands, and its makeCenters has to come before clump, because
 * it uploads the offsets and input points and produces the centers buffer that clump reads. Both
 * steps share one look whose flag slots mean different things to the two kernels, so clump
 * rewrites the slots for its run and puts them back. The share tests use the plain rig with
 * records written word by word. Exact comparisons are used where a result should be bit for bit
 * the same, tolerances elsewhere.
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
using test::kRigOut2;
using test::prefixOffsets;

// The centers buffer of K centers: points, frames, root normals, draws, arcs.
struct CenterLayout {
    // Word offsets of the blocks, each holding all centres before the next begins. For K = 3:
    // frames at 288, normals at 1152, draws at 1164, arcs at 1176, and 1272 words in total. They
    // must agree with the strides in the kernels.
    uint32_t K;
    uint32_t frames() const { return 96 * K; }
    uint32_t normals() const { return frames() + 288 * K; }
    uint32_t draws() const { return normals() + 4 * K; }
    uint32_t arcs() const { return draws() + 4 * K; }
    uint32_t words() const { return arcs() + 32 * K; }
};

// Order of use: add the strands, list axisStrands, call makeCenters, set the values under test in
// look, then call clump as often as needed.
struct ClumpRig : KernelRig {
    std::vector<uint32_t> counts;
    std::vector<float> in;
    std::vector<uint32_t> axisStrands;  // strand of each center
    std::vector<uint32_t> centerOf;     // center of each strand
    CenterLayout layout{0};
    std::vector<float> centers;

    // Takes x, y, z triples; an empty list makes a strand without points. Axis strands are added
    // the same way, so they are clumped as well.
    void addStrand(std::vector<float> points, uint32_t center) {
        counts.push_back(static_cast<uint32_t>(points.size() / 3));
        in.insert(in.end(), points.begin(), points.end());
        centerOf.push_back(center);
    }
    // Centers from the listed strands, with arcs and frames.
    std::vector<float> makeCenters(bool given = false) {
        layout.K = static_cast<uint32_t>(axisStrands.size());
        put(0, prefixOffsets(counts));
        put(kRigIn, in);
        put(kRigOut2, axisStrands);
        // A fresh buffer is all zeros, so root normals and draws are zero in these tests. With
        // given set, the caller must have sized and filled centers beforehand.
        if (!given) centers.assign(layout.words(), 0.0f);
        put(kRigAux1, centers);
        KernelRig::bindings.in4 = kRigOut2;
        KernelRig::bindings.out1 = kRigAux1;
        look.gFlag[0] = layout.K;
        look.gFlag[1] = 1;
        // Tells the kernel to keep the points in the buffer and to compute only arcs and frames
        // from them.
        look.gFlag[2] = given ? 1 : 0;
        look.gFlag[3] = 1;
        look.gAux[1] = layout.frames();
        look.gAux[2] = layout.draws();
        look.gAux[3] = layout.arcs();
        run(kCenters, layout.K, 64);
        centers = get(kRigAux1, layout.words());
        return centers;
    }
    std::vector<float> clump() {
        std::vector<float> data;
        // The same four values for each strand: a quarter turn for the angle, half the lock
        // radius, and 0.3 for the strand's escape.
        for (std::size_t s = 0; s < counts.size(); ++s) data.insert(data.end(), {0, 0.25f, 0.5f, 0.3f});
        put(1, data);
        put(kRigAux0, centerOf);
        // The -7 fill makes a point the kernel failed to write show up in the comparisons.
        put(kRigOut, std::vector<float>(in.size(), -7.0f));
        // gFlag[3] is a switch for the centers kernel but the centre count for the clump kernel.
        // Restoring the copy also brings back the parked values for a second clump call.
        const Look saved = look;
        bindings.in4 = kRigAux0;
        bindings.in5 = kRigAux1;
        bindings.out1 = kRigOut;
        look.gStrandCount = static_cast<uint32_t>(counts.size());
        look.gFlag[3] = layout.K;
        look.gFlag[0] = look.gFlag2[3];  // repel radius, parked by the tests
        look.gFlag[1] = look.gFlag2[2];  // past tip
        look.gFlag[2] = 0;
        look.gFlag2[2] = look.gFlag2[3] = 0;
        run(kClump, counts.size(), 64);
        look = saved;
        return get(kRigOut, in.size());
    }
};

// A straight strand along y with even spacing. n must be at least 2, as the spacing divides by n -
// 1.
std::vector<float> line(float x, float z, uint32_t n, float length) {
    std::vector<float> p;
    for (uint32_t i = 0; i < n; ++i) p.insert(p.end(), {x, length * i / (n - 1), z});
    return p;
}

// The float's bits as a word, for values the kernels read back through floatOf.
uint32_t floatWord(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// An axis without points samples to the origin and a single point repeats 32 times; arcs and
// frames are zero for both.
TEST(CentersKernel, EmptyAndSinglePointAxesAndFramesAlongACurve) {
    ClumpRig rig;
    rig.addStrand({}, 0);
    rig.addStrand({0.5f, 1.5f, -2.0f}, 0);
    std::vector<float> curve;
    for (int i = 0; i < 7; ++i) curve.insert(curve.end(), {std::sin(0.4f * i), 0.3f * i, std::cos(0.4f * i)});
    rig.addStrand(curve, 0);
    rig.axisStrands = {0, 1, 2};
    const std::vector<float> out = rig.makeCenters();
    const CenterLayout& L = rig.layout;
    for (int i = 0; i < 32; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * i + c], 0.0f);
        EXPECT_EQ(out[96 + 3 * i], 0.5f);
        EXPECT_EQ(out[96 + 3 * i + 1], 1.5f);
        EXPECT_EQ(out[96 + 3 * i + 2], -2.0f);
        EXPECT_EQ(out[L.arcs() + i], 0.0f);
        EXPECT_EQ(out[L.arcs() + 32 + i], 0.0f);
        for (int w = 0; w < 9; ++w) {
            EXPECT_EQ(out[L.frames() + 9 * i + w], 0.0f);
            EXPECT_EQ(out[L.frames() + 9 * (32 + i) + w], 0.0f);
        }
    }
    // Along the curve: even arc steps, orthonormal frames, first tangent the first chord.
    const float* arcs = &out[L.arcs() + 64];
    // The steps are even along the strand, but the chords between samples shorten slightly where
    // they cross a bend, hence the wide tolerance.
    for (int i = 2; i < 32; ++i) EXPECT_NEAR(arcs[i] - arcs[i - 1], arcs[1], 2e-3f) << i;
    for (int i = 0; i < 32; ++i) {
        const float* f = &out[L.frames() + 9 * (64 + i)];
        const Vec3f t(f[0], f[1], f[2]), n(f[3], f[4], f[5]), b(f[6], f[7], f[8]);
        EXPECT_NEAR(dot(t, t), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(n, n), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(t, n), 0.0f, 1e-5f);
        // This is a squared distance, so 1e-10 allows an error of 1e-5 in length.
        EXPECT_NEAR(dot(cross(t, n) - b, cross(t, n) - b), 0.0f, 1e-10f);
    }
    const float* p = &out[192];
    const Vec3f chord = (Vec3f(p[3], p[4], p[5]) - Vec3f(p[0], p[1], p[2])).normalized();
    const float* f0 = &out[L.frames() + 9 * 64];
    // Exact equality holds because the kernel forms its first tangent with the same expression.
    EXPECT_EQ(f0[0], chord.x);
    EXPECT_EQ(f0[1], chord.y);
    EXPECT_EQ(f0[2], chord.z);
}

TEST(CentersKernel, CoincidentSamplesRepeatTheFrame) {
    ClumpRig rig;
    // The strand only fills the offsets and the axis list; the sample points come from the buffer
    // written below.
    rig.addStrand(line(0, 0, 2, 1.0f), 0);
    rig.axisStrands = {0};
    rig.layout.K = 1;
    rig.centers.assign(rig.layout.words(), 0.0f);
    for (int i = 0; i < 32; ++i) {
        const float y = static_cast<float>(i < 12 ? i : i - 1);  // samples 11 and 12 coincide
        rig.centers[3 * i] = 0.1f * y * y;
        rig.centers[3 * i + 1] = y;
    }
    const std::vector<float> out = rig.makeCenters(true);
    const float* frames = &out[rig.layout.frames()];
    // Sample 12 has no step from 11 and must repeat its frame exactly. Frames 10 and 11 differ
    // because the curve bends there, which shows the equality isn't trivial.
    EXPECT_TRUE(std::equal(frames + 9 * 11, frames + 9 * 12, frames + 9 * 12));
    EXPECT_FALSE(std::equal(frames + 9 * 10, frames + 9 * 11, frames + 9 * 11));
    for (int i = 0; i < 96; ++i) EXPECT_EQ(out[i], rig.centers[i]);  // given points stay
}

TEST(ClumpKernel, FullStrengthPutsPointsOnTheAxisAtTheirArcLength) {
    for (uint32_t pastTip : {0u, 1u}) {
        ClumpRig rig;
        rig.addStrand(line(0, 0, 5, 1.0f), 0);        // the axis, length 1
        rig.addStrand(line(0.5f, 0.2f, 9, 1.5f), 0);  // longer than the axis
        rig.addStrand(line(3, 3, 4, 1.0f), 0xFFFFFFFFu);
        rig.addStrand({}, 0);
        rig.axisStrands = {0};
        rig.makeCenters();
        rig.look.gValue[0] = 1.0f;
        rig.look.gFlag2[2] = pastTip;
        const std::vector<float> out = rig.clump();
        for (int i = 0; i < 9; ++i) {
            const float arc = 1.5f * i / 8;
            // The axis takes the first 15 floats, so this strand starts at 15 and, with nine
            // points, ends at 42, where the strand without a center begins.
            const float* p = &out[15 + 3 * i];
            if (i == 0) {
                EXPECT_EQ(p[0], 0.5f);  // the root stays
                continue;
            }
            EXPECT_NEAR(p[0], 0.0f, 1e-5f) << i;
            EXPECT_NEAR(p[2], 0.0f, 1e-5f) << i;
            // The tip at arc 1.5 lands at y = 1.5 when the axis is continued and at y = 1 when it
            // is not.
            EXPECT_NEAR(p[1], pastTip ? arc : std::min(arc, 1.0f), 1e-5f) << i;
        }
        EXPECT_TRUE(std::equal(out.begin() + 42, out.begin() + 54, rig.in.begin() + 42));  // no center
    }
}

TEST(ClumpKernel, NegativeStrengthPushesOnlyWithARepelRadiusAndKeepsSegmentLengths) {
    ClumpRig rig;
    rig.addStrand(line(0, 0, 5, 1.0f), 0);
    rig.addStrand(line(0.05f, 0.02f, 8, 1.0f), 0);
    rig.axisStrands = {0};
    rig.makeCenters();
    rig.look.gValue[0] = -1.0f;
    const std::vector<float> still = rig.clump();
    // At zero weight the gather adds nothing, so the points must match the input exactly.
    EXPECT_TRUE(std::equal(still.begin() + 15, still.end(), rig.in.begin() + 15));

    rig.look.gFlag2[3] = floatWord(0.3f);
    const std::vector<float> pushed = rig.clump();
    for (int i = 1; i < 8; ++i) {
        const float* p = &pushed[15 + 3 * i];
        const float* q = p - 3;
        // Eight points over a length of 1 make seven segments of 1/7, which the push has to leave
        // intact.
        EXPECT_NEAR(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 1.0f / 7.0f, 1e-5f) << i;
    }
    // Float 21 of the strand is its eighth and last point.
    const float* tip = &pushed[15 + 21];
    EXPECT_GT(std::hypot(tip[0], tip[2]), std::hypot(0.05f, 0.02f) + 0.1f);  // out of the parting
}

// With no repel radius a negative strength gathers nothing, but the volume
// still spreads the strand from the axis exactly as at strength 0.
TEST(ClumpKernel, NegativeStrengthWithoutARepelRadiusStillTakesTheVolume) {
    ClumpRig rig;
    rig.addStrand(line(0, 0, 5, 1.0f), 0);
    rig.addStrand(line(0.05f, 0.02f, 8, 1.0f), 0);
    rig.axisStrands = {0};
    rig.makeCenters();
    rig.look.gValue[1] = 0.5f;
    rig.look.gValue[0] = 0.0f;
    const std::vector<float> none = rig.clump();
    rig.look.gValue[0] = -1.0f;
    const std::vector<float> negative = rig.clump();
    // Strengths 0 and -1 both clamp to weight 0, so the two runs follow the same arithmetic and
    // must agree exactly.
    EXPECT_EQ(negative, none);
    EXPECT_GT(std::hypot(negative[15 + 21], negative[15 + 23]), std::hypot(0.05f, 0.02f) * 1.25f);
}

// A centre without frames has no directions to lock a strand along: the
// lock radius moves nothing then.
TEST(ClumpKernel, ACenterWithoutFramesLocksAtNoOffset) {
    ClumpRig rig;
    rig.addStrand(line(0, 0, 5, 1.0f), 0);
    rig.addStrand(line(0.05f, 0.02f, 8, 1.0f), 0);
    rig.axisStrands = {0};
    rig.makeCenters();
    rig.look.gValue[0] = 1.0f;
    // Clumps with and without a lock radius and tells whether the outputs are identical.
    const auto lockedAndNot = [&rig] {
        rig.look.gValue[3] = 0.0f;
        const std::vector<float> unlocked = rig.clump();
        rig.look.gValue[3] = 0.2f;
        return rig.clump() == unlocked;
    };
    EXPECT_FALSE(lockedAndNot());  // with frames the lock holds the strand off the axis
    // Clears only the frames and leaves points and arcs valid, so the strand still gathers. The
    // buffer has to be uploaded again by hand, as clump does not do it.
    std::fill(rig.centers.begin() + rig.layout.frames(), rig.centers.begin() + rig.layout.normals(), 0.0f);
    rig.put(kRigAux1, rig.centers);
    EXPECT_TRUE(lockedAndNot());
}

TEST(ClumpKernel, OutputDoesNotDependOnThreads) {
    auto runOnce = [](float strength) {
        ClumpRig rig;
        for (int s = 0; s < 2000; ++s) {
            std::vector<float> p;
            // Strands of 1 to 11 points, with one in nine lacking a center, so the early exits run
            // beside the full path.
            const uint32_t n = 1 + s % 11;
            for (uint32_t i = 0; i < n; ++i)
                p.insert(p.end(), {0.01f * (s % 50) + 0.03f * std::sin(0.5f * i), 0.1f * i, 0.013f * (s % 37)});
            rig.addStrand(p, s % 9 == 8 ? 0xFFFFFFFFu : s % 40);
        }
        // Axis strand 10c + 5 has a single point for c = 5, 16, 27 and 38, which puts degenerate
        // axes in the mix too.
        for (uint32_t c = 0; c < 40; ++c) rig.axisStrands.push_back(10 * c + 5);
        rig.makeCenters();
        rig.look.gValue[0] = strength;
        rig.look.gValue[2] = 0.4f;
        rig.look.gValue[3] = 0.05f;
        rig.look.gFlag2[3] = floatWord(0.1f);
        std::vector<float> out = rig.clump();
        // Appending the centers makes the comparison cover that kernel's output as well.
        out.insert(out.end(), rig.centers.begin(), rig.centers.end());
        return out;
    };
    setThreadCount(1);
    std::vector<float> one = runOnce(0.7f), push = runOnce(-0.7f);
    one.insert(one.end(), push.begin(), push.end());
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<float> many = runOnce(0.7f);
    push = runOnce(-0.7f);
    many.insert(many.end(), push.begin(), push.end());
    // Reset before the checks, because a failing ASSERT_EQ leaves the test at once.
    setThreadCount(0);
    ASSERT_EQ(one.size(), many.size());
    EXPECT_TRUE(std::memcmp(one.data(), many.data(), one.size() * 4) == 0);
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

TEST(ShareKernel, MixesNeighbourShapesAtEachRoot) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    std::vector<float> curves;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 32; ++i)
            curves.insert(curves.end(), {2.0f * c + 0.1f * c * i, 0.3f * i, std::sin(0.2f * i * (c + 1))});
    rig.put(kRigIn, curves);
    rig.put(kRigOut, std::vector<float>(curves.size(), -7.0f));
    // Centre 0 copies from 1 and 2 (weights 0.5, 0.25); centre 1 from none; centre 2 from 0.
    std::vector<uint32_t> records(27, 0);
    // Records are nine words long: centre 0 starts at 0 and centre 2 at 18, with indices from the
    // second word and weights from the sixth.
    records[0] = 2;
    records[1] = 1;
    records[2] = 2;
    records[5] = floatWord(0.5f);
    records[6] = floatWord(0.25f);
    records[18] = 1;
    records[19] = 0;
    records[23] = floatWord(1.0f);
    rig.put(kRigAux0, records);
    rig.look.gFlag[0] = 3;
    rig.run(kShare, 3, 64);
    EXPECT_EQ(rig.get(kRigOut, curves.size()), curves);  // copyAmount 0

    rig.look.gValue2[2] = 1.0f;
    rig.run(kShare, 3, 64);
    const std::vector<float> out = rig.get(kRigOut, curves.size());
    EXPECT_TRUE(std::equal(out.begin() + 96, out.begin() + 192, curves.begin() + 96));  // no sources
    for (int i = 0; i < 32; ++i)
        for (int d = 0; d < 3; ++d) {
            const float shape1 = curves[96 + 3 * i + d] - curves[96 + d];
            const float shape2 = curves[192 + 3 * i + d] - curves[192 + d];
            // The weights add up to 0.75, so the shape shrinks: at i = 10 both neighbours rise by
            // 3 in y and centre 0 ends at 1.5 + 0.75 = 2.25.
            EXPECT_NEAR(out[3 * i + d], curves[d] + shape1 * 0.5f + shape2 * 0.25f, 1e-5f);
            // Centre 2 must take centre 0's input shape, not the one just mixed for it, so this
            // also checks that sources are read from the input.
            EXPECT_NEAR(out[192 + 3 * i + d], curves[192 + d] + (curves[3 * i + d] - curves[d]), 1e-5f);
        }
}

TEST(ShareKernel, ACountPastTheRecordReadsOnlyItsFourEntries) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    std::vector<float> curves;
    // Five centres, so that centre 0 has four others to name in its record.
    for (int c = 0; c < 5; ++c)
        for (int i = 0; i < 32; ++i) curves.insert(curves.end(), {1.0f * c, 0.1f * i * (c + 1), 0.01f * i * i});
    rig.put(kRigIn, curves);
    rig.put(kRigOut, std::vector<float>(curves.size(), -7.0f));
    rig.look.gFlag[0] = 5;
    rig.look.gValue2[2] = 0.5f;
    auto shared = [&](uint32_t k) {
        std::vector<uint32_t> records(45, 0);
        records[0] = k;
        for (uint32_t j = 0; j < 4; ++j) {
            records[1 + j] = 1 + j;
            records[5 + j] = floatWord(0.2f);
        }
        rig.put(kRigAux0, records);
        rig.run(kShare, 5, 64);
        return rig.get(kRigOut, 96);
    };
    // A count of 9 would run on into the weight words and beyond the record; capped, it has to
    // give the same bits as 4.
    EXPECT_EQ(shared(9), shared(4));
}

}  // namespace
}  // namespace quorvane::gpu
