// A mesh data object copied into another keeps its faces and UV sets; the
// copy's points then change alone, and lists of another length are refused.

#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MStringArray.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

// Both hooks call the same global reset, so a test neither starts from nor leaves behind scene
// state or logged calls.
class MeshCopyTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }

    // One quad with a second UV set "extra".
    static MObject quadData() {
        MObject data = MFnMeshData().create();
        MFloatPointArray points;
        // Corners run row by row in the y = 0 plane: 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1) as x and
        // z.
        for (int i = 0; i < 4; ++i)
            points.append(MFloatPoint(static_cast<float>(i % 2), 0.0f, static_cast<float>(i / 2)));
        MIntArray counts(1, 4), connects;
        // The order 0, 1, 3, 2 walks the border; 0, 1, 2, 3 would make the quad cross itself.
        for (int v : {0, 1, 3, 2}) connects.append(v);
        MFloatArray u, v;
        for (int i = 0; i < 4; ++i) {
            // UVs use the same numbering as the points, so connects serves as the UV ids too.
            u.append(static_cast<float>(i % 2));
            v.append(static_cast<float>(i / 2));
        }
        MFnMesh fn;
        MStatus status;
        fn.create(4, 1, points, counts, connects, u, v, data, &status);
        EXPECT_TRUE(status);
        EXPECT_TRUE(fn.assignUVs(counts, connects));
        const MString set = fn.createUVSetDataMesh("extra", &status);
        EXPECT_TRUE(status);
        MFloatArray zeros(4, 0.0f), ones(4, 1.0f);
        // Every UV in the second set is (0, 1), which the default set's mixed values cannot be
        // mistaken for. The values go in before assignUVs refers to them by index.
        EXPECT_TRUE(fn.setUVs(zeros, ones, &set));
        EXPECT_TRUE(fn.assignUVs(counts, connects, &set));
        return data;
    }
};

TEST_F(MeshCopyTest, ACopyIntoMeshDataKeepsFacesAndUvSetsAndMovesAlone) {
    const MObject original = quadData();
    MObject owner = MFnMeshData().create();
    MFnMesh fn;
    MStatus status;
    const MObject made = fn.copy(original, owner, &status);
    ASSERT_TRUE(status);
    EXPECT_EQ(made, owner) << "a data owner is the copy";
    // Checked before any other mesh call, because back() sees just the latest entry.
    EXPECT_EQ(mayastandin::calls().back(), "MFnMesh::copy");
    EXPECT_EQ(fn.numVertices(), 4);
    EXPECT_EQ(fn.numPolygons(), 1);
    MStringArray sets;
    fn.getUVSetNames(sets);
    ASSERT_EQ(sets.length(), 2u);
    EXPECT_EQ(std::string(sets[1].asChar()), "extra");
    MFloatArray u, v;
    const MString extra("extra");
    ASSERT_TRUE(fn.getUVs(u, v, &extra));
    EXPECT_EQ(v.standinItems(), std::vector<float>(4, 1.0f));

    MFloatPointArray moved;
    for (int i = 0; i < 4; ++i) moved.append(MFloatPoint(0.0f, static_cast<float>(i), 2.0f));
    ASSERT_TRUE(fn.setPoints(moved, MSpace::kObject));
    MFloatPointArray read;
    fn.getPoints(read);
    // Point 3 was built as (0, 3, 2); w was not passed and takes its default of 1.
    EXPECT_EQ(read[3].y, 3.0f);
    EXPECT_EQ(read[3].z, 2.0f);
    EXPECT_EQ(read[3].w, 1.0f);
    MFloatPointArray before;
    MFnMesh(original).getPoints(before);
    // The quad lies at y = 0, so a shared point list would show 3 here.
    EXPECT_EQ(before[3].y, 0.0f) << "the original keeps its points";

    // Three points against four vertices, tried in both spaces.
    MFloatPointArray tooFew(3);
    EXPECT_FALSE(fn.setPoints(tooFew, MSpace::kObject));
    EXPECT_FALSE(fn.setPoints(tooFew, MSpace::kWorld));
    fn.copy(MObject(), MFnMeshData().create(), &status);
    EXPECT_FALSE(status) << "nothing to copy";
}

}  // namespace
