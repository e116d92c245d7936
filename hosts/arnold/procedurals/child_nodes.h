#pragma once

// The nodes a quorvane_procedural stands for: the strands' curves, an
// instancer of rigid instances with its prototype meshes, the scales' mesh
// and the feathers' rachis mesh. Each is made below the procedural, named
// after it with a fixed suffix, and takes its settings from it.

#include "procedural.h"

#include <finite_meshes.h>
#include <instance_builders.h>

#include <quorvane/cards/layer_mesh.h>
#include <quorvane/scales/scales.h>

#include <memory>
#include <optional>
#include <string>

namespace quorvane {
struct CurveExportData;
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::arnold {

// What later motion keys of the scales need: the node, the mesh it holds,
// the cache that rebuilds the mesh for each key and the part of it the first
// key kept (none: all of it).
struct ScalesRecord {
    AtNode* node = nullptr;
    std::shared_ptr<const ScaleMesh> mesh;
    ScaleMeshCache cache;
    std::optional<MeshSelection> selection;
};

struct RachisRecord {
    AtNode* node = nullptr;
    LayerMesh mesh;
    std::optional<MeshSelection> selection;
};

// A later key's mesh cut as the first key's was; null (or none) when its
// layout is not the first key's.
std::shared_ptr<const ScaleMesh> scalesKeyMesh(const ScalesRecord& record, std::shared_ptr<const ScaleMesh> mesh);
std::optional<LayerMesh> rachisKeyMesh(const RachisRecord& record, LayerMesh mesh);

// What an earlier expansion set on its child, taken back to what AiNode
// gives: every parameter of its type at its default with no link, and no
// user data. The name stays: it is what finds the child again.
void resetChild(AtNode* node);

// Every child of the procedural that is not in `kept` (an earlier
// expansion's that this one did not make) reset and, when it is a shape,
// hidden: as a fresh expansion, which has no such child, renders it.
void retireChildren(const AtNode* procedural, const NodeList& kept);

// A child of the procedural named its name + suffix. Its child of that name
// and type from an earlier expansion is taken up again, with every parameter
// back at its default, no link and no user data, rather than destroyed and
// made anew. Throws when Arnold refuses it (a name taken outside the
// procedural, an unknown type).
AtNode* makeChild(const AtNode* procedural, const char* type, const std::string& suffix);

// "/strands": the curves, their mode, minimum pixel width, motion range and
// shape attributes from the procedural.
AtNode* makeStrandsNode(const AtNode* procedural, const CurveExportData& data, unsigned keys);

// "/instances" over the prototype meshes ("/prototypeN", filled by each
// expansion and appended to `nodes` once) or the scene's prototype nodes;
// null when no rigid instance has a prototype node. `record` may be null.
AtNode* makeInstancer(const AtNode* procedural, const StrandSet& strands, unsigned keys, InstanceRecord* record,
                      bool warnings, const PrototypeLookup& prototypes, NodeList& nodes);

// "/scales" with a shader slot per (material, prototype) pair, and the
// default "/scaleSurface" and "/scaleColor" when a pair finds no shader.
void makeScales(const AtNode* procedural, const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                const PrototypeLookup& prototypes, unsigned keys, ScalesRecord& record, NodeList& nodes);

// "/rachisSurface", "/rachisColor" and "/rachis" from the feather layers.
void makeRachis(const AtNode* procedural, const StrandSet& strands, unsigned keys, RachisRecord& record,
                NodeList& nodes);

// Blur off, and every key past the first the first key's geometry.
void freezeScalesKeys(bool& blur, ScalesRecord& record);
void freezeRachisKeys(bool& blur, RachisRecord& record);

// Blur off, and the instancer (when there is one) made again with one key.
void rebuildInstancerStill(bool& blur, AtNode*& instancer, const AtNode* procedural, const StrandSet& strands,
                           const PrototypeLookup& prototypes, NodeList& nodes);

}  // namespace quorvane::arnold
