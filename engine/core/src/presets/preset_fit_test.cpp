#include <quorvane/preset_fit.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

TEST(PointBounds, LargestSideOfTheBox) {
    EXPECT_EQ(pointBounds({{0, 0, 0}, {1, -3, 2}, {0.5f, 1, -1}}), 4.0);
    EXPECT_EQ(pointBounds({}), std::nullopt);
    EXPECT_EQ(pointBounds({{2, 2, 2}}), std::nullopt);
    EXPECT_EQ(pointBounds({{2, 2, 2}, {2, 2, 2}}), std::nullopt);
    EXPECT_EQ(pointBounds({{NAN, NAN, NAN}, {NAN, NAN, NAN}}), std::nullopt);
}

}  // namespace
}  // namespace quorvane
