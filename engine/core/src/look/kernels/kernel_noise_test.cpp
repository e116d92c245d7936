/*
 * Checks the shared noise functions directly on a hand-filled Look, without running a kernel. The
 * lattice noise is compared with a corner hash and gradient table written out again here, and
 * vectorNoise with the engine's cached sampler, bit for bit. Further tests pin the seed layout,
 * the octave fade and clamp, and the straight run between kink knots.
 */
#include "kernel_noise.h"

#include <quorvane/look/look_kernel.h>
#include <quorvane/expr/noise.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quorvane::gpu::kernel {
namespace {

// Fills all eight seeds whatever the octave count, so counts of 0 or 12 can be tried too. Each
// seed is split low word first, the order octaveSeed joins them in.
Look seeded(uint32_t octaves) {
    Look L{};
    for (uint32_t o = 0; o < 8; ++o) {
        const uint64_t seed = 0x9e3779b97f4a7c15ull * (o + 3) ^ 0x1234567ull;
        L.gOctaveSeeds[2 * o] = static_cast<uint32_t>(seed);
        L.gOctaveSeeds[2 * o + 1] = static_cast<uint32_t>(seed >> 32);
    }
    L.gFlag[0] = octaves;
    return L;
}

bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// The corner hash as the lattice defines it, for one corner on the x axis.
uint64_t cornerHashX(int64_t ix, uint64_t seed) {
    // The signed index is widened with its sign, so cell -1 becomes 64 one bits before the
    // multiply.
    uint64_t h = seed ^ (static_cast<uint64_t>(ix) * 0x9e3779b185ebca87ull);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

float gradientX(uint64_t h) {
    static const float kX[12] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
    // Eight of the twelve entries have an x part and four have none. A low half-word of 13 picks
    // entry 1, which is -1.
    return kX[(h & 0xFFFF) % 12];
}

TEST(KernelNoise, ZeroAtLatticeCornersAndNegativeCellsWidenedWithTheirSign) {
    const Look L = seeded(1);
    // At a corner the distance to it is zero and the other corners have no weight, so the noise
    // vanishes for any seed.
    for (const Vec3f& corner : {Vec3f(0, 0, 0), Vec3f(-3, 7, 2), Vec3f(5, -1, -9)}) {
        const Vec3f v = latticeNoise(corner, octaveSeed(L, 0), 3);
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
    }
    // On the x axis between cells −1 and 0 only the two x corners count.
    const uint64_t seed = octaveSeed(L, 0);
    // Halfway through the cell both corners weigh 0.5, at distances +0.5 and -0.5. Gradients of 1
    // and -1 would give 0.25 + 0.25 = 0.5.
    const float expect =
        0.5f * (gradientX(cornerHashX(-1, seed)) * 0.5f) + 0.5f * (gradientX(cornerHashX(0, seed)) * -0.5f);
    EXPECT_EQ(latticeNoise(Vec3f(-0.5f, 0, 0), seed, 1).x, expect);
    EXPECT_EQ(latticeNoise(Vec3f(-0.5f, 0, 0), seed, 1).y, 0.0f);  // channels not asked for
}

TEST(KernelNoise, SeedsAreConsecutiveLittleEndianWords) {
    Look L{};
    // Octave 3 takes words 6 and 7, the lower one holding the low half.
    L.gOctaveSeeds[6] = 0x89abcdefu;
    L.gOctaveSeeds[7] = 0x01234567u;
    EXPECT_EQ(octaveSeed(L, 3), 0x0123456789abcdefull);
}

TEST(KernelNoise, OctaveFadeFollowsTheSpacing) {
    const Look L = seeded(5);
    const Vec3f p(0.37f, -1.21f, 2.83f);
    EXPECT_TRUE(sameBits(vectorNoise(L, p, 0.0f), vectorNoise(L, p, -2.0f)));
    // One cell per segment already silences the first octave, and the finer ones span more.
    const Vec3f gone = vectorNoise(L, p, 1.0f);
    EXPECT_EQ(gone.x, 0.0f);
    EXPECT_EQ(gone.y, 0.0f);
    EXPECT_EQ(gone.z, 0.0f);
    EXPECT_FALSE(sameBits(vectorNoise(L, p, 0.3f), vectorNoise(L, p, 0.0f)));
}

TEST(KernelNoise, EqualsTheEnginesCachedSamplerForEverySpacing) {
    for (uint32_t octaves : {1u, 3u, 8u}) {
        const Look L = seeded(octaves);
        uint64_t seeds[8];
        for (uint32_t o = 0; o < 8; ++o) seeds[o] = octaveSeed(L, o);
        for (float spacing : {0.0f, 0.1f, 0.3f, 0.7f}) {
            float weights[8];
            octaveWeights(spacing, static_cast<int>(octaves), weights);
            // One sampler serves all 40 points, so its cache is carried across cell borders.
            // noiseSmoothStrand relies on this equality to match noisePointsThread.
            VectorNoiseSampler sampler(seeds, static_cast<int>(octaves), weights);
            for (int i = 0; i < 40; ++i) {
                const Vec3f p(0.13f * i - 2.0f, 0.5f, 0.071f * i);
                EXPECT_TRUE(sameBits(vectorNoise(L, p, spacing), sampler.sample(p))) << octaves << " " << spacing;
            }
        }
    }
}

TEST(KernelNoise, OctaveCountsOutsideTheSeedsClamp) {
    const Vec3f p(1.3f, 0.2f, -0.7f);
    EXPECT_TRUE(sameBits(vectorNoise(seeded(0), p, 0.0f), vectorNoise(seeded(1), p, 0.0f)));
    EXPECT_TRUE(sameBits(vectorNoise(seeded(12), p, 0.0f), vectorNoise(seeded(8), p, 0.0f)));
}

TEST(KernelNoise, KinkAtAnIntegerIsItsKnot) {
    uint32_t bits;
    std::memcpy(&bits, &kKnotStep, 4);
    // Pins the exact float, since another rounding of the step would move the knots.
    EXPECT_EQ(bits, 0x3FCF1BBDu);
    const Look L = seeded(2);
    const Vec3f base(0.4f, 1.7f, -0.2f);
    // At a whole u the fraction is 0, so the upper knot drops out; -2 covers knots below zero.
    for (float k : {-2.0f, 0.0f, 3.0f}) EXPECT_TRUE(sameBits(kinkAt(L, base, k), kinkKnot(L, base, k)));
    // Straight between knots.
    const Vec3f a = kinkKnot(L, base, 0.0f), b = kinkKnot(L, base, 1.0f);
    const Vec3f mid = kinkAt(L, base, 0.25f);
    EXPECT_NEAR(mid.x, a.x + (b.x - a.x) * 0.25f, 1e-6f);
}

}  // namespace
}  // namespace quorvane::gpu::kernel
