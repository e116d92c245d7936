#include <quorvane/session/pose_carry.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quorvane {
namespace {

bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

TEST(CarryScalpHistory, VerticesWithoutANeighbourKeepTheirOffset) {
    // A triangle and a point no triangle uses: it has no frame to turn in.
    ScalpMesh source({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(5, 5, 5)}, {ScalpMesh::Triangle{0, 1, 2}});
    // The target: the triangle turned a quarter about z, the lone point moved.
    ScalpMesh target({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(-1, 0, 0), Vec3f(6, 5, 5)}, {ScalpMesh::Triangle{0, 1, 2}});
    std::vector<Vec3f> frame = source.points;
    frame[1] = frame[1] + Vec3f(0.5f, 0.0f, 0.0f);  // moved along x in the source's frame
    frame[3] = frame[3] + Vec3f(0.0f, 0.0f, 2.0f);
    std::vector<Vec3f> other(2, Vec3f(1, 2, 3));  // another point count passes unchanged
    const auto history = makeScalpHistory(1.0 / 24.0, {frame, other}, {});
    const auto carried = carryScalpHistory(*history, target, source);
    ASSERT_EQ(carried->frames.size(), 2u);
    const std::vector<Vec3f>& out = carried->frames[0];
    // Unmoved points sit on the target's points exactly.
    EXPECT_TRUE(sameBits(out[0], target.points[0]));
    EXPECT_TRUE(sameBits(out[2], target.points[2]));
    // The moved corner: its offset turned with the triangle.
    EXPECT_NEAR(out[1].x, 0.0f, 1e-5f);
    EXPECT_NEAR(out[1].y, 1.5f, 1e-5f);
    // The lone point: its offset as it was.
    EXPECT_TRUE(sameBits(out[3], Vec3f(6.0f, 5.0f, 7.0f)));
    EXPECT_EQ(carried->frames[1], other);
}

}  // namespace
}  // namespace quorvane
