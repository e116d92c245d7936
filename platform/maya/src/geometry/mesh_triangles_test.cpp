// A mesh's triangles stay inside its faces, through every way the API hands
// them out, and a mesh whose counts describe no faces is refused.

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MItMeshPolygon.h>
#include <maya/MPointArray.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A face corner in the plane; the second number is z, not y.
struct Corner {
    float x, z;
};

struct FaceCase {
    const char* name;
    std::vector<Corner> corners;  // in the y = 0 plane
};

// Twice the triangle's signed area seen from +y, the side these faces wind around.
double twiceArea(const MFloatPoint& a, const MFloatPoint& b, const MFloatPoint& c) {
    // For (0,0), (0,1), (1,1) as x and z this gives 1 * 1 - 0 * 1 = 1, an area of 0.5. Swapping
    // two corners turns the sign, which is how the winding is tested.
    return double(b.z - a.z) * (c.x - a.x) - double(b.x - a.x) * (c.z - a.z);
}

bool inside(const std::vector<Corner>& face, double px, double pz) {
    bool in = false;
    // Even-odd test: j trails i by one, starting at the last corner, so the closing edge is
    // included.
    for (std::size_t i = 0, j = face.size() - 1; i < face.size(); j = i++) {
        const Corner &a = face[i], &b = face[j];
        // Counts edges crossed by a ray towards +x. The first half also keeps the division valid,
        // since edges level in z are skipped. For (0.5, 0.5) in the unit square just the edge at x
        // = 1 toggles, giving true.
        if ((a.z > pz) != (b.z > pz) && px < (b.x - a.x) * (pz - a.z) / (b.z - a.z) + a.x) in = !in;
    }
    return in;
}

class MeshTrianglesTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
};

TEST_F(MeshTrianglesTest, ConcaveFacesAreSplitInsideThemByEveryReader) {
    // The fan from corner 0 stays inside the square and the arrow, but not the L or the comb. In
    // the L its third triangle, (2,0), (1,2), (1,1), has a doubled area of -1, so a plain fan
    // fails there.
    const std::vector<FaceCase> cases = {
        {"square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {"arrow from a wing", {{0, 0}, {0, 4}, {2, 1}, {4, 0}}},
        {"L from a convex corner", {{2, 0}, {0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}}},
        {"comb", {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 1}, {4, 1}, {4, 2}, {5, 2}, {5, 0}}},
    };
    for (const FaceCase& c : cases) {
        MFloatPointArray points;
        MIntArray counts, connects;
        for (const Corner& p : c.corners) {
            // The length is read before the append, so the ids are simply 0 .. n - 1.
            connects.append(static_cast<int>(points.length()));
            points.append(MFloatPoint(p.x, 0.0f, p.z));
        }
        counts.append(static_cast<int>(c.corners.size()));
        MFnMeshData data;
        MObject owner = data.create();
        MFnMesh fn;
        MStatus status;
        fn.create(static_cast<int>(points.length()), 1, points, counts, connects, owner, &status);
        ASSERT_TRUE(status) << c.name;

        MIntArray triangleCounts, vertices, offsetCounts, offsets;
        ASSERT_TRUE(fn.getTriangles(triangleCounts, vertices));
        ASSERT_TRUE(fn.getTriangleOffsets(offsetCounts, offsets));
        ASSERT_EQ(triangleCounts.length(), 1u);
        ASSERT_EQ(triangleCounts[0], static_cast<int>(c.corners.size()) - 2) << c.name;
        ASSERT_EQ(vertices.length(), 3u * static_cast<unsigned>(triangleCounts[0])) << c.name;
        // Offsets count within the face and vertices within the mesh; they agree here because the
        // single face lists its vertices as 0 .. n - 1.
        EXPECT_EQ(offsets.standinItems(), vertices.standinItems()) << c.name << ": one face, its corners are its vertices";
        MItMeshPolygon face(fn.object());
        // The signed fan sum is the true area even for a concave face, because triangles outside
        // it count negative: the L gives 0.5 * (4 + 2 - 1 + 1) = 3.
        double covered = 0.0, area = 0.0;
        for (std::size_t i = 1; i + 1 < c.corners.size(); ++i)
            area += 0.5 * twiceArea(points[0], points[static_cast<unsigned>(i)], points[static_cast<unsigned>(i + 1)]);
        for (int t = 0; t < triangleCounts[0]; ++t) {
            const MFloatPoint &a = points[static_cast<unsigned>(vertices[3 * t])],
                              &b = points[static_cast<unsigned>(vertices[3 * t + 1])],
                              &d = points[static_cast<unsigned>(vertices[3 * t + 2])];
            const double twice = twiceArea(a, b, d);
            // Winding, centroid and total area work together: the area sum alone could hide a
            // flipped triangle, and the centroid alone could miss an overlap.
            EXPECT_GT(twice, 0.0) << c.name << " triangle " << t << " winds as its face";
            covered += 0.5 * twice;
            EXPECT_TRUE(inside(c.corners, (a.x + b.x + d.x) / 3.0, (a.z + b.z + d.z) / 3.0))
                << c.name << " triangle " << t << " leaves its face";
            MPointArray corners;
            MIntArray ids;
            // The polygon iterator is the third reader and must give the same triangles in the
            // same order as getTriangles.
            ASSERT_TRUE(face.getTriangle(t, corners, ids));
            for (int k = 0; k < 3; ++k) EXPECT_EQ(ids[static_cast<unsigned>(k)], vertices[3 * t + k]) << c.name;
        }
        EXPECT_NEAR(covered, area, 1e-9) << c.name << ": the triangles cover the face once";
    }
}

TEST_F(MeshTrianglesTest, CountsThatDescribeNoFacesAreRefused) {
    MFloatPointArray points;
    for (int i = 0; i < 4; ++i) points.append(MFloatPoint(float(i % 2), 0.0f, float(i / 2)));
    MIntArray connects;
    for (int v : {0, 1, 3, 2}) connects.append(v);
    // The bad lists add up to the four connects, so comparing sums is not enough: -1 + 5 = 4, and
    // 2147483647 * 2 + 6 = 4294967300, which is 4 after wrapping at 32 bits.
    const std::vector<std::vector<int>> refused = {{-1, 5}, {5, -1}, {2147483647, 2147483647, 6}};
    for (const std::vector<int>& list : refused) {
        MIntArray counts;
        for (int c : list) counts.append(c);
        MFnMeshData data;
        MObject owner = data.create();
        MFnMesh fn;
        MStatus status;
        // The face count passed matches the list's length, which leaves the values in it as the
        // reason to refuse.
        fn.create(4, static_cast<int>(counts.length()), points, counts, connects, owner, &status);
        EXPECT_FALSE(status) << list[0] << ", " << list[1];
    }
}

}  // namespace
