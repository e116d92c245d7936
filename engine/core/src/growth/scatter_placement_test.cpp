#include "growth/scatter_placement.h"

#include <quorvane/foundation/cow_array.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace {

ScalpMesh unitSquare() {
    return ScalpMesh(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                     std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
}

// A placement's arrays go back to the work-array pool (not the strand pool)
// and serve the next one with their old contents: every key and root is
// written again, so the placement is the one fresh arrays give, whatever
// another seed left in them.
TEST(ScatterPlacement, PooledArraysPlaceAsFreshOnes) {
    const ScalpMesh square = unitSquare();
    ParamSet params;
    const double rho = 800000.0;  // past the pool's threshold for keys and roots
    params.set("density", ParamValue{rho});
    const ScalarField density(params, "density", &square, nullptr);
    detail::ArrayPool<uint64_t>::workArrays().release();
    detail::ArrayPool<StrandRoot>::workArrays().release();
    const std::size_t strandKeys = detail::ArrayPool<uint64_t>::instance().bytesHeld();

    auto fresh = placeRandomRoots(square, 5, density, rho, false, 1.0, nullptr, nullptr);
    const std::vector<uint64_t> keys = fresh->keys;
    const std::vector<StrandRoot> roots = fresh->scatteredRoots;
    ASSERT_GT(keys.size() * sizeof(uint64_t), detail::kPoolThresholdBytes);
    fresh.reset();
    auto other = placeRandomRoots(square, 6, density, rho, false, 1.0, nullptr, nullptr);
    ASSERT_EQ(other->keys.size(), keys.size()) << "the test needs the same count from both seeds";
    ASSERT_NE(other->keys, keys);
    other.reset();
    EXPECT_GT(detail::ArrayPool<uint64_t>::workArrays().bytesHeld(), 0u);
    EXPECT_GT(detail::ArrayPool<StrandRoot>::workArrays().bytesHeld(), 0u);
    EXPECT_EQ(detail::ArrayPool<uint64_t>::instance().bytesHeld(), strandKeys);

    auto again = placeRandomRoots(square, 5, density, rho, false, 1.0, nullptr, nullptr);
    EXPECT_EQ(again->keys, keys);
    EXPECT_EQ(again->scatteredRoots, roots);
}

}  // namespace
}  // namespace quorvane
