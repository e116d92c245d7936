/*
 * Checks the grid lookup against a plain loop over the points, for cell edges and limits from tiny
 * to infinite, then the inputs that leave a grid unusable. Both results are sorted before they are
 * compared, because the lookup promises no order.
 */
#include "points_within.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Runs a 64-bit generator whose top 24 bits, scaled by 2^-24, give floats in [0, 1). The same seed
// gives the same points on each run, in a box a tenth as high as it is wide.
std::vector<Vec3f> scattered(std::size_t n, uint64_t seed, float size) {
    std::vector<Vec3f> out(n);
    for (Vec3f& p : out) {
        auto unit = [&] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<float>(seed >> 40) * 0x1p-24f;
        };
        p = Vec3f(unit() * size, unit() * size, unit() * size * 0.1f);
    }
    return out;
}

// Every point within the limit, as a brute force measures it, in any order;
// false past `most`. Cell edges from far below to far above the spacing, and
// an infinite one, change nothing.
TEST(PointsWithin, GathersWhatEveryPointTellsAlone) {
    const std::vector<Vec3f> points = scattered(2000, 5, 10.0f);
    // The third query lies outside the points' box, and the last sits on a point, so even a limit
    // of 0 has a match.
    const std::vector<Vec3f> queries = {Vec3f(5.0f, 5.0f, 0.5f), Vec3f(0.0f, 0.0f, 0.0f), Vec3f(-20.0f, 3.0f, 0.0f),
                                        points[17]};
    const double inf = std::numeric_limits<double>::infinity();
    for (double cell : {0.01, 0.3, 2.0, 100.0, inf}) {
        const PointsWithin within(points, cell);
        ASSERT_TRUE(within.usable());
        for (const Vec3f& q : queries)
            for (double limit : {0.0, 0.25, 4.0, 900.0, inf}) {
                std::vector<std::pair<float, uint32_t>> want;
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const float dx = q.x - points[i].x, dy = q.y - points[i].y, dz = q.z - points[i].z;
                    // The sum has to keep this order: the pairs are compared exactly, and another
                    // order could round differently.
                    const float d = (dy * dy + dx * dx) + dz * dz;
                    if (static_cast<double>(d) <= limit) want.emplace_back(d, static_cast<uint32_t>(i));
                }
                std::vector<std::pair<float, uint32_t>> got;
                ASSERT_TRUE(within.gather(q, limit, points.size(), got));
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(got, want) << cell << " " << limit;
                if (want.size() > 1) {
                    got.clear();
                    // Allowing one fewer than the matches has to report failure.
                    EXPECT_FALSE(within.gather(q, limit, want.size() - 1, got));
                }
            }
    }
}

TEST(PointsWithin, IsNotUsableWithoutSoundPoints) {
    EXPECT_FALSE(PointsWithin({}, 1.0).usable());
    EXPECT_FALSE(PointsWithin({Vec3f(0, 0, 0)}, 0.0).usable());
    EXPECT_FALSE(PointsWithin({Vec3f(0, 0, 0), Vec3f(std::nanf(""), 0, 0)}, 1.0).usable());
    const PointsWithin one({Vec3f(1, 2, 3)}, 1.0);
    ASSERT_TRUE(one.usable());
    std::vector<std::pair<float, uint32_t>> got;
    EXPECT_TRUE(one.gather(Vec3f(1, 2, 3), 0.0, 1, got));
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace quorvane
