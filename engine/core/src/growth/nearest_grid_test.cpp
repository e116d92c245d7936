#include "growth/nearest_grid.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/point_index.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvane {
namespace {

// Random points on a wavy sheet, a lattice (equal distances everywhere) and
// a few far outliers: every answer the grid gives is the tree's, and it gives
// one for nearly every random query.
TEST(NearestGrid, AnswersAsTheTreeDoesOrDeclines) {
    std::vector<Vec3f> random;
    for (uint64_t i = 0; i < 20000; ++i) {
        const float x = unitFromHash(hash64(3 * i)) * 10.0f, y = unitFromHash(hash64(3 * i + 1)) * 10.0f;
        random.push_back({x, y, 0.3f * std::sin(x) * std::cos(y)});
    }
    random.push_back({40.0f, 40.0f, 40.0f});
    std::vector<Vec3f> lattice;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) lattice.push_back({x * 0.1f, y * 0.1f, 0.0f});
    struct Case {
        const std::vector<Vec3f>* points;
        float spacing;
        std::size_t k;
        bool mostlyAnswered;
    };
    for (const Case& c : {Case{&random, 0.075f, 24, true}, Case{&random, 0.075f, 5, true},
                          Case{&lattice, 0.1f, 24, false}}) {
        const NearestGrid grid(*c.points, 1.5f * c.spacing, 3.2f * c.spacing);
        const PointIndex tree(*c.points);
        std::size_t answered = 0;
        for (std::size_t i = 0; i < c.points->size(); ++i) {
            const Vec3f q = (*c.points)[i];
            uint32_t got[NearestGrid::kMaxNearest];
            std::size_t found = 0;
            if (!grid.nearest(q, c.k, got, &found)) continue;
            ++answered;
            std::size_t want[64];
            float d2[64];
            ASSERT_EQ(found, tree.nearest(q, c.k, want, d2));
            for (std::size_t j = 0; j < found; ++j) ASSERT_EQ(got[j], want[j]) << "query " << i << " place " << j;
        }
        if (c.mostlyAnswered)
            EXPECT_GT(answered, c.points->size() * 99 / 100);
        else
            EXPECT_LT(answered, c.points->size() / 2) << "the lattice ties nearly everywhere";
    }
}

// Enough points that the cell order is sorted in pieces and merged.
TEST(NearestGrid, ManyPointsKeepTheirCellOrderAndAnswers) {
    std::vector<Vec3f> points;
    for (uint64_t i = 0; i < 150000; ++i)
        points.push_back({unitFromHash(hash64(2 * i)) * 30.0f, unitFromHash(hash64(2 * i + 1)) * 30.0f, 0.0f});
    const NearestGrid grid(points, 0.1f, 0.2f);
    const PointIndex tree(points);
    ASSERT_EQ(grid.order().size(), points.size());
    std::vector<uint8_t> seen(points.size(), 0);
    for (uint32_t i : grid.order()) seen[i] += 1;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(points.size()));
    // The order is by cell (x fastest), then by index within a cell.
    double lo[2] = {1e300, 1e300};
    for (const Vec3f& p : points) lo[0] = std::min(lo[0], double(p.x)), lo[1] = std::min(lo[1], double(p.y));
    auto key = [&](uint32_t i) {
        const double x = std::floor((points[i].x - lo[0]) * (1.0 / double(0.1f)));
        const double y = std::floor((points[i].y - lo[1]) * (1.0 / double(0.1f)));
        return std::make_pair(std::make_pair(y, x), i);
    };
    for (std::size_t j = 1; j < grid.order().size(); ++j)
        ASSERT_LT(key(grid.order()[j - 1]), key(grid.order()[j])) << j;
    for (std::size_t i = 0; i < points.size(); i += 997) {
        uint32_t got[NearestGrid::kMaxNearest];
        std::size_t found = 0;
        if (!grid.nearest(points[i], 24, got, &found)) continue;
        std::size_t want[24];
        float d2[24];
        ASSERT_EQ(found, tree.nearest(points[i], 24, want, d2));
        for (std::size_t j = 0; j < found; ++j) ASSERT_EQ(got[j], want[j]) << i;
    }
}

TEST(NearestGrid, SmallSetsAndBadPoints) {
    const std::vector<Vec3f> three{{0, 0, 0}, {1, 0, 0}, {0, 3, 0}};
    uint32_t got[NearestGrid::kMaxNearest];
    std::size_t found = 0;
    // An answer far beyond the widened reach is left to the tree.
    EXPECT_FALSE(NearestGrid(three, 0.5f, 0.2f).nearest({0.9f, 0.1f, 0.0f}, 24, got, &found));
    const NearestGrid grid(three, 0.5f, 2.0f);
    // Fewer points than asked: all of them, nearest first, once the reach takes in the whole set.
    ASSERT_TRUE(grid.nearest({0.9f, 0.1f, 0.0f}, 24, got, &found));
    ASSERT_EQ(found, 3u);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[1], 0u);
    EXPECT_EQ(got[2], 2u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(grid.nearest({nan, 0.0f, 0.0f}, 2, got, &found));
    const NearestGrid bad(std::vector<Vec3f>{{0, 0, 0}, {nan, 0, 0}}, 0.5f, 1.0f);
    EXPECT_FALSE(bad.nearest({0.0f, 0.0f, 0.0f}, 1, got, &found));
    EXPECT_TRUE(bad.order().empty());
}

}  // namespace
}  // namespace quorvane
