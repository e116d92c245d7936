/*
 * Pins down how a view scale becomes a whole level, eight to each doubling, and how a camera, its
 * centre and its orbit point become a pair of such levels. The previous levels go in as the last
 * two arguments, and INT32_MIN stands both for no previous level and for no level at all. Several
 * expectations rebuild a scale as two to the level over eight, so they follow the rounded scale
 * and not the raw one.
 */
#include <quorvane/display/strand_lod.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// A value whose 8 log2 is the given level, nudged so that it is not below it
// in magnitude (float rounding would otherwise decide the halfway cases).
float valueAtLevel(double level) {
    float v = static_cast<float>(std::exp2(level / 8.0));
    const double target = std::fabs(level);
    // Stepping one float at a time away from 1 raises the magnitude of the logarithm: upwards for
    // 40.5, towards zero for -40.5.
    while (std::fabs(8.0 * std::log2(static_cast<double>(v))) < target) {
        v = std::nextafter(v, level > 0 ? std::numeric_limits<float>::infinity() : 0.0f);
    }
    return v;
}

TEST(LodViewKey, QuantizeHoldsNearThePreviousLevelAndRoundsHalfAway) {
    // With 40 as the previous level, 40.7 would round to 41 but is held at 40, while 40.8 moves
    // on; below, 39.3 holds and 39.2 moves. A scale that hovers near a halfway point therefore
    // does not flip the level.
    EXPECT_EQ(quantizeLodScale(static_cast<float>(std::exp2(40.7 / 8.0)), 40), 40);
    EXPECT_EQ(quantizeLodScale(static_cast<float>(std::exp2(40.8 / 8.0)), 40), 41);
    EXPECT_EQ(quantizeLodScale(static_cast<float>(std::exp2(39.3 / 8.0)), 40), 40);
    EXPECT_EQ(quantizeLodScale(static_cast<float>(std::exp2(39.2 / 8.0)), 40), 39);
    EXPECT_EQ(quantizeLodScale(valueAtLevel(40.5), INT32_MIN), 41);
    EXPECT_EQ(quantizeLodScale(valueAtLevel(-40.5), INT32_MIN), -41);
    // A scale with no finite logarithm yields no level, even though 3 was the previous one.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        EXPECT_EQ(quantizeLodScale(bad, 3), INT32_MIN) << bad;
    }
}

TEST(LodViewKey, NoLevelsWithoutAFocalLengthOrWithTheCameraInsideTheOrbit) {
    const Vec3f eye(0, 0, 10), dir(0, 0, -1), centre(0, 0, 0);
    for (float f : {0.0f, -5.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        for (bool ortho : {false, true}) {
            const LodViewKey k = lodViewKey(eye, dir, f, ortho, centre, centre, INT32_MIN, INT32_MIN);
            EXPECT_EQ(k.level, INT32_MIN);
            EXPECT_EQ(k.farLevel, INT32_MIN);
        }
    }
    // Orbit point 1 deep, 2 from the centre: the camera may be inside.
    const LodViewKey inside =
        lodViewKey(Vec3f(0, 0, 0), dir, 1000.0f, false, Vec3f(0, 0, 1), Vec3f(0, 0, -1), INT32_MIN, INT32_MIN);
    EXPECT_EQ(inside.level, INT32_MIN);
    EXPECT_EQ(inside.farLevel, INT32_MIN);
    // Here the orbit point is 2 deep but 3 from the centre, so the camera may still be inside.
    const LodViewKey edge =
        lodViewKey(Vec3f(0, 0, 0), dir, 1000.0f, false, Vec3f(0, 0, 1), Vec3f(0, 0, -2), INT32_MIN, INT32_MIN);
    EXPECT_EQ(edge.level, INT32_MIN);
}

TEST(LodViewKey, TumblingAboutTheOrbitPointKeepsTheKey) {
    const Vec3f orbit(1, 2, 3), centre(1.4f, 2.3f, 2.8f);
    const LodViewKey first = lodViewKey(orbit + Vec3f(0, 0, 12), Vec3f(0, 0, -3), 1500.0f, false, centre, orbit,
                                        INT32_MIN, INT32_MIN);
    ASSERT_NE(first.level, INT32_MIN);
    EXPECT_GT(first.level, first.farLevel);
    // Every offset has length 12, so only the direction of view changes. The direction is passed
    // unnormalized, with length 3 above and 12 here, and the key must not depend on that.
    for (int i = 1; i < 24; ++i) {
        const float a = 0.27f * static_cast<float>(i), b = 0.11f * static_cast<float>(i);
        const Vec3f offset(12.0f * std::sin(a) * std::cos(b), 12.0f * std::sin(b), 12.0f * std::cos(a) * std::cos(b));
        const LodViewKey k = lodViewKey(orbit + offset, -offset, 1500.0f, false, centre, orbit, INT32_MIN, INT32_MIN);
        EXPECT_EQ(k, first) << i;
    }
}

TEST(LodViewKey, OrthographicKeysScaleEveryPointAlike) {
    // The orbit point lies behind the camera and a level still comes out. 8 log2 37 is about 41.7,
    // so the level is 42 and the scale read back is about 38.05, not 37.
    const LodViewKey k = lodViewKey(Vec3f(0, 0, 5), Vec3f(0, 0, -1), 37.0f, true, Vec3f(0, 0, 0),
                                    Vec3f(0, 0, 40), INT32_MIN, INT32_MIN);
    EXPECT_EQ(k.level, quantizeLodScale(37.0f, INT32_MIN));
    EXPECT_EQ(k.farLevel, k.level);
    const LodViewScale s(k);
    const float expected = static_cast<float>(std::exp2(k.level / 8.0));
    EXPECT_TRUE(s.fixedScale);
    for (float r : {0.0f, 1.0f, 1e6f}) {
        EXPECT_EQ(s.maxScale(r), expected);
        EXPECT_EQ(s.minScale(r), expected);
    }
    EXPECT_EQ(k.nearScale(100.0f), expected);
}

TEST(LodViewKey, NearScaleRisesToInfinityAtTheNearDistance) {
    const LodViewKey k = lodViewKey(Vec3f(0, 0, 20), Vec3f(0, 0, -1), 1000.0f, false, Vec3f(0, 0, 0.5f),
                                    Vec3f(0, 0, 0), INT32_MIN, INT32_MIN);
    ASSERT_NE(k.level, INT32_MIN);
    const float s = static_cast<float>(std::exp2(k.level / 8.0));
    EXPECT_NEAR(k.nearScale(0.0f), s, s * 1e-5f);
    // A negative argument counts as zero. From there the scale grows until it is infinite at
    // nearDistance.
    EXPECT_EQ(k.nearScale(-3.0f), k.nearScale(0.0f));
    EXPECT_GT(k.nearScale(1.0f), k.nearScale(0.0f));
    const LodViewScale v(k);
    EXPECT_FALSE(v.fixedScale);
    EXPECT_EQ(k.nearScale(v.nearDistance), std::numeric_limits<float>::infinity());
    EXPECT_EQ(v.maxScale(v.nearDistance * 2.0f), std::numeric_limits<float>::infinity());
    EXPECT_LT(k.farScale(1.0f), k.farScale(0.0f));
    EXPECT_GE(v.maxScale(0.0f), v.minScale(0.0f));
    EXPECT_EQ(LodViewKey().nearScale(0.0f), std::numeric_limits<float>::infinity());
}

TEST(LodViewKey, LevelFactorIsAQuarterStopPerLevelClamped) {
    // The factor is two to the level over four, with the level kept in 0 to 31: 4 gives 2, and 99
    // gives the same as 31, about 215.
    EXPECT_EQ(lodLevelFactor(0), 1.0f);
    EXPECT_EQ(lodLevelFactor(-3), 1.0f);
    EXPECT_EQ(lodLevelFactor(4), 2.0f);
    EXPECT_EQ(lodLevelFactor(31), std::exp2(7.75f));
    EXPECT_EQ(lodLevelFactor(99), lodLevelFactor(31));
}

}  // namespace
}  // namespace quorvane
