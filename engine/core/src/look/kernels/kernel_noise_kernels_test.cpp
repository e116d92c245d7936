/*
 * Runs the Noise, NoisePoints and Flyaway kernels over small made-up strands and compares the
 * output buffer with the input or with another run. NoiseRig gathers strands through addStrand,
 * and run uploads them, sets the counts in look and dispatches by strand or by point. FlyawayRig
 * builds on it and appends the length draws for the time of one run. Settings in look persist
 * between runs of a rig, so a test changes just the values it is about.
 */
#include "kernel_noise.h"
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
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

// Stricter than comparing floats: -0 and +0 differ here. The size check comes first so memcmp
// stays inside both vectors.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

// Wavy strands with per-strand noise offsets and draws.
struct NoiseRig : KernelRig {
    std::vector<uint32_t> counts;
    std::vector<float> in;
    std::vector<float> data;  // one record per strand, then (flyaway) the length draws

    // Base setup: amplitude 0.3, frequency 1.7, three octaves, and a fraction of 1 so that strands
    // move whatever their draw.
    NoiseRig() {
        look.gValue[0] = 0.3f;
        look.gValue[1] = 1.7f;
        look.gValue[2] = 1.0f;
        look.gFlag[0] = 3;
        for (uint32_t o = 0; o < 8; ++o) {
            look.gOctaveSeeds[2 * o] = 0x2545f491u * (o + 7);
            look.gOctaveSeeds[2 * o + 1] = 0x4f6cdd1du + 3 * o;
        }
    }
    // The number of strands so far shifts both the points and the noise offset, so strands differ
    // from one another. The draw goes into the record's fourth float, where noiseAmplitude and
    // flyawayThread look for it.
    void addStrand(uint32_t n, float draw) {
        const float k = static_cast<float>(counts.size());
        counts.push_back(n);
        for (uint32_t i = 0; i < n; ++i) {
            const float f = static_cast<float>(i);
            in.insert(in.end(), {0.1f * k + 0.02f * std::sin(f), 0.2f * f, 0.05f * k});
        }
        data.insert(data.end(), {std::fmod(37.1f * k, 1000.0f), std::fmod(91.3f * k + 5.0f, 1000.0f), 3.3f * k, draw});
    }
    uint32_t points() const { return static_cast<uint32_t>(in.size() / 3); }
    std::vector<float> run(int32_t kernel, bool uniform = false) {
        put(0, prefixOffsets(counts));
        put(1, data);
        put(kRigIn, in);
        // The output starts at -7, a value no test strand holds, so a point the kernel fails to
        // write shows up in comparisons with the input.
        put(kRigOut, std::vector<float>(in.size(), -7.0f));
        look.gStrandCount = static_cast<uint32_t>(counts.size());
        look.gPointCount = points();
        // A nonzero uniform count is right only when all strands have as many points as the first.
        look.gUniformCount = uniform ? counts[0] : 0;
        if (kernel == kNoisePoints) {
            std::vector<uint32_t> owner;
            // One strand index per point: counts of 1 and 3 give 0, 1, 1, 1.
            for (uint32_t s = 0; s < counts.size(); ++s) owner.insert(owner.end(), counts[s], s);
            put(19, owner);
            KernelRig::run(kernel, points(), 256);
        } else {
            KernelRig::run(kernel, counts.size(), 64);
        }
        return get(kRigOut, in.size());
    }
};

TEST(NoiseKernel, PointsThreadsEqualStrandThreadsExceptKinkyWorld) {
    for (uint32_t space : {0u, 1u})
        for (uint32_t mode : {0u, 1u}) {
            NoiseRig rig;
            // Every third strand is a lone root; the rest have 2 to 14 points.
            for (uint32_t s = 0; s < 40; ++s) rig.addStrand(s % 3 == 0 ? 1 : 2 + s % 13, 0.5f);
            rig.look.gFlag[1] = space;
            rig.look.gFlag[2] = mode;
            const std::vector<float> strands = rig.run(kNoise);
            const std::vector<float> points = rig.run(kNoisePoints);
            EXPECT_NE(strands, rig.in);
            // Kinky world noise must differ: the strand kernel measures arc length from the root,
            // while the point kernel falls back to the strand's own parameter.
            EXPECT_EQ(sameBits(strands, points), !(space == 1 && mode == 1)) << space << mode;
            // p steps by the count of the strand just checked, so it stands on a root each time.
            // This relies on there being no empty strand.
            for (uint32_t p = 0, s = 0; s < rig.counts.size(); p += rig.counts[s++])
                for (int c = 0; c < 3; ++c) EXPECT_EQ(strands[3 * p + c], rig.in[3 * p + c]);  // roots stay
        }
    NoiseRig uniform;  // one common point count: strands found by division
    for (int s = 0; s < 30; ++s) uniform.addStrand(7, 0.5f);
    EXPECT_TRUE(sameBits(uniform.run(kNoise), uniform.run(kNoisePoints, true)));
}

TEST(NoiseKernel, StrandsLeftOutAndSilentPointsAreBitIdentical) {
    NoiseRig rig;
    for (int s = 0; s < 10; ++s) rig.addStrand(6, 0.1f * s);
    // Strand 0 has a draw of exactly 0 and must still stay put, as the draw has to be below the
    // fraction.
    rig.look.gValue[2] = 0.0f;  // fraction 0
    EXPECT_TRUE(sameBits(rig.run(kNoise), rig.in));
    rig.look.gValue[2] = 0.55f;  // strands drawn at 0.55 and above keep their points
    const std::vector<float> some = rig.run(kNoise);
    for (int s = 0; s < 10; ++s) {
        // Six points of three floats make 18 floats per strand.
        const bool kept = std::equal(some.begin() + 18 * s, some.begin() + 18 * (s + 1), rig.in.begin() + 18 * s);
        EXPECT_EQ(kept, 0.1f * s >= 0.55f) << s;
    }
    rig.look.gValue[2] = 1.0f;
    rig.look.gValue[0] = 0.0f;  // amplitude 0
    for (uint32_t mode : {0u, 1u}) {
        rig.look.gFlag[2] = mode;
        EXPECT_TRUE(sameBits(rig.run(kNoise), rig.in));
    }
}

TEST(NoiseKernel, SpacingOfACellOrMoreSilencesSmoothStrandNoise) {
    NoiseRig rig;
    rig.addStrand(5, 0.5f);
    // The finer octaves span 2 and 4 cells per segment, so with the first at 1 all three weights
    // are zero.
    rig.look.gValue[1] = 4.0f;  // four segments: a cell each
    EXPECT_TRUE(sameBits(rig.run(kNoise), rig.in));
    rig.look.gFlag[2] = 1;  // kinky ignores the spacing
    EXPECT_NE(rig.run(kNoise), rig.in);
}

TEST(NoiseKernel, OctaveCountsOutsideTheSeedsClamp) {
    NoiseRig rig;
    for (int s = 0; s < 8; ++s) rig.addStrand(9, 0.5f);
    for (uint32_t space : {0u, 1u}) {
        rig.look.gFlag[1] = space;
        // The lambda changes the shared rig, so the space flag set by the loop stays in force for
        // the runs it makes.
        const auto at = [&](uint32_t octaves, int32_t kernel) {
            rig.look.gFlag[0] = octaves;
            return rig.run(kernel);
        };
        for (int32_t kernel : {kNoise, kNoisePoints}) {
            EXPECT_TRUE(sameBits(at(0, kernel), at(1, kernel)));
            EXPECT_TRUE(sameBits(at(12, kernel), at(8, kernel)));
        }
    }
}

TEST(NoiseKernel, EmptyAndSinglePointStrands) {
    NoiseRig rig;
    rig.addStrand(0, 0.5f);
    rig.addStrand(1, 0.5f);
    rig.addStrand(3, 0.5f);
    const std::vector<float> out = rig.run(kNoise);
    // The empty strand adds no floats, so the first six are the lone point and the root of the
    // three-point strand.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 6, rig.in.begin()));
}

// Flyaway: strands of `n` points, their length draws after their records.
struct FlyawayRig : NoiseRig {
    // Flyaway reads the same slots differently: gValue[1] is the fraction, gValue[2] the noise
    // frequency and gValue[3] where the fade begins.
    FlyawayRig() {
        look.gFlag[0] = 1;
        look.gValue[0] = 0.4f;
        look.gValue[1] = 1.0f;
        look.gValue[2] = 2.0f;
        look.gValue[3] = 0.0f;
    }
    std::vector<float> fly(float lengthDraw = 0.75f) {
        std::vector<float> saved = data;
        // Draws must come after all the strand records, so they are added here and taken off again
        // after the run. Otherwise a later addStrand or fly would find them in the place of
        // records. Only the first float of each is read.
        for (std::size_t s = 0; s < counts.size(); ++s) data.insert(data.end(), {lengthDraw, 0, 0, 0});
        const std::vector<float> out = run(kFlyaway);
        data = saved;
        return out;
    }
};

TEST(FlyawayKernel, FractionZeroAndShortStrandsStayPut) {
    FlyawayRig rig;
    rig.addStrand(5, 0.0f);
    rig.addStrand(1, 0.0f);
    rig.addStrand(5, 0.3f);
    rig.look.gValue[1] = 0.0f;
    EXPECT_TRUE(sameBits(rig.fly(), rig.in));
    rig.look.gValue[1] = 1.0f;
    const std::vector<float> out = rig.fly();
    EXPECT_NE(out, rig.in);
    // Floats 15 to 17 follow the five points of strand 0. The strand's draw of 0 picks it, but
    // with fewer than two points it is copied.
    EXPECT_TRUE(std::equal(out.begin() + 15, out.begin() + 18, rig.in.begin() + 15));  // the one-point strand
}

TEST(FlyawayKernel, NoStrayNoLengthLandsOnTheStrandAndStandOutDropsTheNoise) {
    FlyawayRig rig;
    rig.addStrand(6, 0.2f);
    rig.look.gValue[0] = 0.0f;
    const std::vector<float> still = rig.fly(0.0f);
    // Near and not equal, because a picked strand is resampled along its length even when nothing
    // pushes it.
    for (std::size_t i = 0; i < still.size(); ++i) EXPECT_NEAR(still[i], rig.in[i], 1e-6f) << i;

    // standOut 1: each point moves along the root direction only.
    FlyawayRig out;
    out.addStrand(6, 0.2f);
    out.look.gValue2[0] = 1.0f;
    const std::vector<float> moved = out.fly(0.0f);
    const Vec3f root(out.in[0], out.in[1], out.in[2]);
    const Vec3f dir = (Vec3f(out.in[3], out.in[4], out.in[5]) - root).normalized();
    for (int i = 1; i < 6; ++i) {
        const Vec3f d = Vec3f(moved[3 * i], moved[3 * i + 1], moved[3 * i + 2]) -
                        Vec3f(out.in[3 * i], out.in[3 * i + 1], out.in[3 * i + 2]);
        const float len = d.length();
        EXPECT_GT(len, 0.0f);
        // The dot product with a unit direction equals the length only if the move points the same
        // way as that direction.
        EXPECT_NEAR(dot(d, dir), len, 1e-5f) << i;
        EXPECT_LE(len, 0.4f * 1.0f + 1e-6f);  // at most the stray, faded
    }
}

TEST(FlyawayKernel, PointsBeforeTheStartKeepTheirPlaceAndStraysGrowLonger) {
    FlyawayRig rig;
    rig.addStrand(11, 0.2f);
    rig.look.gValue[3] = 0.5f;
    const std::vector<float> out = rig.fly(0.0f);
    // With 11 points, point 5 sits at parameter 0.5, just where the fade begins, so it and those
    // before it get a push of zero.
    for (int i = 0; i <= 5; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * i + c], rig.in[3 * i + c]) << i;
    FlyawayRig longer;
    longer.addStrand(11, 0.2f);
    longer.look.gValue[0] = 0.0f;
    longer.look.gValue2[1] = 0.5f;
    const std::vector<float> grown = longer.fly(1.0f);
    // The extension is 0.5 * 1, so the tip is sampled at 1.5: its y goes from 2.0 to about 3.0,
    // above the bound of 2.8.
    EXPECT_GT(grown[3 * 10 + 1], longer.in[3 * 10 + 1] * 1.4f);  // tip past the old tip along the strand
}

TEST(NoiseKernels, OutputDoesNotDependOnThreads) {
    auto runAll = [] {
        std::vector<float> all;
        for (uint32_t space : {0u, 1u})
            for (uint32_t mode : {0u, 1u}) {
                NoiseRig rig;
                // 1500 strands fill 24 groups of 64, enough to share out among threads. Draws run
                // from 0 to 0.996, so a fraction of 0.8 mixes moved and untouched strands.
                for (int s = 0; s < 1500; ++s) rig.addStrand(1 + s % 14, 0.001f * (s % 997));
                rig.look.gValue[2] = 0.8f;
                rig.look.gFlag[1] = space;
                rig.look.gFlag[2] = mode;
                for (int32_t k : {kNoise, kNoisePoints}) {
                    const std::vector<float> out = rig.run(k);
                    all.insert(all.end(), out.begin(), out.end());
                }
            }
        FlyawayRig fly;
        for (int s = 0; s < 1500; ++s) fly.addStrand(1 + s % 14, 0.001f * (s % 997));
        fly.look.gValue[1] = 0.6f;
        fly.look.gValue2[0] = 0.3f;
        fly.look.gValue2[1] = 0.2f;
        const std::vector<float> out = fly.fly();
        all.insert(all.end(), out.begin(), out.end());
        return all;
    };
    setThreadCount(1);
    const std::vector<float> one = runAll();
    // hardware_concurrency may return 0, and the comparison needs at least two threads to mean
    // anything.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = runAll();
    setThreadCount(0);
    EXPECT_TRUE(sameBits(one, many));
}

}  // namespace
}  // namespace quorvane::gpu
