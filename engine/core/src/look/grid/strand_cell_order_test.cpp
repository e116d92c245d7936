#include "strand_cell_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quorvane::gpu {
namespace {

// Strands of two points each, their roots where root(s) says, laid out as the
// engine uploads them: offsets in pairs, points in one array.
struct Strands {
    std::vector<uint32_t> offsets;
    std::vector<float> points;
    Look look{};
    KernelArgs args;

    template <typename Root>
    Strands(uint32_t n, Root root) {
        for (uint32_t s = 0; s < n; ++s) {
            offsets.push_back(2 * s);
            offsets.push_back(2 * s + 2);
            const Vec3f p = root(s);
            for (int k = 0; k < 2; ++k) points.insert(points.end(), {p.x, p.y, p.z + k});
        }
        look.gStrandCount = n;
        look.gTable2[3] = 1;
        args.look = &look;
        args.gOffsets = {offsets.data(), 4 * offsets.size()};
        args.gIn = {reinterpret_cast<uint32_t*>(points.data()), 4 * points.size()};
    }
};

// A scrambled grid of 128 x 128 roots: neighbours in index order lie anywhere.
Vec3f scrambled(uint32_t s) {
    const uint32_t k = (s * 40503u) & 16383u;
    return Vec3f(static_cast<float>(k % 128), static_cast<float>(k / 128), 0.0f);
}

TEST(StrandCellOrder, OrdersEveryStrandOnceNeighboursTogether) {
    const uint32_t n = StrandCellOrder::kFewestStrands;
    Strands strands(n, scrambled);
    StrandCellOrder cells;
    const uint32_t* order = cells.orderFor(strands.args);
    ASSERT_NE(order, nullptr);
    std::vector<int> seen(n, 0);
    for (uint32_t t = 0; t < n; ++t) {
        ASSERT_LT(order[t], n);
        ++seen[order[t]];
    }
    for (uint32_t s = 0; s < n; ++s) EXPECT_EQ(seen[s], 1) << "strand " << s;
    // Every aligned block of 4 x 4 roots is one run of the order.
    for (uint32_t t = 0; t < n; t += 16) {
        const Vec3f first = scrambled(order[t]);
        for (uint32_t k = 1; k < 16; ++k) {
            const Vec3f p = scrambled(order[t + k]);
            EXPECT_EQ(std::floor(p.x / 4), std::floor(first.x / 4)) << "at " << t + k;
            EXPECT_EQ(std::floor(p.y / 4), std::floor(first.y / 4)) << "at " << t + k;
        }
    }
}

TEST(StrandCellOrder, LeavesFewStrandsAndUnplacedRootsAlone) {
    Strands few(StrandCellOrder::kFewestStrands - 1, scrambled);
    StrandCellOrder cells;
    EXPECT_EQ(cells.orderFor(few.args), nullptr);

    // Runs of 16 strands on one root: index order is local enough already.
    Strands runs(StrandCellOrder::kFewestStrands,
                 [](uint32_t s) { return Vec3f(static_cast<float>(s / 16 % 128), static_cast<float>(s / 2048), 0.0f); });
    EXPECT_EQ(cells.orderFor(runs.args), nullptr);

    // Roots that are not finite go last, in index order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint32_t n = StrandCellOrder::kFewestStrands;
    Strands odd(n, [&](uint32_t s) { return s % 3 == 0 ? Vec3f(nan, 0.0f, 0.0f) : scrambled(s); });
    const uint32_t* order = cells.orderFor(odd.args);
    ASSERT_NE(order, nullptr);
    const uint32_t placed = n - (n + 2) / 3;
    for (uint32_t t = 0; t < n; ++t) {
        if (t < placed) EXPECT_NE(order[t] % 3, 0u) << "at " << t;
        if (t > placed) EXPECT_LT(order[t - 1], order[t]) << "at " << t;
    }
}

}  // namespace
}  // namespace quorvane::gpu
