// The example groom through the stand-in: its scalp on the test shape's
// inMesh through MFnMesh, the rest of the document on a string plug; the
// shape's compute reads both back and evaluates with the engine. What it
// makes equals what the console program writes for the same file.

#include <maya/MAnimControl.h>
#include <maya/MDGModifier.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>
#include <mayastandin/test_groom_shape.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using mayastandin::TestGroomShape;

const std::string examples = QUORVANE_EXAMPLES_DIR;

// A path that can't be opened gives an empty string rather than an error here, and the JSON parse
// in the test then throws on it.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The scalp as polygons: the file keeps each quad as a fan of two triangles.
MObject scalpMeshData(const nlohmann::json& scalp) {
    const auto points = scalp.at("points").get<std::vector<float>>();
    const auto triangles = scalp.at("triangles").get<std::vector<int>>();
    const auto polygons = scalp.at("polygons").get<std::vector<int>>();
    const auto uvs = scalp.at("uvs").get<std::vector<float>>();
    MFloatPointArray vertices;
    // Coordinates come flat, three to a vertex, and the bound i + 2 leaves out an incomplete
    // triple at the end.
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        vertices.append(MFloatPoint(points[i], points[i + 1], points[i + 2]));
    MIntArray counts, connects;
    MFloatArray u, v;
    size_t triangle = 0;
    for (int fan : polygons) {
        // A fan of n triangles covers a polygon of n + 2 corners, so a quad is stored as 2 and
        // counted here as 4.
        counts.append(fan + 2);
        // Corners: the first triangle's three, then the last corner of each next one.
        for (int k = 0; k < fan + 2; ++k) {
            // For a quad that starts at triangle 0, k = 0, 1, 2 give corners 0, 1, 2, and k = 3
            // gives (0 + 3 - 2) * 3 + 2 = 5, the last corner of the second triangle.
            const size_t corner =
                k < 3 ? triangle * 3 + static_cast<size_t>(k) : (triangle + static_cast<size_t>(k) - 2) * 3 + 2;
            connects.append(triangles[corner]);
            // UVs are stored per triangle corner, not per vertex, so they are indexed by the
            // corner and not by the vertex number it refers to.
            u.append(uvs[corner * 2]);
            v.append(uvs[corner * 2 + 1]);
        }
        // Moves past this polygon's whole fan, so the next polygon starts at its own first
        // triangle.
        triangle += static_cast<size_t>(fan);
    }
    MFnMeshData data;
    // The mesh is created inside this data object, which is what the plug takes as its value; no
    // mesh node is made.
    MObject owner = data.create();
    MFnMesh mesh;
    mesh.create(static_cast<int>(vertices.length()), static_cast<int>(counts.length()), vertices, counts, connects, u,
                v, owner);
    // One UV was appended for each polygon corner in the order of connects, so the ids simply
    // count up from 0. Corners at a shared vertex keep separate UVs, which preserves seams.
    MIntArray ids;
    for (unsigned int i = 0; i < connects.length(); ++i) ids.append(static_cast<int>(i));
    mesh.assignUVs(counts, ids);
    return owner;
}

// The engine's scalp from a mesh read through the API.
std::shared_ptr<quorvane::ScalpMesh> scalpFrom(const MObject& meshData) {
    MFnMesh mesh(meshData);
    MFloatPointArray points;
    mesh.getPoints(points);
    std::vector<quorvane::Vec3f> positions;
    for (unsigned int i = 0; i < points.length(); ++i) positions.push_back({points[i].x, points[i].y, points[i].z});
    MIntArray triangleCounts, triangleVertices, offsetCounts, corners, uvCounts, uvIds;
    mesh.getTriangles(triangleCounts, triangleVertices);
    // The offsets name each triangle corner by its place in the mesh's list of polygon corners.
    // That is the order uvIds follows as well, provided each corner has a UV, as scalpMeshData
    // gives it.
    mesh.getTriangleOffsets(offsetCounts, corners);
    mesh.getAssignedUVs(uvCounts, uvIds);
    MFloatArray u, v;
    mesh.getUVs(u, v);
    std::vector<quorvane::ScalpMesh::Triangle> triangles;
    for (unsigned int i = 0; i + 2 < triangleVertices.length(); i += 3)
        triangles.push_back({triangleVertices[i], triangleVertices[i + 1], triangleVertices[i + 2]});
    std::vector<quorvane::ScalpMesh::Uv> cornerUvs;
    for (unsigned int i = 0; i < corners.length(); ++i) {
        // Two steps lead to the UV: triangle corner to polygon corner, then polygon corner to UV
        // id. The vertex number would not do, since one vertex may carry several UVs.
        const int id = uvIds[static_cast<unsigned int>(corners[i])];
        cornerUvs.push_back({u[static_cast<unsigned int>(id)], v[static_cast<unsigned int>(id)]});
    }
    auto scalp = std::make_shared<quorvane::ScalpMesh>(std::move(positions), std::move(triangles));
    // The engine takes the number of triangles in each polygon, 2 for a quad, the same form as the
    // document's "polygons" list.
    scalp->setPolygons(
        std::vector<int32_t>(triangleCounts.standinItems().begin(), triangleCounts.standinItems().end()));
    scalp->setCornerUvs(std::move(cornerUvs));
    return scalp;
}

class PatchGroomTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        TestGroomShape::computeHook = nullptr;
    }
    // The hook captures locals of the test body by reference, and these are gone by now, so it is
    // cleared before the scene is reset.
    void TearDown() override {
        TestGroomShape::computeHook = nullptr;
        mayastandin::reset();
    }
};

TEST_F(PatchGroomTest, TheShapesComputeEqualsTheConsoleProgramsArchive) {
    const std::string groomPath = examples + "/patch/patch.groom";
    nlohmann::json document = nlohmann::json::parse(readText(groomPath));
    // A copy, not a reference, because the next line erases the entry from the document. From
    // there on the scalp can reach the engine only through the mesh.
    const nlohmann::json scalp = document.at("scalp");
    document.erase("scalp");

    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    MFnDependencyNode shape(groom.shape);
    // The example's scalp in place of the one-quad scalp; it reaches inMesh
    // through the scalp's world mesh.
    MDGModifier edits;
    edits.newPlugValue(MFnDependencyNode(groom.scalp).findPlug("outMesh", true), scalpMeshData(scalp));
    edits.newPlugValueString(shape.findPlug("groomDocument", true), MString(document.dump()));
    edits.newPlugValueString(shape.findPlug("scalpTopology", true), MString(scalp.at("topology").get<std::string>()));
    ASSERT_TRUE(edits.doIt());

    // Both are filled from inside the hook and read after the plug has been pulled, so they are
    // declared outside it.
    std::shared_ptr<const quorvane::StrandSet> computed;
    std::string failure;
    TestGroomShape::computeHook = [&](TestGroomShape& node, const MPlug& plug, MDataBlock& data) -> MStatus {
        // Only the strand count is computed here; any other plug is declined as unknown.
        if (plug != MPlug(node.thisMObject(), TestGroomShape::outStrandCount)) return MStatus::kUnknownParameter;
        // Exceptions end here as a failure status, and their text is kept so that the assertion
        // after the pull can show it.
        try {
            quorvane::GroomFile file = quorvane::groomFileFromJson(
                data.inputValue(TestGroomShape::groomDocument).asString().asChar(), examples + "/patch");
            file.data.scalp = scalpFrom(data.inputValue(TestGroomShape::inMesh).asMesh());
            // The fingerprint travels as hexadecimal text, so "ff" would be read as 255. Text that
            // does not start with a hex number makes stoull throw, which the catch below reports.
            file.data.scalpFingerprint =
                std::stoull(data.inputValue(TestGroomShape::scalpTopology).asString().asChar(), nullptr, 16);
            const double frame = data.inputValue(TestGroomShape::time).asTime().as(MTime::kFilm);
            // Read before the file is moved into the scene on the next line.
            const double fps = file.framesPerSecond;
            quorvane::GroomScene scene(std::move(file));
            computed = scene.strandsAt(quorvane::frameToSeconds(frame, fps), 1.0f);
        } catch (const std::exception& error) {
            failure = error.what();
            return MStatus::kFailure;
        }
        data.outputValue(TestGroomShape::outStrandCount).setInt(static_cast<int>(computed->strandCount()));
        // Marks the plug as computed, so that the second read below is answered without another
        // call of the hook.
        data.setClean(plug);
        return MStatus::kSuccess;
    };

    // Film time runs at 24 frames per second, so this is the same moment as frameToSeconds(1.0,
    // 24.0) used for the archive below, given that the groom file's own rate is 24 too.
    MAnimControl::setCurrentTime(MTime(1.0, MTime::kFilm));
    // Reading the plug is what sets off the compute; until then the hook has not filled computed.
    const int count = shape.findPlug("outStrandCount", true).asInt();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(computed);
    EXPECT_EQ(shape.findPlug("outStrandCount", true).asInt(), count);
    EXPECT_EQ(static_cast<TestGroomShape*>(shape.userNode())->computes, 1) << "computed once until dirtied";

    const std::string archive = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_standin.abc";
    // The paths are quoted for the shell, so they may contain spaces.
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const quorvane::StrandSet written =
        quorvane::readAlembicCurvesAt(archive, quorvane::frameToSeconds(1.0, 24.0), "groom");

    // Without this, two empty results would count as equal.
    ASSERT_GT(count, 0);
    EXPECT_EQ(static_cast<size_t>(count), written.strandCount());
    // Equal offsets mean that each strand starts at the same point on both sides. Together with
    // the point count this must hold before the loop, which indexes both sets by the archive's
    // count.
    ASSERT_EQ(computed->offsets(), written.offsets());
    ASSERT_EQ(computed->pointCount(), written.pointCount());
    // The largest deviation is collected over all points and checked once, so a mismatch gives one
    // figure instead of a failure for each point.
    double worstPoint = 0.0, worstWidth = 0.0;
    for (size_t i = 0; i < written.pointCount(); ++i) {
        const auto& a = computed->positions()[i];
        const auto& b = written.positions()[i];
        worstPoint = std::max(
            {worstPoint, std::fabs(double(a.x) - b.x), std::fabs(double(a.y) - b.y), std::fabs(double(a.z) - b.z)});
        worstWidth = std::max(worstWidth, std::fabs(double(computed->widths()[i]) - written.widths()[i]));
    }
    EXPECT_LE(worstPoint, 1e-6);
    EXPECT_LE(worstWidth, 1e-6);
}

}  // namespace
