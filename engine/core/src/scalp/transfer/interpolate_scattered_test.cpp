#include <quorvane/scalp/interpolate_scattered.h>

#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(InterpolateScattered, InverseSquaredDistanceOfTheFourNearest) {
    const std::vector<Vec3f> queries = {Vec3f(0, 0, 0), Vec3f(5, 5, 5), Vec3f(1, 0, 0)};
    // One sample alone gives its value everywhere.
    EXPECT_EQ(interpolateScattered({Vec3f(1, 0, 0)}, {0.7f}, queries), (std::vector<float>{0.7f, 0.7f, 0.7f}));
    // Squared distances 1 and 4, values 0 and 1: weights 1 and 0.25.
    const auto two = interpolateScattered({Vec3f(1, 0, 0), Vec3f(0, 2, 0)}, {0.0f, 1.0f}, {Vec3f(0, 0, 0)});
    EXPECT_FLOAT_EQ(two[0], 0.2f);
    // A query on a sample takes its value outright; values are not clamped.
    const auto on = interpolateScattered({Vec3f(1, 0, 0), Vec3f(0, 2, 0)}, {3.0f, -1.0f}, {Vec3f(1, 0, 0)});
    EXPECT_EQ(on[0], 3.0f);
    // Only the four nearest count.
    const std::vector<Vec3f> five = {Vec3f(1, 0, 0), Vec3f(-1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, -1, 0), Vec3f(9, 0, 0)};
    EXPECT_FLOAT_EQ(interpolateScattered(five, {1, 1, 1, 1, 100}, {Vec3f(0, 0, 0)})[0], 1.0f);
    EXPECT_EQ(interpolateScattered({}, {}, queries), (std::vector<float>(3, 0.0f)));

    const PointIndex index(std::vector<Vec3f>{Vec3f(1, 0, 0), Vec3f(0, 2, 0)});
    EXPECT_EQ(interpolateScatteredAt(&index, {0.0f, 1.0f}, Vec3f(0, 0, 0)), two[0]);
    EXPECT_EQ(interpolateScatteredAt(nullptr, {}, Vec3f(0, 0, 0)), 0.0f);
}

TEST(InterpolateScattered, RestPointsOrPoints) {
    ScalpMesh scalp = scalp_testing::gridMesh(2, [](float, float) { return 0.0f; });
    EXPECT_EQ(restPointsOrPoints(scalp), scalp.points);
    std::vector<Vec3f> rest = scalp.points;
    for (Vec3f& p : rest) p.z += 1.0f;
    scalp.setRestPoints(rest);
    EXPECT_EQ(restPointsOrPoints(scalp), rest);
}

}  // namespace
}  // namespace quorvane
