/*
 * Turns the instances on the strands being rendered into Arnold nodes. Meshed instances go to
 * exportScales; the others become placements of one instancer over hidden prototype polymeshes.
 * exportInstances has to run first, because it leaves the instancer, its key count and the
 * instance record in CurvesExportState. exportInstancesMotion then uses these to fill the matrix
 * keys of later motion steps, and does nothing when no instancer was kept.
 */
#include "curves_export.h"

#include "motion_range.h"

#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MObjectArray.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include <quorvane/foundation/instance_set.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

std::string nameOf(const CNodeTranslator& translator) { return translator.GetMayaNodeName().asChar(); }

// AiNodeSetArray hands the array over to the node, so the target gets a copy: two nodes must not
// own the same array.
void copyMatrix(AtNode* from, AtNode* to) {
    AiNodeSetArray(to, AtString("matrix"), AiArrayCopy(AiNodeGetArray(from, AtString("matrix"))));
}

}  // namespace

// The mesh's shading group as MtoA exports it, else the first shading engine
// the mesh is connected to that exports to a node.
AtNode* meshShader(CShapeTranslator& translator, const MDagPath& mesh) {
    // A mesh instanced under several transforms can be shaded differently at each, so both lookups
    // below ask for this path's own instance.
    const int instance = static_cast<int>(mesh.instanceNumber());
    const MPlug group = CShapeTranslator::GetNodeShadingGroup(mesh.node(), instance);
    if (!group.isNull()) {
        if (AtNode* shader = translator.ExportConnectedNode(group)) return shader;
    }
    MFnMesh fn(mesh);
    MObjectArray engines;
    MIntArray indices;
    // The per-face indices are not used: a mesh with different engines on different faces gets one
    // shader for all of them, from the first engine that exports.
    if (!fn.getConnectedShaders(static_cast<unsigned>(instance), engines, indices)) return nullptr;
    for (unsigned i = 0; i < engines.length(); ++i) {
        const MPlug message = MFnDependencyNode(engines[i]).findPlug("message", true);
        if (message.isNull()) continue;
        if (AtNode* shader = translator.ExportConnectedNode(message)) return shader;
    }
    return nullptr;
}

namespace {

// Takes the name of a mesh or of a transform above one. An empty name, an unknown one or one that
// leads to no mesh gives an invalid path, which the caller has to test before use.
MDagPath meshPathByName(const std::string& name) {
    MSelectionList list;
    MDagPath path;
    if (name.empty() || !list.add(MString(name.c_str())) || !list.getDagPath(0, path)) return MDagPath();
    if (path.hasFn(MFn::kMesh)) return path;
    if (path.extendToShape() && path.hasFn(MFn::kMesh)) return path;
    return MDagPath();
}

// Built-in names are tried before the scene, so a built-in wins over a scene mesh of the same
// name. Returns null, after a warning, when neither is found. The index makes the tag unique:
// index 0 gives the node tagged prototype0.
AtNode* exportPrototype(CShapeTranslator& translator, const std::string& name, std::size_t index) {
    const std::string tag = "prototype" + std::to_string(index);
    if (const InstancePrototype* builtin = builtinPrototypeMesh(name)) {
        AtNode* polymesh = translator.AddArnoldNode("polymesh", tag.c_str());
        arnold::setPrototypeMesh(polymesh, *builtin);
        // Hides the source mesh from every ray type, so that it does not render by itself at its
        // own position.
        AiNodeSetByte(polymesh, AtString("visibility"), 0);
        return polymesh;
    }
    const MDagPath path = meshPathByName(name);
    if (!path.isValid()) {
        AiMsgWarning("[quorvane] %s: no mesh '%s' to instance", nameOf(translator).c_str(), name.c_str());
        return nullptr;
    }
    MFnMesh fn(path);
    MPointArray points;
    MIntArray triangleCounts, triangleVertices;
    // Object space leaves out the mesh's own transform, so where the mesh stands in the scene does
    // not shift its instances.
    fn.getPoints(points, MSpace::kObject);
    fn.getTriangles(triangleCounts, triangleVertices);
    // MPoint holds doubles, while Arnold reads a vector as three packed floats: point 2 lands in
    // elements 6, 7 and 8.
    std::vector<float> vlist(points.length() * 3);
    for (unsigned i = 0; i < points.length(); ++i) {
        vlist[3 * i] = static_cast<float>(points[i].x);
        vlist[3 * i + 1] = static_cast<float>(points[i].y);
        vlist[3 * i + 2] = static_cast<float>(points[i].z);
    }
    std::vector<uint32_t> vidxs(triangleVertices.length());
    for (unsigned i = 0; i < triangleVertices.length(); ++i) vidxs[i] = static_cast<uint32_t>(triangleVertices[i]);
    // getTriangles gives three vertex indices for each triangle, so 12 indices make 4 faces of
    // size 3.
    const std::vector<uint32_t> nsides(vidxs.size() / 3, 3u);

    AtNode* polymesh = translator.AddArnoldNode("polymesh", tag.c_str());
    AiNodeSetArray(polymesh, AtString("vlist"),
                   AiArrayConvert(static_cast<uint32_t>(points.length()), 1, AI_TYPE_VECTOR, vlist.data()));
    AiNodeSetArray(polymesh, AtString("vidxs"),
                   AiArrayConvert(static_cast<uint32_t>(vidxs.size()), 1, AI_TYPE_UINT, vidxs.data()));
    AiNodeSetArray(polymesh, AtString("nsides"),
                   AiArrayConvert(static_cast<uint32_t>(nsides.size()), 1, AI_TYPE_UINT, nsides.data()));
    AiNodeSetBool(polymesh, AtString("smoothing"), true);
    AiNodeSetByte(polymesh, AtString("visibility"), 0);
    if (AtNode* shader = meshShader(translator, path)) {
        AiNodeSetArray(polymesh, AtString("shader"), AiArrayConvert(1, 1, AI_TYPE_NODE, &shader));
    }
    return polymesh;
}

}  // namespace

void exportInstances(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state) {
    const std::shared_ptr<const InstanceSet>& set = state.renderStrands->instances();
    if (set == nullptr || set->instances.empty()) return;
    // Scales and bent instances are meshes of their own, not instancer placements.
    const bool allMeshed = std::all_of(set->instances.begin(), set->instances.end(),
                                       [](const InstanceSet::Instance& i) { return i.meshed(); });
    // Comes before the early return so that a mixed set gets both results: with 3 meshed and 2
    // placed instances, a scales mesh and an instancer.
    if (set->hasMeshedInstances()) exportScales(translator, mainNode, state);
    if (allMeshed) return;

    std::vector<AtNode*> prototypes;
    // A prototype that could not be exported keeps its place as a null entry. Dropping it would
    // shift the later ones, and the instances refer to prototypes by index.
    for (std::size_t i = 0; i < set->prototypes.size(); ++i)
        prototypes.push_back(exportPrototype(translator, set->prototypes[i], i));
    outputAllocation("Arnold instancer");
    AtNode* instancer = translator.AddArnoldNode("instancer", "instances");
    copyMatrix(mainNode, instancer);
    const unsigned keys = translator.RequiresMotionData() ? translator.GetNumMotionSteps() : 1u;
    std::size_t notFinite = 0;
    const bool placed =
        arnold::setInstancer(instancer, prototypes, *state.renderStrands, keys, &state.instanceRecord, &notFinite);
    if (notFinite != 0)
        AiMsgWarning("[quorvane] %s: %zu instances with a matrix that is not a number are left out of the instancer",
                     nameOf(translator).c_str(), notFinite);
    // The node is recorded only once it has been filled. A null instancerNode is what makes
    // exportInstancesMotion skip an export that placed nothing.
    if (placed) {
        state.instancerNode = instancer;
        state.instancerKeys = keys;
        state.filledChildren.insert("instances");
        setMotionRange(translator, instancer);
    } else if (notFinite == 0) {
        // Said only when no matrix was counted as not finite; otherwise the warning above has
        // already given a reason.
        AiMsgWarning("[quorvane] %s: nothing to instance (are the prototype meshes in the scene?)",
                     nameOf(translator).c_str());
    }
}

void exportInstancesMotion(CShapeTranslator& translator, AtNode* mainNode, const StrandSet* strands,
                           CurvesExportState& state) {
    if (state.instancerNode == nullptr) return;
    // Done before the early returns below, so the instancer gets the main node's current matrix
    // even when its instance keys cannot be set.
    copyMatrix(mainNode, state.instancerNode);
    if (state.instancerKeys <= 1) return;
    // Missing strands and instances that no longer match the record end the same way, in the
    // warning below.
    if (strands != nullptr &&
        arnold::setInstanceMatrixKey(state.instancerNode, state.instanceRecord, *strands, translator.GetMotionStep()))
        return;
    // The flag lives in the state, so an export with many motion steps warns once and not at every
    // step.
    if (state.instancesChangedWarned) return;
    state.instancesChangedWarned = true;
    AiMsgWarning("[quorvane] %s: instances change between motion steps (give the groom a rest mesh); they render "
                 "without deformation blur on those steps",
                 nameOf(translator).c_str());
}

}  // namespace quorvane::maya
