/*
 * Checks that a loop's last frame matches its first, and that timing without a usable loop falls
 * back to straight travel.
 */
#include <quorvane/motion/wind_timing.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(WindTiming, LoopsSeamlessly) {
    const Vec3f d(1.0f, 0.0f, 0.0f);
    const WindTiming first = windTiming(d, 0.5f, 2.0, 1.0 / 24.0, 24.0, true, 1.0, 49.0);
    const WindTiming last = windTiming(d, 0.5f, 2.0, 49.0 / 24.0, 24.0, true, 1.0, 49.0);
    EXPECT_EQ(first.looping, 1);
    EXPECT_EQ(first.loopAngle, 0.0f);
    EXPECT_EQ(last.loopAngle, first.loopAngle);
    EXPECT_EQ(last.flutterPhase, first.flutterPhase);
    const WindTiming before = windTiming(d, 0.5f, 2.0, 0.0, 24.0, true, 1.0, 49.0);
    // Frame 0 lies one frame before the start, so it wraps to position 47 of 48.
    EXPECT_FLOAT_EQ(before.loopAngle, static_cast<float>(47.0 / 48.0 * 6.283185307179586));
    const WindTiming still = windTiming(d, 0.0f, 2.0, 3.0, 24.0, false, 0.0, 0.0);
    EXPECT_EQ(still.noiseOffset, Vec3f(0.0f, 0.0f, 0.0f));
    // The end lies before the start, so the loop flag is ignored.
    const WindTiming notLooping = windTiming(d, 1.0f, 1.0, 0.5, 24.0, true, 10.0, 5.0);
    EXPECT_EQ(notLooping.looping, 0);
    EXPECT_EQ(notLooping.loopRadius, 0.0f);
    EXPECT_FLOAT_EQ(notLooping.noiseOffset.x, 0.5f);
}

}  // namespace
}  // namespace quorvane
