/*
 * Checks collision queries on a deformed mesh that are answered through its undeformed rest pose,
 * with the resulting push carried back into the pose. The tests pin the result codes of query (0
 * clear, 1 pushed, 2 undecided) and what it leaves in the cursor, which passes a start vertex and
 * a clear ball on to the next query. Rest tables, fields and posed frames are cached between
 * calls, so tests in one process share that state and each needs a rest pose of its own. The last
 * test also pins the word layout of the packed buffer.
 */
#include <quorvane/collision/rest_pose_collision.h>

#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The unit plane (10 x 10 quads at rest in z = 0) posed by a quarter turn
// about x and a lift: the rest normal +z becomes -y. `shift` makes the rest
// pose, and so every cache key, distinct per test.
std::shared_ptr<const ScalpMesh> posedPlane(float shift, Vec3f lift = Vec3f(0.2f, 0.1f, 0.5f)) {
    ScalpMesh rest = testing::planeMesh(shift, shift + 1.0f, 10);
    std::vector<Vec3f> posed;
    // (x, y, z) goes to (x, -z, y) plus the lift. With the default lift the rest point (shift +
    // 0.6, shift + 0.4, 0) lands at (shift + 0.8, 0.1, shift + 0.9), so the whole posed plane lies
    // in y = 0.1.
    for (const Vec3f& p : rest.points) posed.push_back(Vec3f(p.x, -p.z, p.y) + lift);
    std::vector<Vec3f> restPoints = rest.points;
    ScalpMesh mesh(std::move(posed), rest.triangles);
    // Rest and posed points keep the same order, so one index names the same vertex in both poses
    // and the triangles serve both.
    mesh.setRestPoints(std::move(restPoints));
    return std::make_shared<const ScalpMesh>(std::move(mesh));
}

DistanceFieldSettings cells(float size) {
    DistanceFieldSettings s;
    s.cellSize = size;
    s.nearCells = 4;
    return s;
}

// Walks through the inputs that yield no collision object: a null mesh, a mesh without rest
// points, one whose rest points equal its points, and one without triangles. The posed plane at
// the end shows that the same lengths and settings do work otherwise.
TEST(RestPoseCollision, OnlyDeformedMeshesWithTrianglesGetOne) {
    const DistanceFieldSettings s = cells(1.0f / 32.0f);
    EXPECT_EQ(RestPoseCollision::of(nullptr, 0.02f, 0.1f, 0.1f, s), nullptr);
    EXPECT_EQ(RestPoseCollision::of(testing::plane(0.0f, 1.0f, 4), 0.02f, 0.1f, 0.1f, s), nullptr);
    ScalpMesh atRest = testing::planeMesh(0.0f, 1.0f, 4);
    // Rest points are present but identical to the current ones, so having them is not enough; the
    // mesh must really be deformed.
    atRest.setRestPoints(atRest.points);
    EXPECT_EQ(RestPoseCollision::of(std::make_shared<const ScalpMesh>(atRest), 0.02f, 0.1f, 0.1f, s), nullptr);
    // The points do differ from their rest positions here, which leaves the empty triangle list as
    // the only reason for the null result.
    ScalpMesh noTriangles({{0, 0, 0}, {1, 0, 0}}, {});
    noTriangles.setRestPoints({{0, 0, 1}, {1, 0, 1}});
    EXPECT_EQ(RestPoseCollision::of(std::make_shared<const ScalpMesh>(noTriangles), 0.02f, 0.1f, 0.1f, s), nullptr);
    EXPECT_NE(RestPoseCollision::of(posedPlane(0.0f), 0.02f, 0.1f, 0.1f, s), nullptr);
}

// A unit cell has a diagonal of sqrt(3), so two of them measure about 3.464. The first two lengths
// add up to 0.5 + 2.0 = 2.5 in the refused case and 1.5 + 2.0 = 3.5 in the accepted one, just
// either side of that limit.
TEST(RestPoseCollision, TheZoneMustBeThickerThanTwoCellDiagonals) {
    auto mesh = posedPlane(3.0f);
    EXPECT_EQ(RestPoseCollision::of(mesh, 0.5f, 2.0f, 1.0f, cells(1.0f)), nullptr);
    EXPECT_NE(RestPoseCollision::of(mesh, 1.5f, 2.0f, 1.0f, cells(1.0f)), nullptr);
}

// A 3-4-5 triangle gives each edge its own length, so every table entry has one right answer.
TEST(RestPoseCollision, SingleTriangleRestTable) {
    const ScalpMesh mesh({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, {{0, 1, 2}});
    const auto rest = buildRest(mesh);
    ASSERT_EQ(rest->vertexRoots.size(), 3u);
    // A root is a face and the weights of its corners 1 and 2; corner 0 takes the remainder, which
    // is why it appears as zero weights.
    const StrandRoot expected[3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int v = 0; v < 3; ++v) EXPECT_EQ(rest->vertexRoots[v], expected[v]) << v;
    // The values fit edge k running from corner k to corner k + 1, with lengths 3, 5 and 4, and
    // each vertex naming the longest edge that touches it: edge 2 (4) for vertex 0, edge 1 (5) for
    // the other two.
    EXPECT_EQ(rest->vertexEdges, (std::vector<int32_t>{2, 1, 1}));
    // The neighbours of vertex v are the entries from neighbourStart[v] up to neighbourStart[v +
    // 1], so the table has one more entry than there are vertices and ends with the total, 6.
    EXPECT_EQ(rest->neighbourStart, (std::vector<uint32_t>{0, 2, 4, 6}));
    EXPECT_EQ(rest->neighbours, (std::vector<uint32_t>{1, 2, 0, 2, 0, 1}));
}

TEST(RestPoseCollision, PosesShareTheRestAndFieldAndKeepFourFrames) {
    const DistanceFieldSettings s = cells(1.0f / 32.0f);
    std::vector<std::shared_ptr<const ScalpMesh>> poses;
    // One shift gives all five poses the same rest, and the differing lifts make five separate
    // frames, one more than the cache keeps.
    for (int k = 0; k < 5; ++k) poses.push_back(posedPlane(7.0f, Vec3f(0.1f * float(k), 0.0f, 1.0f)));
    // Holding every result keeps the evicted frame alive, so a rebuilt frame cannot reuse its
    // address and the pointer comparisons below stay meaningful.
    std::vector<std::shared_ptr<const RestPoseCollision>> made;
    for (const auto& pose : poses) made.push_back(RestPoseCollision::of(pose, 0.02f, 0.1f, 0.1f, s));
    for (const auto& c : made) ASSERT_NE(c, nullptr);
    EXPECT_EQ(made[0]->frame->rest, made[1]->frame->rest);
    EXPECT_EQ(made[0]->field, made[4]->field);
    EXPECT_NE(made[0]->frame, made[1]->frame);
    // The four newest frames are still cached; the first was pushed out.
    EXPECT_EQ(RestPoseCollision::of(poses[1], 0.02f, 0.1f, 0.1f, s)->frame, made[1]->frame);
    // Pose 0 is asked for after pose 1, because building its frame again takes a place in the full
    // cache. Only the frame is new; the rest data is still the shared one.
    auto rebuilt = RestPoseCollision::of(poses[0], 0.02f, 0.1f, 0.1f, s);
    EXPECT_NE(rebuilt->frame, made[0]->frame);
    EXPECT_EQ(rebuilt->frame->rest, made[0]->frame->rest);
    EXPECT_NE(rebuilt, made[0]);  // every call makes a new collision object
}

TEST(RestPoseCollision, PushesAreCarriedBackIntoThePose) {
    auto mesh = posedPlane(11.0f);
    auto collision = RestPoseCollision::of(mesh, 0.02f, 0.1f, 0.1f, cells(1.0f / 64.0f));
    ASSERT_NE(collision, nullptr);
    // Posed normal is -y; the plane lies in y = 0.1.
    const Vec3f p(11.6f + 0.2f, 0.1f - 0.005f, 11.4f + 0.5f);
    // Face -1 means no root face, so the cursor has no start vertex and the first query must find
    // one by itself.
    CollisionCursor cursor = collision->cursorAt(StrandRoot{-1, 0, 0}, p);
    EXPECT_EQ(cursor.vertex, -1);
    Vec3f push;
    CollisionInfo info;
    ASSERT_EQ(collision->query(p, 0.02f, 0.1f, 0.1f, push, cursor, &info), 1);
    EXPECT_NEAR(push.x, 0.0f, 1e-4f);
    // The point stands 0.005 off the surface and must be 0.02 away, so it moves the missing 0.015
    // along the posed normal, -y.
    EXPECT_NEAR(push.y, -0.015f, 2e-4f);
    EXPECT_NEAR(push.z, 0.0f, 1e-4f);
    EXPECT_NEAR(info.height, 0.005f, 2e-4f);
    EXPECT_GE(cursor.vertex, 0);
    // The next point of the strand walks from where this one ended.
    const int64_t start = cursor.vertex;
    // Half a quad further in x and z and 0.003 further out: the height is now 0.008, leaving a
    // push of 0.02 - 0.008 = 0.012.
    const Vec3f q = p + Vec3f(0.05f, -0.003f, 0.05f);
    ASSERT_EQ(collision->query(q, 0.02f, 0.1f, 0.1f, push, cursor, &info), 1);
    EXPECT_NE(cursor.vertex, start);
    EXPECT_NEAR(push.y, -0.012f, 2e-4f);
    // Above the offset: clear.
    EXPECT_EQ(collision->query(p + Vec3f(0, -0.05f, 0), 0.02f, 0.1f, 0.1f, push, cursor, &info), 0);
}

TEST(RestPoseCollision, FarPointsSetAClearBall) {
    auto mesh = posedPlane(13.0f);
    auto collision = RestPoseCollision::of(mesh, 0.02f, 0.1f, 0.1f, cells(1.0f / 64.0f));
    ASSERT_NE(collision, nullptr);
    CollisionCursor cursor;
    // This point is straight out from the inside of the plane, at a distance of 0.1 + 3.0 = 3.1.
    const Vec3f far(13.7f, -3.0f, 14.0f);
    Vec3f push;
    ASSERT_EQ(collision->query(far, 0.02f, 0.1f, 0.1f, push, cursor, nullptr), 0);
    EXPECT_EQ(cursor.vertex, -1);
    EXPECT_EQ(cursor.clearCentre, far);
    // The ball must stay short of the true distance 3.1, or it would promise clearance where there
    // is none, yet be large enough to spare later queries.
    EXPECT_GT(cursor.clearRadius, 2.5f);
    EXPECT_LT(cursor.clearRadius, 3.0f);
    const CollisionCursor before = cursor;
    CollisionInfo info;
    // The point moved by 0.5, well inside the ball, so the query answers without touching the
    // cursor. No height is measured, which the info reports as minus infinity.
    EXPECT_EQ(collision->query(far + Vec3f(0, 0.5f, 0), 0.02f, 0.1f, 0.1f, push, cursor, &info), 0);
    EXPECT_EQ(cursor.clearCentre, before.clearCentre);
    EXPECT_EQ(cursor.clearRadius, before.clearRadius);
    EXPECT_EQ(info.height, -kInf);
}

TEST(RestPoseCollision, CursorStartsAtTheNearestCornerOfTheRootFace) {
    auto mesh = posedPlane(17.0f);
    auto collision = RestPoseCollision::of(mesh, 0.02f, 0.1f, 0.1f, cells(1.0f / 64.0f));
    ASSERT_NE(collision, nullptr);
    // Triangle 5 is the second one of the third quad, with vertices 2, 14 and 13.
    const auto& tri = mesh->triangles[5];
    const Vec3f nearCorner2 = mesh->points[tri[2]] + Vec3f(0.001f, -0.01f, 0.0f);
    // The weights 0.3 and 0.3 leave 0.4 for corner 0, yet corner 2 is chosen: distance to the
    // given point decides, not the weights of the root.
    EXPECT_EQ(collision->cursorAt(StrandRoot{5, 0.3f, 0.3f}, nearCorner2).vertex, tri[2]);
    EXPECT_EQ(collision->cursorAt(StrandRoot{-1, 0, 0}, nearCorner2).vertex, -1);
    // The triangle count is the first index past the end and must be treated like no face at all.
    EXPECT_EQ(collision->cursorAt(StrandRoot{int32_t(mesh->triangles.size()), 0, 0}, nearCorner2).vertex, -1);
    // Farther than the longest edge from every corner: no start.
    EXPECT_EQ(collision->cursorAt(StrandRoot{5, 0.3f, 0.3f}, nearCorner2 + Vec3f(0, -5, 0)).vertex, -1);
}

// A plane with a zero-normal fin point (two opposite triangles cancel) and
// one isolated point.
std::shared_ptr<const ScalpMesh> planeWithFin(float shift) {
    ScalpMesh base = testing::planeMesh(shift, shift + 1.0f, 4);
    std::vector<Vec3f> points = base.points;
    std::vector<ScalpMesh::Triangle> triangles = base.triangles;
    // Four quads per side make 25 points, so the fin is point 25 and the isolated point 26.
    const int32_t fin = int32_t(points.size());
    points.push_back(Vec3f(shift + 0.375f, shift + 0.3f, 0.3f));
    points.push_back(Vec3f(shift + 5.0f, 5.0f, 5.0f));  // isolated
    // The same three points with opposite winding: their area vectors sum to zero at the fin,
    // while points 6 and 7 still get a normal from the plane.
    triangles.push_back({6, 7, fin});
    triangles.push_back({6, fin, 7});
    std::vector<Vec3f> rest = points;
    // A plain lift is enough to make the mesh count as deformed.
    for (Vec3f& p : points) p.z += 0.25f;
    ScalpMesh mesh(std::move(points), std::move(triangles));
    mesh.setRestPoints(std::move(rest));
    return std::make_shared<const ScalpMesh>(std::move(mesh));
}

// Follows one vertex without a usable frame from the mapping, through the query and the surface
// fallback, into the packed buffer.
TEST(RestPoseCollision, InvalidFramesAreUndecidedAndPackedAsState2) {
    auto mesh = planeWithFin(19.0f);
    auto collision = RestPoseCollision::of(mesh, 0.02f, 0.1f, 0.1f, cells(1.0f / 64.0f));
    ASSERT_NE(collision, nullptr);
    const uint32_t fin = uint32_t(mesh->points.size()) - 2, isolated = fin + 1;
    EXPECT_FALSE(collision->frame->mappings[fin].from.valid);
    EXPECT_EQ(collision->frame->rest->vertexRoots[isolated].face, -1);

    CollisionCursor cursor;
    Vec3f push;
    CollisionInfo info;
    const Vec3f nearFin = mesh->points[fin] + Vec3f(0.0f, 0.0f, 0.01f);
    // The nearest vertex is found and kept in the cursor, but its mapping is invalid, so the query
    // reports 2 instead of guessing a push.
    EXPECT_EQ(collision->query(nearFin, 0.02f, 0.1f, 0.1f, push, cursor, &info), 2);
    EXPECT_EQ(cursor.vertex, int64_t(fin));

    // The surface falls back to the exact test on the posed mesh.
    CollisionSurface surface = makeCollisionSurface(mesh, 0.02f, 0.1f, 0.1f, cells(1.0f / 64.0f));
    ASSERT_NE(surface.restPose, nullptr);
    EXPECT_EQ(surface.field, nullptr);
    Vec3f exactPush;
    CollisionInfo exactInfo;
    const bool exact = pushOutOfMesh(*mesh, nearFin, 0.02f, 0.1f, 0.1f, exactPush, &exactInfo);
    CollisionCursor fresh;
    Vec3f surfacePush;
    CollisionInfo surfaceInfo;
    EXPECT_EQ(surface.query(nearFin, 0.02f, 0.1f, 0.1f, surfacePush, fresh, &surfaceInfo), exact);
    // The push is compared only when the exact test reports one; height and distance must agree
    // either way.
    if (exact) {
        EXPECT_EQ(surfacePush, exactPush);
    }
    EXPECT_EQ(surfaceInfo.height, exactInfo.height);
    EXPECT_EQ(surfaceInfo.distance, exactInfo.distance);

    const auto data = collision->kernelData();
    const std::vector<uint32_t>& w = *data;
    const uint32_t n = uint32_t(mesh->points.size());
    // Words 0 to 7 are a header: the point count, the starts of five blocks, the length of the
    // last block, and the bits of the longest edge. Here n = 27, so the blocks after the first
    // begin at 8 + 81 = 89 and 89 + 28 = 117.
    EXPECT_EQ(w[0], n);
    EXPECT_EQ(w[1], 8u);
    EXPECT_EQ(w[2], 8u + 3u * n);
    EXPECT_EQ(w[3], w[2] + n + 1);
    EXPECT_EQ(w[4], w[3] + uint32_t(collision->frame->rest->neighbours.size()));
    EXPECT_EQ(w[5], w[4] + 25u * n);
    EXPECT_EQ(w[6], n - 1);  // every point but the isolated one
    EXPECT_EQ(w.size(), size_t(w[5] + w[6]));
    float longest;
    // The word holds the bit pattern of a float, so it is copied bytewise; converting the integer
    // value would give another number.
    std::memcpy(&longest, &w[7], 4);
    EXPECT_EQ(longest, collision->frame->maxEdgeLength);
    // Each point has a record of 25 words that opens with its state: 2 for an invalid mapping, 1
    // for a point in no triangle, 0 for a usable mapping.
    EXPECT_EQ(w[w[4] + 25 * fin], 2u);
    EXPECT_EQ(w[w[4] + 25 * isolated], 1u);
    EXPECT_EQ(w[w[4] + 25 * 0], 0u);  // moved by the lift: a real mapping
    for (uint32_t k = 0; k < w[6]; ++k) EXPECT_NE(w[w[5] + k], isolated);
    // With the isolated point left out, the fin has the highest index and closes the list.
    EXPECT_EQ(w[w[5] + w[6] - 1], fin);
}

}  // namespace
}  // namespace quorvane
