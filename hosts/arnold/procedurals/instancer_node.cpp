#include "child_nodes.h"

#include "scene_lookup.h"

#include <mesh_builders.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <string>

namespace quorvane::arnold {
namespace {

// The procedural's own mesh of prototype p, filled again by every
// expansion (an earlier one's may be of another mesh under the index):
// hidden, since only its instances render, and shaded like the scene node
// of its name.
AtNode* prototypeMesh(const AtNode* procedural, std::size_t p, const std::string& name, const InstancePrototype& mesh,
                      NodeList& nodes) {
    AtNode* polymesh = makeChild(procedural, "polymesh", "/prototype" + std::to_string(p));
    setPrototypeMesh(polymesh, mesh);
    AiNodeSetByte(polymesh, "visibility", 0);
    const auto [hasShader, shader] = firstShader(findSceneNode(AiNodeGetUniverse(procedural), name));
    if (hasShader) setShader(polymesh, shader);
    // Made again for a still instancer: listed once.
    if (std::find(nodes.begin(), nodes.end(), polymesh) == nodes.end()) nodes.push_back(polymesh);
    return polymesh;
}

}  // namespace

AtNode* makeInstancer(const AtNode* procedural, const StrandSet& strands, unsigned keys, InstanceRecord* record,
                      bool warnings, const PrototypeLookup& prototypes, NodeList& nodes) {
    const InstanceSet* set = strands.instances().get();
    if (set == nullptr || set->instances.empty()) return nullptr;
    // Instances on the skin or bent along their strand are the scales' mesh.
    std::vector<bool> used(set->prototypes.size(), false);
    bool any = false;
    for (const InstanceSet::Instance& instance : set->instances)
        if (!instance.meshed() && instance.prototype < used.size()) {
            used[instance.prototype] = true;
            any = true;
        }
    if (!any) return nullptr;

    AtUniverse* universe = AiNodeGetUniverse(procedural);
    std::vector<AtNode*> prototypeNodes(set->prototypes.size(), nullptr);
    for (std::size_t p = 0; p < used.size(); ++p) {
        if (!used[p]) continue;
        const std::string& name = set->prototypes[p];
        const InstancePrototype* mesh = builtinPrototypeMesh(name);
        if (mesh == nullptr && prototypes) mesh = prototypes(name);
        if (mesh != nullptr) {
            prototypeNodes[p] = prototypeMesh(procedural, p, name, *mesh, nodes);
            continue;
        }
        prototypeNodes[p] = findSceneNode(universe, name);
        if (prototypeNodes[p] == nullptr && warnings)
            AiMsgWarning("[quorvane] %s: no prototype '%s' in the scene to instance", AiNodeGetName(procedural),
                         withNulShown(name).c_str());
    }

    // With no prototype node nothing is instanced and no instancer is made.
    // An earlier expansion's instancer, or one that instances nothing, is
    // emptied and hidden with the children this expansion did not make.
    const bool anyNode =
        std::any_of(prototypeNodes.begin(), prototypeNodes.end(), [](const AtNode* n) { return n != nullptr; });
    if (!anyNode) return nullptr;
    outputAllocation("Arnold instancer");
    AtNode* instancer = makeChild(procedural, "instancer", "/instances");
    std::size_t notFinite = 0;
    const bool placed = setInstancer(instancer, prototypeNodes, strands, keys, record, &notFinite);
    if (notFinite != 0 && warnings)
        AiMsgWarning("[quorvane] %s: %zu instances with a matrix that is not a number are left out of the instancer",
                     AiNodeGetName(procedural), notFinite);
    if (!placed) return nullptr;
    for (const char* name : {"motion_start", "motion_end"})
        AiNodeSetFlt(instancer, name, AiNodeGetFlt(procedural, name));
    return instancer;
}

void rebuildInstancerStill(bool& blur, AtNode*& instancer, const AtNode* procedural, const StrandSet& strands,
                           const PrototypeLookup& prototypes, NodeList& nodes) {
    blur = false;
    if (instancer == nullptr) return;
    instancer = makeInstancer(procedural, strands, 1, nullptr, false, prototypes, nodes);
}

}  // namespace quorvane::arnold
