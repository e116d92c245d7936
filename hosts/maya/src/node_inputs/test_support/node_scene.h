#pragma once

// Scenes for the node readers' tests, on the stand-in's test groom shape:
// meshes made from points, curves on guideCurves, texts on plugs, and the
// example groom laid out on a shape.

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane::maya::testing {

struct MeshLayout {
    std::vector<float> points;  // x, y, z per vertex
    std::vector<int> counts;    // vertices per polygon
    std::vector<int> connects;
    std::vector<float> uvs;  // u, v per face vertex; empty: no UVs
};

// An nx by nz grid of quads of the size in x and z at height y, with one UV
// per face vertex.
MeshLayout gridMesh(int nx, int nz, float size, float y = 0.0f);
// A mesh data object of the layout.
MObject meshData(const MeshLayout& layout);
// A mesh node <name>Shape under the transform <name>.
MObject createMesh(const std::string& name, const MeshLayout& layout);
// Replaces a mesh node's geometry.
void setMeshGeometry(const MObject& meshShape, const MeshLayout& layout);
// Paints the colour set "density" on a mesh node, a ramp over its face
// vertices; false when the mesh refused a step.
bool paintDensityColors(const MObject& meshShape);

void setText(const MObject& node, const char* attribute, const std::string& text);
void setNumber(const MObject& node, const char* attribute, double value);
MPlug plugOf(const MObject& node, const char* attribute);

// The transform <name> with a test shape <name>Shape whose inMesh comes
// from the mesh <name>Scalp of the layout.
mayastandin::GroomNodes createGroomOn(const std::string& name, const MeshLayout& scalp);
// Puts the stand-in's time deformer "rise" between the groom <name>'s scalp
// mesh and its inMesh, so that every frame's scalp points are its own.
// False when a connection is refused.
bool animateScalp(const std::string& name);

// The example groom on a shape: its scalp on inMesh, its guides as curves on
// guideCurves at the guide ids, its graph on graph, its topology on
// scalpTopology.
struct PatchGroom {
    mayastandin::GroomNodes nodes;
    nlohmann::json document;
};
PatchGroom buildPatchGroom(const std::string& name);
// The example file's scalp (polygons kept as triangle fans) as a mesh layout.
MeshLayout patchScalpLayout(const nlohmann::json& scalp);
std::string examplesDir();
// An empty folder with a saved scene at <folder>/scenes/shot.ma, its
// workspace root the folder: where scene-relative map files of a test go.
void useFreshSceneFolder(const std::string& folder);

// The largest coordinate and width differences of two strand sets of the
// same point count.
struct StrandDifference {
    double point = 0.0, width = 0.0;
};
StrandDifference strandDifference(const StrandSet& a, const StrandSet& b);

}  // namespace quorvane::maya::testing
