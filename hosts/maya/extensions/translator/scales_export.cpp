/*
 * Turns the groom's scale instances into one Arnold polymesh with a shader slot per scale, then
 * adds deformation keys at later motion steps. exportScales builds the mesh from the render
 * strands, leaves out scales that are not finite, finds a shader for each pair of material and
 * prototype, and fills the node. With motion blur it stores the node and the first mesh in the
 * CurvesExportState. exportScalesMotion does nothing without that node, so it has to run after
 * exportScales. The selection of kept scales travels in the same state, so later keys are cut as
 * the first was.
 */
#include "curves_export.h"

#include "mesh_builders.h"
#include "motion_range.h"
#include "named_meshes.h"
#include "render_filter.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include <quorvane/foundation/instance_set.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace quorvane::maya {
namespace {

// Arnold's shidxs is a byte: the last slot takes every shader past it.
constexpr std::size_t kMaxScaleShaders = 255;

std::string nameOf(const CNodeTranslator& translator) { return translator.GetMayaNodeName().asChar(); }

// A shading engine is exported through its message plug, another node through outColor, or through
// message when it has no outColor. An empty or unknown name warns and gives null, which the caller
// turns into the default surface.
AtNode* scaleMaterial(CShapeTranslator& translator, const std::string& material) {
    MSelectionList list;
    MObject node;
    if (material.empty() || !list.add(MString(material.c_str())) || !list.getDependNode(0, node)) {
        AiMsgWarning("[quorvane] %s: no material '%s' for the scales", nameOf(translator).c_str(), material.c_str());
        return nullptr;
    }
    MFnDependencyNode fn(node);
    MPlug plug = node.hasFn(MFn::kShadingEngine) ? fn.findPlug("message", true) : fn.findPlug("outColor", true);
    if (plug.isNull()) plug = fn.findPlug("message", true);
    return translator.ExportConnectedNode(plug);
}

// A key's mesh cut as the first key's was; null when its layout is not the
// first key's.
std::shared_ptr<const ScaleMesh> scalesOfKey(const CurvesExportState& state, std::shared_ptr<const ScaleMesh> mesh) {
    // Without a selection the first key was not cut, so this one passes through uncopied.
    if (mesh == nullptr || !state.scalesSelection) return mesh;
    std::optional<ScaleMesh> kept = arnold::selectScales(*mesh, *state.scalesSelection);
    return kept ? std::make_shared<const ScaleMesh>(std::move(*kept)) : nullptr;
}

}  // namespace

void exportScales(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state) {
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<const ScaleMesh> mesh =
        state.scales->cache.build(*state.renderStrands, state.scalp, state.scales->lookup(), ScaleMeshOptions());
    if (mesh == nullptr) return;
    const std::string name = nameOf(translator);
    // Arnold given a point that is not finite makes the whole mesh's bound infinite.
    state.scalesSelection = arnold::finiteScales(*mesh);
    if (state.scalesSelection) {
        if (state.scalesSelection->left != 0)
            AiMsgWarning("[quorvane] %s: %zu scales with a point or normal that is not a number are left out of the "
                         "scales",
                         name.c_str(), state.scalesSelection->left);
        mesh = scalesOfKey(state, mesh);
    }
    // Tested again because the cut can give null or leave no triangles; returning here keeps an
    // empty polymesh out of the scene.
    if (mesh == nullptr || mesh->triangles.empty()) return;
    const InstanceSet& set = *state.renderStrands->instances();

    outputAllocation("Arnold scales");
    std::vector<AtNode*> shaders;
    std::vector<uint8_t> slots;
    slots.reserve(mesh->scales.size());
    // The shader search and its warnings run once per pair of material and prototype; further
    // scales with the same pair reuse the slot.
    std::map<std::pair<int32_t, uint32_t>, uint8_t> slotOf;
    AtNode* defaultSurface = nullptr;
    for (const ScaleMesh::Scale& scale : mesh->scales) {
        const auto key = std::make_pair(scale.material, scale.prototype);
        auto found = slotOf.find(key);
        if (found == slotOf.end()) {
            AtNode* shader = nullptr;
            // A negative index, or one past the material list, leaves the choice to the
            // prototype's own mesh.
            if (scale.material >= 0 && static_cast<std::size_t>(scale.material) < set.materials.size()) {
                shader = scaleMaterial(translator, set.materials[scale.material]);
            } else {
                const std::string prototype =
                    scale.prototype < set.prototypes.size() ? set.prototypes[scale.prototype] : std::string();
                // A built-in prototype has no scene mesh to take a shader from, so it gets the
                // default surface without a warning.
                if (builtinPrototypeMesh(prototype) == nullptr) {
                    MDagPath meshPath;
                    if (findMeshPath(prototype, meshPath)) {
                        shader = meshShader(translator, meshPath);
                        if (shader == nullptr)
                            AiMsgWarning("[quorvane] %s: '%s' has no shading group: the default scale surface",
                                         name.c_str(), meshPath.fullPathName().asChar());
                    } else {
                        AiMsgWarning("[quorvane] %s: no mesh '%s' for the scales' shading", name.c_str(),
                                     prototype.c_str());
                    }
                }
            }
            if (shader == nullptr) {
                // Made on first need and shared by the pairs that found no shader, so fully shaded
                // scales add no extra nodes.
                if (defaultSurface == nullptr) {
                    defaultSurface = translator.AddArnoldNode("standard_surface", "scaleSurface");
                    arnold::linkScaleShader(defaultSurface, translator.AddArnoldNode("user_data_rgb", "scaleColor"));
                }
                shader = defaultSurface;
            }
            auto at = std::find(shaders.begin(), shaders.end(), shader);
            // Taken before push_back, which may invalidate the iterator. For a new shader this is
            // the old size, hence its index once pushed. With 255 shaders held nothing is pushed,
            // and 255 is lowered to 254, the last shader in the list.
            std::size_t slot = static_cast<std::size_t>(at - shaders.begin());
            if (at == shaders.end()) {
                if (shaders.size() < kMaxScaleShaders) shaders.push_back(shader);
                slot = std::min(slot, kMaxScaleShaders - 1);
            }
            found = slotOf.emplace(key, static_cast<uint8_t>(slot)).first;
        }
        slots.push_back(found->second);
    }

    AtNode* polymesh = translator.AddArnoldNode("polymesh", "scales");
    const bool blur = translator.RequiresMotionData() && translator.GetNumMotionSteps() > 1;
    arnold::setScalesMesh(polymesh, *mesh, shaders, &slots, blur ? translator.GetNumMotionSteps() : 1u);
    state.filledChildren.insert("scales");
    // AiNodeSetArray takes ownership of the array, so the polymesh needs a copy of its own. The
    // main node's matrix has to be set before this point for the scales to follow it.
    AiNodeSetArray(polymesh, AtString("matrix"), AiArrayCopy(AiNodeGetArray(mainNode, AtString("matrix"))));
    setMotionRange(translator, polymesh);
    // Later steps are compared with this node's first mesh, so both are kept only when more keys
    // will follow.
    if (blur) {
        state.scalesNode = polymesh;
        state.scaleMesh = mesh;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The triangle list holds three entries per triangle: 36 entries are reported as 12 triangles.
    AiMsgInfo("[quorvane] %s: %zu scales, %zu triangles (%.0f ms)", name.c_str(), mesh->scales.size(),
              mesh->triangles.size() / 3, ms);
}

void exportScalesMotion(CShapeTranslator& translator, const StrandSet* strands, CurvesExportState& state) {
    if (state.scalesNode == nullptr) return;
    bool keyed = false;
    // Layouts are compared before any thinning, full strands against full strands. The stored LOD
    // plan is then applied again instead of a new one, so that this step is thinned by the same
    // choice as the first.
    if (strands != nullptr && state.evaluatedStrands != nullptr &&
        arnold::sameStrandLayout(*strands, *state.evaluatedStrands)) {
        const StrandSet lod = state.lodPlan ? applyLod(*strands, *state.lodPlan) : StrandSet(*strands);
        const std::shared_ptr<const ScaleMesh> next =
            scalesOfKey(state, state.scales->cache.build(lod, state.scalp, state.scales->lookup(), ScaleMeshOptions()));
        keyed = next != nullptr &&
                arnold::setScalesKey(state.scalesNode, *state.scaleMesh, *next, translator.GetMotionStep());
    }
    // The warning is said once per state, however many steps fail; a step without a matching key
    // does not stop the following ones from being tried.
    if (keyed || state.scalesChangedWarned) return;
    state.scalesChangedWarned = true;
    AiMsgWarning("[quorvane] %s: scales change between motion steps (give the groom a rest mesh); they render "
                 "without deformation blur on those steps",
                 nameOf(translator).c_str());
}

}  // namespace quorvane::maya
