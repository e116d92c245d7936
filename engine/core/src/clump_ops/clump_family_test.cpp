#include <quorvane/ops/clump_family.h>
#include <quorvane/foundation/ramp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

TEST(ClumpFamily, RepeatedRamp) {
    const Ramp ramp = Ramp::linear(0.0f, 1.0f);
    EXPECT_EQ(repeatedRamp(ramp, 0.0f, 3, 1.0f, 0.0f), ramp.evaluate(0.0f));
    EXPECT_EQ(repeatedRamp(ramp, 1.0f, 3, 1.0f, 0.0f), ramp.evaluate(1.0f));
    EXPECT_FLOAT_EQ(repeatedRamp(ramp, 0.5f, 3, 1.0f, 0.0f), ramp.evaluate(0.5f));
    // count 0 and negative act as 1.
    for (const int32_t count : {0, -4}) EXPECT_EQ(repeatedRamp(ramp, 0.25f, count, 1.0f, 0.0f), ramp.evaluate(0.25f));
    // A shift of a whole period moves the bands by one.
    EXPECT_FLOAT_EQ(repeatedRamp(ramp, 0.1f, 4, 1.0f, 1.0f), ramp.evaluate(0.4f));
    EXPECT_EQ(repeatedRamp(ramp, 0.9f, 1, 2.0f, 0.0f), ramp.evaluate(1.0f));
}

TEST(ClumpFamily, LogGrid) {
    EXPECT_EQ(snapToLogGrid(0.0f, 230), 0.0f);
    EXPECT_EQ(snapToLogGrid(-2.0f, 230), -2.0f);
    EXPECT_TRUE(std::isnan(snapToLogGrid(std::numeric_limits<float>::quiet_NaN(), 230)));
    EXPECT_EQ(snapToLogGrid(std::numeric_limits<float>::infinity(), 230), std::numeric_limits<float>::infinity());
    EXPECT_EQ(snapToLogGrid(10.0f, 230), 10.0f);
    EXPECT_EQ(snapToLogGridScaled(3.7f, 1.0), snapToLogGrid(3.7f, 230));
    EXPECT_EQ(snapToLogGridScaled(3.7f, -1.0), snapToLogGrid(3.7f, 230));
    // Neighbours within a step share a value; the grid scales with the unit.
    EXPECT_EQ(snapToLogGrid(1.0001f, 230), snapToLogGrid(0.9999f, 230));
    EXPECT_NEAR(snapToLogGridScaled(37.0f, 10.0), 10.0f * snapToLogGrid(3.7f, 230), 1e-5f);
    const float step = std::pow(10.0f, 1.0f / 230.0f);
    EXPECT_NEAR(snapToLogGrid(step * 1.001f, 230), step, 1e-6f);
}

}  // namespace
}  // namespace quorvane
