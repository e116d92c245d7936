/*
 * Pins the rate rules, the conversions in both directions and the frame limit. Most checks compare
 * doubles exactly, so reordering the arithmetic in the conversions can fail them even where the
 * mathematics is the same.
 */
#include <quorvane/graph/frame_time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

TEST(FrameTime, NtscRatesAreTakenAsExactFractions) {
    struct Case {
        double rate;
        double base;
    };
    const Case cases[] = {{23.976, 24},           {29.97, 30}, {59.94, 60}, {119.88, 120}, {47.952, 48}, {14.985, 15},
                          {24000.0 / 1001.0, 24}, {0.999, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(ntscBaseRate(c.rate), c.base);
        EXPECT_EQ(exactFramesPerSecond(c.rate), c.base * 1000.0 / 1001.0);
    }
    EXPECT_EQ(exactFramesPerSecond(23.976), 24000.0 / 1001.0);
    EXPECT_EQ(exactFramesPerSecond(0.999), 1000.0 / 1001.0);
    EXPECT_EQ(frameToSeconds(1, 29.97), 1001.0 / 30000.0);
    // The rounded and the exact spelling of a rate must give identical bits, since both lead to
    // base 24.
    EXPECT_EQ(frameToSeconds(7, 24000.0 / 1001.0), frameToSeconds(7, 23.976));
}

TEST(FrameTime, WholeAndNearMissRatesAreKept) {
    // 23.98 and 23.97 lie close to 23.976 but outside the tolerance: 23.97 * 1.001 is 23.99397,
    // more than 0.0024 from 24.
    for (const double rate : {24.0, 25.0, 30.0, 12.0, 23.98, 23.97, 0.5}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(ntscBaseRate(rate), 0.0);
        EXPECT_EQ(exactFramesPerSecond(rate), rate);
        EXPECT_EQ(frameToSeconds(3, rate), 3 / rate);
        EXPECT_EQ(secondsToFrame(0.25, rate), 0.25 * rate);
    }
    EXPECT_EQ(frameToSeconds(1, 24), 1.0 / 24.0);
}

TEST(FrameTime, InvalidRatesCountAs24) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double rate : {0.0, -30.0, nan, inf, -inf}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(exactFramesPerSecond(rate), 24.0);
        EXPECT_EQ(frameToSeconds(12, rate), 0.5);
        EXPECT_EQ(secondsToFrame(0.5, rate), 12.0);
        // ntscBaseRate is called here with the raw rate, so it has to cope with NaN and infinity
        // itself.
        EXPECT_EQ(ntscBaseRate(rate), 0.0);
    }
}

TEST(FrameTime, FramesAndSecondsConvertBack) {
    // The round trip may be off by a few of the smallest steps a double has near 100, so this
    // check has a tolerance.
    EXPECT_NEAR(secondsToFrame(frameToSeconds(100, 29.97), 29.97), 100.0, 100.0 * 4e-16);
    // Multiplications come before the one division.
    EXPECT_EQ(secondsToFrame(1.5, 29.97), 30.0 * 1000.0 * 1.5 / 1001.0);
    EXPECT_EQ(frameToSeconds(-5, 23.976), -5.0 * 1001.0 / 24000.0);
    for (const double rate : {23.976, 24.0, 0.5, 0.0}) {
        EXPECT_EQ(frameToSeconds(0, rate), 0.0);
        EXPECT_LT(frameToSeconds(-2, rate), 0.0);
    }
}

}  // namespace
}  // namespace quorvane

TEST(FrameTime, FrameCountsAndTheirLimit) {
    EXPECT_EQ(quorvane::frameCountOf(1, 2, 0.1), 11.0);
    EXPECT_EQ(quorvane::frameCountOf(1, 2, 0.3), 4.0);
    EXPECT_EQ(quorvane::frameCountOf(1, 1, 1), 1.0);
    const char* tooMany = "the frame range makes more than 1000000 frames: use a larger step";
    try {
        // The count is about 1e300 and must be refused by comparing doubles, before anything turns
        // it into an integer.
        quorvane::checkFrameCount(1, 2, 1e-300, false);
        FAIL() << "a tiny step passed";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), tooMany);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NO_THROW(quorvane::checkFrameCount(1, 2, nan, false));
    EXPECT_THROW(quorvane::checkFrameCount(1, 2, nan, true), std::invalid_argument);
    // Exactly 1000000 frames still pass, and one more fails.
    EXPECT_NO_THROW(quorvane::checkFrameCount(1, 1000000, 1, true));
    EXPECT_THROW(quorvane::checkFrameCount(1, 1000001, 1, true), std::invalid_argument);
}
