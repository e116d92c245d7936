// outStrandMesh: the same empty mesh while unconnected, an empty mesh without
// StrandMesh nodes, a moved copy when only the scalp moves, a rebuild for
// other sides or style, and the "strandUVs" set aligned with zeros.

#include "float_points.h"
#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MStringArray.h>

#include <quorvane/cards/strand_mesh.h>

#include <algorithm>

#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// scalp -> scatter -> near -> far -> output: the sources come from the
// output back, so `far` is the first source and `near` the second.
std::string twoMeshes(const std::string& nearParams, const std::string& farParams) {
    return std::string(
               R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)") +
           R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"density": 12, "seed": 3}},)" +
           R"( {"name": "near", "type": "StrandMesh", "version": 1, "params": )" + nearParams + "}," +
           R"( {"name": "far", "type": "StrandMesh", "version": 1, "params": )" + farParams + "}," +
           R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)" +
           R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)" +
           R"( {"from": "scatter", "input": "strands", "to": "near"},)" +
           R"( {"from": "near", "input": "strands", "to": "far"},)" +
           R"( {"from": "far", "input": "strands", "to": "output"}], "output": "output", "version": 1})";
}

class StrandMeshOutput : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        setMeshGeometry(groom.scalp, gridMesh(2, 2, 1.0f));
    }
    void connectOutput() {
        createMesh("strandOut", gridMesh(1, 1, 1.0f));
        ASSERT_TRUE(mayastandin::connect("groom1Shape.outStrandMesh", "strandOutShape.inMesh"));
    }
    MObject pullMesh() { return plug(GroomShape::outStrandMesh).asMObject(); }
    const StrandMeshCache& cache() { return shape->live().strandMesh; }
    static int copies() {
        int n = 0;
        for (const std::string& c : mayastandin::calls()) n += c == "MFnMesh::copy";
        return n;
    }
    static std::vector<MFloatPoint> pointsOf(const MObject& mesh) {
        MFloatPointArray points;
        MFnMesh(mesh).getPoints(points);
        return points.standinItems();
    }
};

TEST_F(StrandMeshOutput, UnconnectedIsTheSameEmptyMeshEveryTime) {
    setText(groom.shape, "graph", twoMeshes("{}", "{}"));
    EXPECT_EQ(MFnMesh(pullMesh()).numVertices(), 0);
    const MObject first = cache().emptyMesh;
    ASSERT_FALSE(first.isNull());
    setNumber(groom.shape, "brushTick", 1);
    pullMesh();
    EXPECT_TRUE(first == cache().emptyMesh);
    EXPECT_FALSE(cache().valid) << "nothing was built";
}

TEST_F(StrandMeshOutput, AGraphWithoutStrandMeshNodesGivesAnEmptyMesh) {
    connectOutput();
    MFnMesh mesh(pullMesh());
    EXPECT_EQ(mesh.numVertices(), 0);
    EXPECT_EQ(mesh.numPolygons(), 0);
    EXPECT_TRUE(cache().valid);
    EXPECT_GT(plug(GroomShape::outStrandCount).asInt(), 0) << "the groom itself has strands";
}

TEST_F(StrandMeshOutput, AMovedScalpMovesACopyAndOtherSidesOrStyleRebuild) {
    setText(groom.shape, "graph", twoMeshes(R"({"sides": 3})", R"({"style": "ribbon"})"));
    connectOutput();
    const MObject built = pullMesh();
    MFnMesh first(built);
    ASSERT_GT(first.numVertices(), 0);
    const MObject cached = cache().mesh;
    const uint64_t topology = cache().topologyHash;
    EXPECT_EQ(cache().vertexCount, static_cast<uint64_t>(first.numVertices()));
    MIntArray counts, connects;
    first.getVertices(counts, connects);
    const std::vector<MFloatPoint> before = pointsOf(cached);

    // Nothing changed: the same object again.
    setNumber(groom.shape, "brushTick", 1);
    pullMesh();
    EXPECT_TRUE(cache().mesh == cached);

    // The scalp lifted by 0.5: new points in a copy, the same faces.
    setMeshGeometry(groom.scalp, gridMesh(2, 2, 1.0f, 0.5f));
    mayastandin::clearLogs();
    MFnMesh moved(pullMesh());
    EXPECT_EQ(copies(), 1);
    EXPECT_FALSE(cache().mesh == cached) << "a new object";
    EXPECT_EQ(cache().topologyHash, topology);
    MIntArray movedCounts, movedConnects;
    moved.getVertices(movedCounts, movedConnects);
    EXPECT_EQ(movedCounts, counts);
    EXPECT_EQ(movedConnects, connects);
    const std::vector<MFloatPoint> after = pointsOf(cache().mesh);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i += 7) EXPECT_NEAR(after[i].y - before[i].y, 0.5f, 1e-5f) << i;
    EXPECT_EQ(pointsOf(cached)[0].y, before[0].y) << "the old mesh keeps its points";
    // Bit for bit the points a full build of the same sources gives.
    std::vector<Vec3f> full;
    for (const StrandMeshSource& source : shape->session().evaluateStrandMeshes(0.0)) {
        const StrandMeshGeometry part =
            buildStrandMesh(*source.strands, shape->session().scalp().get(), source.settings);
        full.insert(full.end(), part.positions.begin(), part.positions.end());
    }
    ASSERT_EQ(full.size(), after.size());
    for (size_t i = 0; i < full.size(); ++i)
        ASSERT_TRUE(after[i].x == full[i].x && after[i].y == full[i].y && after[i].z == full[i].z) << i;
    MStringArray sets;
    moved.getUVSetNames(sets);
    EXPECT_EQ(sets.length(), 1u) << "the copy keeps the UV sets: no strandUVs here";

    // Other sides, then another style: a new topology, built in full.
    struct Case {
        const char *nearParams, *farParams;
    };
    for (const Case& c :
         {Case{R"({"sides": 5})", R"({"style": "ribbon"})"}, Case{R"({"sides": 5})", R"({"style": "tube"})"}}) {
        const uint64_t previous = cache().topologyHash;
        const int previousVertices = MFnMesh(cache().mesh).numVertices();
        setText(groom.shape, "graph", twoMeshes(c.nearParams, c.farParams));
        mayastandin::clearLogs();
        MFnMesh rebuilt(pullMesh());
        EXPECT_EQ(copies(), 0) << "built in full";
        EXPECT_NE(cache().topologyHash, previous) << c.nearParams << c.farParams;
        EXPECT_NE(rebuilt.numVertices(), previousVertices) << c.nearParams << c.farParams;
        EXPECT_EQ(cache().vertexCount, static_cast<uint64_t>(rebuilt.numVertices()));
    }
}

TEST_F(StrandMeshOutput, StrandUvsOfOneSourceAreAlignedWithZerosForTheOther) {
    setText(groom.shape, "graph", twoMeshes(R"({"strandUVs": true})", "{}"));
    connectOutput();
    MFnMesh mesh(pullMesh());
    ASSERT_GT(mesh.numVertices(), 0);
    const MString set("strandUVs");
    MFloatArray u, v, strandU, strandV;
    ASSERT_TRUE(mesh.getUVs(u, v));
    ASSERT_TRUE(mesh.getUVs(strandU, strandV, &set));
    ASSERT_EQ(strandU.length(), u.length());
    ASSERT_EQ(strandV.length(), u.length());

    // The same sources again, meshed one by one.
    const std::vector<StrandMeshSource> sources = shape->session().evaluateStrandMeshes(0.0);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "far");
    const auto scalp = shape->session().scalp();
    const StrandMeshGeometry first = buildStrandMesh(*sources[0].strands, scalp.get(), sources[0].settings);
    const StrandMeshGeometry second = buildStrandMesh(*sources[1].strands, scalp.get(), sources[1].settings);
    ASSERT_TRUE(first.strandU.empty());
    ASSERT_EQ(second.strandU.size(), second.us.size());
    ASSERT_EQ(u.length(), first.us.size() + second.us.size());
    for (size_t i = 0; i < first.us.size(); ++i) {
        ASSERT_EQ(strandU[static_cast<unsigned int>(i)], 0.0f) << i;
        ASSERT_EQ(strandV[static_cast<unsigned int>(i)], 0.0f) << i;
    }
    for (size_t i = 0; i < second.us.size(); ++i) {
        const unsigned int at = static_cast<unsigned int>(first.us.size() + i);
        ASSERT_EQ(strandU[at], second.strandU[i]) << i;
        ASSERT_EQ(strandV[at], second.strandV[i]) << i;
        ASSERT_EQ(u[at], second.us[i]) << i;
    }
    // Both sets index the UVs the same way, offset past the first source's.
    MIntArray counts, ids, strandCounts, strandIds;
    mesh.getAssignedUVs(counts, ids);
    mesh.getAssignedUVs(strandCounts, strandIds, &set);
    EXPECT_EQ(ids, strandIds);
    EXPECT_EQ(ids[static_cast<unsigned int>(first.uvIndices.size())],
              second.uvIndices[0] + static_cast<int>(first.us.size()));
}

TEST_F(StrandMeshOutput, AnotherContextBuildsItsOwnMeshByTheLiveRecord) {
    setText(groom.shape, "graph", twoMeshes("{}", "{}"));
    const MDGContext at(MTime(2.0, MTime::kFilm));
    EXPECT_EQ(MFnMesh(plug(GroomShape::outStrandMesh).asMObject(at)).numVertices(), 0) << "unconnected";
    connectOutput();
    plug(GroomShape::outStrandCount).asInt();  // the live compute records the connection
    EXPECT_GT(MFnMesh(plug(GroomShape::outStrandMesh).asMObject(at)).numVertices(), 0);
    EXPECT_FALSE(cache().valid) << "the live state built nothing";
}

TEST_F(StrandMeshOutput, AnUnconnectedTextCountsAsChangedOnceAfterASet) {
    pullMesh();
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_FALSE(shape->takeTextChanged(0));
    setText(groom.shape, "graph", twoMeshes("{}", "{}"));
    EXPECT_TRUE(shape->takeTextChanged(0));
    EXPECT_FALSE(shape->takeTextChanged(0));
}

TEST(FloatPoints, EveryPointIsCopiedWithWOneOnEitherSideOfTheParallelSize) {
    for (const size_t count : {size_t(0), size_t(5), size_t(4096), size_t(4097), size_t(20000)}) {
        std::vector<Vec3f> points(count);
        for (size_t i = 0; i < count; ++i)
            points[i] = Vec3f{static_cast<float>(i), static_cast<float>(i) * 0.5f, -static_cast<float>(i)};
        const MFloatPointArray out = toFloatPoints(points);
        ASSERT_EQ(out.length(), count);
        for (size_t i = 0; i < count; ++i) {
            const MFloatPoint& p = out[static_cast<unsigned int>(i)];
            ASSERT_TRUE(p.x == points[i].x && p.y == points[i].y && p.z == points[i].z && p.w == 1.0f) << i;
        }
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
