/*
 * Builds one polymesh child for all the scales of a groom, with a shader slot for each scale.
 * makeScales gets the mesh from the record's cache, drops scales that are not finite, and asks
 * ScaleShaders for each remaining scale's slot. The list of shaders is complete only after that
 * walk, so the polymesh is filled afterwards. The selection kept in the record lets scalesKeyMesh
 * cut another mesh down to the same scales.
 */
#include "child_nodes.h"

#include "parameter_copy.h"
#include "scene_lookup.h"

#include <mesh_builders.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <map>
#include <utility>

namespace quorvane::arnold {
namespace {

// shidxs holds a byte: 255 shaders at most, the last slot shared past that.
constexpr std::size_t kMostScaleShaders = 255;

// Gathers the distinct shaders of the scales in slot order and makes the default surface only when
// a scale needs it. It holds references to the instance set and the node list, so both must
// outlive it.
class ScaleShaders {
public:
    ScaleShaders(const AtNode* procedural, const InstanceSet& set, NodeList& nodes)
        : procedural_(procedural), set_(set), nodes_(nodes), universe_(AiNodeGetUniverse(procedural)) {}

    uint8_t slotOf(const ScaleMesh::Scale& scale) {
        // Scales sharing a material and prototype resolve once. This saves the scene look-ups and
        // gives the warning for a missing material once per pair, not once per scale.
        const std::pair<int32_t, uint32_t> key(scale.material, scale.prototype);
        auto found = slots_.find(key);
        if (found == slots_.end()) found = slots_.emplace(key, slotFor(shaderOf(scale))).first;
        return found->second;
    }

    const std::vector<AtNode*>& shaders() const { return shaders_; }

private:
    AtNode* shaderOf(const ScaleMesh::Scale& scale) {
        AtNode* shader = nullptr;
        // The order of choice is the material's named shader, then the first shader on the
        // prototype's scene node, then the default surface. A negative material index means none.
        if (scale.material >= 0 && static_cast<std::size_t>(scale.material) < set_.materials.size()) {
            const std::string& material = set_.materials[static_cast<std::size_t>(scale.material)];
            shader = findSceneNodeNamed(universe_, material);
            if (shader == nullptr)
                AiMsgWarning("[quorvane] %s: no shader '%s' for the scales", AiNodeGetName(procedural_),
                             withNulShown(material).c_str());
        }
        const std::string prototype = scale.prototype < set_.prototypes.size() ? set_.prototypes[scale.prototype] : "";
        // A built-in prototype has a mesh but no scene node to take a shader from.
        if (shader == nullptr && builtinPrototypeMesh(prototype) == nullptr)
            shader = firstShader(findSceneNode(universe_, prototype)).second;
        if (shader == nullptr) shader = defaultSurface();
        return shader;
    }

    // Made at most once, so all scales without a shader share one slot.
    AtNode* defaultSurface() {
        if (surface_ != nullptr) return surface_;
        surface_ = makeChild(procedural_, "standard_surface", "/scaleSurface");
        AtNode* color = makeChild(procedural_, "user_data_rgb", "/scaleColor");
        linkScaleShader(surface_, color);
        nodes_.push_back(surface_);
        nodes_.push_back(color);
        return surface_;
    }

    uint8_t slotFor(AtNode* shader) {
        const auto at = std::find(shaders_.begin(), shaders_.end(), shader);
        if (at != shaders_.end()) return static_cast<uint8_t>(at - shaders_.begin());
        // Slots run from 0 to 254. With 255 shaders stored, a 256th distinct one gets slot 254 and
        // is drawn with the shader already there.
        if (shaders_.size() == kMostScaleShaders) return static_cast<uint8_t>(kMostScaleShaders - 1);
        shaders_.push_back(shader);
        return static_cast<uint8_t>(shaders_.size() - 1);
    }

    const AtNode* procedural_;
    const InstanceSet& set_;
    NodeList& nodes_;
    AtUniverse* universe_;
    AtNode* surface_ = nullptr;
    std::vector<AtNode*> shaders_;
    std::map<std::pair<int32_t, uint32_t>, uint8_t> slots_;
};

}  // namespace

void makeScales(const AtNode* procedural, const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                const PrototypeLookup& prototypes, unsigned keys, ScalesRecord& record, NodeList& nodes) {
    const InstanceSet* set = strands.instances().get();
    if (set == nullptr || !set->hasMeshedInstances()) return;
    std::shared_ptr<const ScaleMesh> mesh = record.cache.build(strands, scalp, prototypes, ScaleMeshOptions());
    if (mesh == nullptr) return;
    // Arnold given a point that is not finite makes the whole mesh's bound infinite.
    record.selection = finiteScales(*mesh);
    if (record.selection) {
        if (record.selection->left != 0)
            AiMsgWarning("[quorvane] %s: %zu scales with a point or normal that is not a number are left out of the "
                         "scales",
                         AiNodeGetName(procedural), record.selection->left);
        mesh = scalesKeyMesh(record, mesh);
    }
    // The triangles are a flat list of corner indices, so fewer than 3 make no face. Null is also
    // possible here, when the selection leaves no mesh.
    if (mesh == nullptr || mesh->triangles.size() < 3) return;

    outputAllocation("Arnold scales");
    ScaleShaders shaders(procedural, *set, nodes);
    std::vector<uint8_t> slots;
    slots.reserve(mesh->scales.size());
    for (const ScaleMesh::Scale& scale : mesh->scales) slots.push_back(shaders.slotOf(scale));

    AtNode* polymesh = makeChild(procedural, "polymesh", "/scales");
    // The slots index the shader list by position, so the two must come from the same
    // ScaleShaders.
    setScalesMesh(polymesh, *mesh, shaders.shaders(), &slots, keys);
    copyMeshSettings(procedural, polymesh);
    nodes.push_back(polymesh);
    record.node = polymesh;
    record.mesh = mesh;
    AiMsgInfo("[quorvane] %s: %zu scales, %zu triangles", AiNodeGetName(procedural), mesh->scales.size(),
              mesh->triangles.size() / 3);
}

std::shared_ptr<const ScaleMesh> scalesKeyMesh(const ScalesRecord& record, std::shared_ptr<const ScaleMesh> mesh) {
    // Without a selection the caller's mesh is shared, not copied.
    if (mesh == nullptr || !record.selection) return mesh;
    std::optional<ScaleMesh> kept = selectScales(*mesh, *record.selection);
    return kept ? std::make_shared<const ScaleMesh>(std::move(*kept)) : nullptr;
}

}  // namespace quorvane::arnold
