/*
 * Checks the planner's array passes on small known inputs: merging two point arrays at a split,
 * measuring strand lengths and placing roots on a scalp.
 */
#include "quorvane/look_plan_passes.h"

#include <gtest/gtest.h>

#include "graph/core_test_operators.h"
#include "quorvane/scalp_mesh.h"
#include "quorvane/strand_set.h"

namespace quorvane {
namespace {

TEST(LookPlanPasses, MergeSplitsAtTheCountInlineAndInParallel) {
    const std::size_t count = 200000;
    std::vector<Vec3f> a(count, Vec3f(1, 0, 0)), b(count, Vec3f(2, 0, 0));
    // Both grains must give the same array. The split at 70000 makes index 69999 the last point
    // from a and 70000 the first from b.
    for (std::size_t grain : {std::size_t(0), std::size_t(1000)}) {
        const std::vector<Vec3f> merged = mergePointArrays(a, b, 70000, count, grain);
        // Stops the test on a wrong size, before the indexing below could run past the end.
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

    ScalpMesh mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    const std::vector<Vec3f> roots = rootPositions(*strands, &mesh, 1);
    ASSERT_EQ(roots.size(), 3u);
    // Strand 0 roots on the triangle; strands 1 and 2 name triangles past the mesh.
    EXPECT_NE(roots[0].x + roots[0].y, 0.0f);
    EXPECT_EQ(roots[1].x, 0.0f);
    EXPECT_EQ(roots[2].y, 0.0f);
    // Without a mesh the call still returns roots, with zero for the coordinate checked, as for a
    // triangle the mesh lacks.
    EXPECT_EQ(rootPositions(*strands, nullptr, 1)[0].x, 0.0f);
}

}  // namespace
}  // namespace quorvane
