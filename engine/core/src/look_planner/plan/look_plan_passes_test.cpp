/*
 * Checks the array passes against values that can be worked out by hand, running some of them with
 * different grains to show that the grain does not change the result. The neighbour tests read the
 * raw records, whose nine words are a count, four centre indices and four weights.
 */
#include "quorvane/look/look_plan_passes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "graph/core_test_operators.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

TEST(LookPlanPasses, MergeSplitsAtTheCountInlineAndInParallel) {
    // Enough points for several blocks, with the split at 70000 inside the second block (65536 to
    // 131071) rather than on a block edge.
    const std::size_t count = 200000;
    std::vector<Vec3f> a(count, Vec3f(1, 0, 0)), b(count, Vec3f(2, 0, 0));
    for (std::size_t grain : {std::size_t(0), std::size_t(1000)}) {
        const std::vector<Vec3f> merged = mergePointArrays(a, b, 70000, count, grain);
        ASSERT_EQ(merged.size(), count);
        EXPECT_EQ(merged[69999].x, 1.0f);
        EXPECT_EQ(merged[70000].x, 2.0f);
        EXPECT_EQ(merged.back().x, 2.0f);
    }
}

TEST(LookPlanPasses, LengthsAndRoots) {
    const auto strands = coretest::makeStrands(3, 4);  // three unit segments each
    const std::vector<float> lengths = strandLengths(*strands, 1);
    EXPECT_EQ(lengths, (std::vector<float>{3.0f, 3.0f, 3.0f}));

    // The mesh has a single triangle, so 0 is the only face index that passes the range check in
    // rootPositions.
    ScalpMesh mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    const std::vector<Vec3f> roots = rootPositions(*strands, &mesh, 1);
    ASSERT_EQ(roots.size(), 3u);
    // Strand 0 roots on the triangle; strands 1 and 2 name triangles past the mesh.
    EXPECT_NE(roots[0].x + roots[0].y, 0.0f);
    EXPECT_EQ(roots[1].x, 0.0f);
    EXPECT_EQ(roots[2].y, 0.0f);
    // Without a scalp the positions are still there, all zero.
    EXPECT_EQ(rootPositions(*strands, nullptr, 1)[0].x, 0.0f);
}

// The weights are floats stored bit for bit in uint32_t words, after the count and the four
// indices, hence the offset of 5 and the memcpy instead of a numeric conversion. Weight 1 of
// centre 2 is word 2 * 9 + 5 + 1 = 24.
float weightOf(const std::vector<uint32_t>& record, std::size_t c, std::size_t j) {
    float w;
    std::memcpy(&w, &record[c * 9 + 5 + j], sizeof w);
    return w;
}

TEST(LookPlanPasses, NearestCentresRecords) {
    // A lone centre has no neighbours, so its record exists but is all zeros.
    EXPECT_EQ(nearestCentres({Vec3f(0, 0, 0)}, nullptr, 1), std::vector<uint32_t>(9, 0u));
    EXPECT_TRUE(nearestCentres({}, nullptr, 1).empty());

    // A row of centres one apart: centre 0's neighbours are 1..4, the nearest weighing most.
    std::vector<Vec3f> roots;
    for (int i = 0; i < 40; ++i) roots.emplace_back(float(i), 0.0f, 0.0f);
    const std::vector<uint32_t> inline_ = nearestCentres(roots, nullptr, 1000);
    const std::vector<uint32_t> parallel = nearestCentres(roots, nullptr, 1);
    // The records must match exactly, weights included, whichever grain was used.
    EXPECT_EQ(inline_, parallel);
    EXPECT_EQ(inline_[0], 4u);
    EXPECT_EQ((std::vector<uint32_t>(inline_.begin() + 1, inline_.begin() + 5)),
              (std::vector<uint32_t>{1, 2, 3, 4}));
    float sum = 0.0f;
    for (std::size_t j = 0; j < 4; ++j) sum += weightOf(inline_, 0, j);
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_GT(weightOf(inline_, 0, 0), weightOf(inline_, 0, 1));

    // Skipped centres keep zeros and are no one's neighbour.
    const auto odd = [](std::size_t c) { return c % 2 == 1; };
    const std::vector<uint32_t> evens = nearestCentres(roots, odd, 1);
    // Words 9 to 17 are the record of centre 1, which is skipped.
    EXPECT_EQ(std::vector<uint32_t>(evens.begin() + 9, evens.begin() + 18), std::vector<uint32_t>(9, 0u));
    EXPECT_EQ((std::vector<uint32_t>(evens.begin() + 1, evens.begin() + 5)), (std::vector<uint32_t>{2, 4, 6, 8}));
}

}  // namespace
}  // namespace quorvane
