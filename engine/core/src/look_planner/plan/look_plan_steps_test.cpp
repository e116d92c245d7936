/*
 * Checks the plan helpers on small inputs worked out by hand, including the edges: repeated ids,
 * points below the origin, no strands and an index past the table.
 */
#include "quorvane/look/look_plan_steps.h"

#include <gtest/gtest.h>

#include "graph/core_test_operators.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

TEST(LookPlanSteps, DenseIndexKeepsFirstIndices) {
    DenseIndex dense;
    EXPECT_EQ(dense.indexOf(70), 0u);
    EXPECT_EQ(dense.indexOf(5), 1u);
    EXPECT_EQ(dense.indexOf(70), 0u);
    EXPECT_EQ(dense.indexOf(9), 2u);
    EXPECT_EQ(dense.ids(), (std::vector<uint64_t>{70, 5, 9}));
}

TEST(LookPlanSteps, WeldRootCompressesThePath) {
    // 4 -> 3 -> 2 -> 1 -> 1; 0 alone.
    std::vector<uint32_t> parent{0, 1, 1, 2, 3};
    EXPECT_EQ(weldRoot(parent, 4), 1u);
    // Entries 3 and 4 now point straight at root 1; entry 2 already did.
    EXPECT_EQ(parent, (std::vector<uint32_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(weldRoot(parent, 0), 0u);
}

TEST(LookPlanSteps, GridCellsFloorBelowTheOrigin) {
    const Vec3f origin(1.0f, 0.0f, -2.0f);
    EXPECT_EQ(gridCell(Vec3f(1.0f, 0.49f, -2.0f), origin, 0.5f), (std::array<int64_t, 3>{0, 0, 0}));
    // The quotients are -0.2, 1.0 and -2.2. A point on a border belongs to the upper cell.
    EXPECT_EQ(gridCell(Vec3f(0.9f, 0.5f, -3.1f), origin, 0.5f), (std::array<int64_t, 3>{-1, 1, -3}));
    // Far past 32 bits of cells.
    EXPECT_EQ(gridCell(Vec3f(1e12f, 0.0f, -2.0f), Vec3f(0.0f, 0.0f, -2.0f), 1.0f)[0], int64_t(999999995904));
}

TEST(LookPlanSteps, InterpolatePointCounts) {
    EXPECT_EQ(interpolatePointCount(nullptr), 0u);
    auto strands = coretest::makeStrands(2, 20);
    EXPECT_EQ(interpolatePointCount(strands.get()), 32u);
    strands->addStrand(7, std::vector<Vec3f>(33, Vec3f(0, 0, 0)));
    strands->addStrand(8, std::vector<Vec3f>(31, Vec3f(0, 0, 0)));
    EXPECT_EQ(interpolatePointCount(strands.get()), 33u);
    // Strands the preview leaves out do not count.
    std::vector<float>& preview = strands->addStrandChannel("_preview", 1.0f);
    // Index 2 is the strand with 33 points. Without it the longest has 31, so the minimum of 32
    // applies.
    preview[2] = 0.0f;
    EXPECT_EQ(interpolatePointCount(strands.get()), 32u);
}

TEST(LookPlanSteps, Unassigned) {
    const std::vector<int32_t> table{-1, 0};
    EXPECT_TRUE(unassigned(true, table, 0));
    EXPECT_FALSE(unassigned(false, table, 0));
    EXPECT_FALSE(unassigned(true, table, 1));
    // An index past the table's end does not count as unassigned.
    EXPECT_FALSE(unassigned(true, table, 5));
}

}  // namespace
}  // namespace quorvane
