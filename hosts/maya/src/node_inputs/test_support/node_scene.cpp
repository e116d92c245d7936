/*
 * Builds the meshes, grooms and scene answers that tests run against. A MeshLayout holds plain
 * arrays, which one helper turns into a Maya mesh, either as loose mesh data or as a shape under a
 * transform. Grooms are created first and then given their scalp by replacing the mesh shape's
 * geometry. buildPatchGroom uses these pieces to rebuild an example file as live nodes, with a
 * curve connected for each guide.
 */
#include "node_scene.h"

#include <quorvane/platform/json_parse.h>

#include <maya/MColorArray.h>
#include <maya/MDGModifier.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPoint.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvane::maya::testing {

// Lays out nx by nz quads in the plane at height y, from the origin to size in x and z. Both
// counts must be at least 1 and size nonzero, as all three are divided by. With nx = 2 and nz = 1
// there are 6 points and 2 quads.
MeshLayout gridMesh(int nx, int nz, float size, float y) {
    MeshLayout layout;
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i) {
            layout.points.push_back(size * static_cast<float>(i) / static_cast<float>(nx));
            layout.points.push_back(y);
            layout.points.push_back(size * static_cast<float>(j) / static_cast<float>(nz));
        }
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            layout.counts.push_back(4);
            const int a = j * (nx + 1) + i;
            // Goes along z first and then x, so the face normals point up. For nx = 2 the first
            // quad is 0, 3, 4, 1.
            for (int v : {a, a + nx + 1, a + nx + 2, a + 1}) {
                layout.connects.push_back(v);
                // UVs are stored per face corner, not per point, and run from 0 to 1 across the
                // grid.
                layout.uvs.push_back(layout.points[3 * static_cast<size_t>(v)] / size);
                layout.uvs.push_back(layout.points[3 * static_cast<size_t>(v) + 2] / size);
            }
        }
    return layout;
}

namespace {

// The last argument is either a transform, which gets a new shape, or a mesh data object, which
// receives the geometry.
MObject made(const MeshLayout& layout, MObject parentOrOwner) {
    MFloatPointArray vertices;
    for (size_t i = 0; i + 2 < layout.points.size(); i += 3)
        vertices.append(MFloatPoint(layout.points[i], layout.points[i + 1], layout.points[i + 2]));
    MIntArray counts, connects;
    for (int c : layout.counts) counts.append(c);
    for (int c : layout.connects) connects.append(c);
    MFnMesh mesh;
    MObject result;
    if (layout.uvs.empty()) {
        result = mesh.create(static_cast<int>(vertices.length()), static_cast<int>(counts.length()), vertices, counts,
                             connects, parentOrOwner);
    } else {
        MFloatArray u, v;
        for (size_t i = 0; i + 1 < layout.uvs.size(); i += 2) {
            u.append(layout.uvs[i]);
            v.append(layout.uvs[i + 1]);
        }
        result = mesh.create(static_cast<int>(vertices.length()), static_cast<int>(counts.length()), vertices, counts,
                             connects, u, v, parentOrOwner);
        // The layout has one UV for each face corner in the order of connects, so the ids simply
        // count up and the polygon counts serve again.
        MIntArray ids;
        for (unsigned int i = 0; i < connects.length(); ++i) ids.append(static_cast<int>(i));
        mesh.assignUVs(counts, ids);
    }
    return result;
}

}  // namespace

MObject meshData(const MeshLayout& layout) {
    MFnMeshData data;
    MObject owner = data.create();
    made(layout, owner);
    // Returns the data object, since that is what a plug takes as its value.
    return owner;
}

MObject createMesh(const std::string& name, const MeshLayout& layout) {
    MObject transform = mayastandin::createNode("transform", name);
    MObject shape = made(layout, transform);
    // The shape gets its name from the transform's, so "head" gives "headShape", and plugs can be
    // found by name.
    MFnDependencyNode(shape).setName(MString((name + "Shape").c_str()));
    return shape;
}

// Only the geometry changes; the shape node stays the same one, so handles to it still hold.
void setMeshGeometry(const MObject& meshShape, const MeshLayout& layout) {
    MDGModifier edits;
    edits.newPlugValue(MFnDependencyNode(meshShape).findPlug("outMesh", true), meshData(layout));
    edits.doIt();
}

// Gives each face corner a colour of its own, so that a reader mixing up corners is noticed. With
// 4 corners, corner 1 gets 0.25, 0.5, 0.75 and alpha 0.25.
bool paintDensityColors(const MObject& meshShape) {
    MFnMesh mesh(meshShape);
    const int count = mesh.numFaceVertices();
    MColorArray colors;
    MIntArray ids;
    for (int i = 0; i < count; ++i) {
        colors.append(MColor(float(i) / count, 0.5f, 1.0f - float(i) / count, 0.25f));
        ids.append(i);
    }
    const MString name("density");
    // The set must exist before colours can be written to it by name.
    mesh.createColorSet(name, nullptr, true, MFnMesh::kRGB);
    return mesh.setColors(colors, &name, MFnMesh::kRGB) && mesh.assignColors(ids, &name);
}

MPlug plugOf(const MObject& node, const char* attribute) { return MFnDependencyNode(node).findPlug(attribute, true); }

void setText(const MObject& node, const char* attribute, const std::string& text) {
    plugOf(node, attribute).setString(MString(text.c_str()));
}

void setNumber(const MObject& node, const char* attribute, double value) { plugOf(node, attribute).setDouble(value); }

// The groom comes with a scalp of its own, whose geometry is replaced by the given layout.
mayastandin::GroomNodes createGroomOn(const std::string& name, const MeshLayout& scalp) {
    mayastandin::GroomNodes nodes = mayastandin::createGroom(name);
    setMeshGeometry(nodes.scalp, scalp);
    return nodes;
}

// Puts a time-driven deformer between the scalp and the groom. Its node name is fixed, so this is
// meant for one groom in a scene.
bool animateScalp(const std::string& name) {
    mayastandin::createNode("standinTimeDeformer", "rise");
    MDGModifier edits;
    // The direct connection goes first, because an input plug takes one source at a time.
    edits.disconnect(mayastandin::plugNamed(name + "ScalpShape.worldMesh[0]"),
                     mayastandin::plugNamed(name + "Shape.inMesh"));
    edits.doIt();
    return mayastandin::connect(name + "ScalpShape.worldMesh[0]", "rise.inputMesh") &&
           mayastandin::connect("rise.outputMesh", name + "Shape.inMesh");
}

std::string examplesDir() { return QUORVANE_EXAMPLES_DIR; }

// Deletes the folder with everything in it, so pass only a scratch folder. Only Maya's answers are
// set here; the scene folders follow at the next refreshSceneFolders.
void useFreshSceneFolder(const std::string& folder) {
    std::filesystem::remove_all(std::filesystem::u8path(folder));
    std::filesystem::create_directories(std::filesystem::u8path(folder + "/scenes"));
    mayastandin::setMelAnswer("file -q -sceneName", folder + "/scenes/shot.ma");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", folder + "/");
}

MeshLayout patchScalpLayout(const nlohmann::json& scalp) {
    // The file keeps each polygon as a fan of triangles.
    const auto points = scalp.at("points").get<std::vector<float>>();
    const auto triangles = scalp.at("triangles").get<std::vector<int>>();
    const auto polygons = scalp.at("polygons").get<std::vector<int>>();
    const auto uvs = scalp.at("uvs").get<std::vector<float>>();
    MeshLayout layout;
    layout.points = points;
    size_t triangle = 0;
    for (int fan : polygons) {
        layout.counts.push_back(fan + 2);
        for (int k = 0; k < fan + 2; ++k) {
            // A fan of n triangles has n + 2 corners: all three of its first triangle, then the
            // last one of each further triangle. For a quad starting at triangle 0, k = 3 gives (0
            // + 3 - 2) * 3 + 2 = 5, so triangles 0 1 2, 0 2 3 become 0 1 2 3.
            const size_t corner =
                k < 3 ? triangle * 3 + static_cast<size_t>(k) : (triangle + static_cast<size_t>(k) - 2) * 3 + 2;
            layout.connects.push_back(triangles[corner]);
            layout.uvs.push_back(uvs[corner * 2]);
            layout.uvs.push_back(uvs[corner * 2 + 1]);
        }
        // Moves to the next polygon's first triangle; fans lie one after another without gaps.
        triangle += static_cast<size_t>(fan);
    }
    return layout;
}

// Reads the example through at(), which throws when a key is missing, so a changed file format
// stops the test here. The parsed document is returned too, for comparing against the nodes.
PatchGroom buildPatchGroom(const std::string& name) {
    PatchGroom groom;
    std::ifstream in(examplesDir() + "/patch/patch.groom", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    groom.document = quorvane::platform::parseJsonC(text.str());
    const nlohmann::json& scalp = groom.document.at("scalp");
    groom.nodes = createGroomOn(name, patchScalpLayout(scalp));
    setText(groom.nodes.shape, "scalpTopology", scalp.at("topology").get<std::string>());
    setText(groom.nodes.shape, "graph", groom.document.at("graph").dump());

    for (const nlohmann::json& guide : groom.document.at("guides")) {
        const auto id = guide.at("id").get<unsigned int>();
        const auto flat = guide.at("points").get<std::vector<double>>();
        std::vector<MPoint> cvs;
        // Points are stored flat as x, y, z; a remainder of fewer than three numbers is ignored.
        for (size_t i = 0; i + 2 < flat.size(); i += 3) cvs.emplace_back(flat[i], flat[i + 1], flat[i + 2]);
        const std::string curve = name + "Guide" + std::to_string(id);
        mayastandin::createCurve(curve, cvs);
        // The guide's id is the index of its plug, so id 7 goes to guideCurves[7] even when lower
        // ids are absent.
        mayastandin::connect(curve + "Shape.worldSpace[0]", name + "Shape.guideCurves[" + std::to_string(id) + "]");
    }
    return groom;
}

// Gives the largest difference along a single axis, not a distance: (0, 0, 0) against (0.1, 0.3,
// 0) gives 0.3. Only points both sets have are compared, so two sets of different length can still
// give 0; compare the point counts separately.
StrandDifference strandDifference(const StrandSet& a, const StrandSet& b) {
    StrandDifference worst;
    for (size_t i = 0; i < a.pointCount() && i < b.pointCount(); ++i) {
        const Vec3f& p = a.positions()[i];
        const Vec3f& q = b.positions()[i];
        worst.point = std::max(
            {worst.point, std::fabs(double(p.x) - q.x), std::fabs(double(p.y) - q.y), std::fabs(double(p.z) - q.z)});
        worst.width = std::max(worst.width, std::fabs(double(a.widths()[i]) - b.widths()[i]));
    }
    return worst;
}

}  // namespace quorvane::maya::testing
