/*
 * Fills an Arnold instancer from the placements of a strand set, and polymesh nodes from prototype
 * meshes. The placements are filtered once, when the instancer is set, and a record keeps which
 * instance and strand each array element stands for. Later motion keys are written through that
 * record, so the instancer must be set first, with enough keys, and its elements must stay in the
 * record's order.
 */
#include "instance_builders.h"

#include "ai_arrays.h"

#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

#include <array>
#include <unordered_map>

namespace quorvane::arnold {

bool setInstancer(AtNode* instancer, const std::vector<AtNode*>& prototypes, const StrandSet& strands, unsigned keys,
                  InstanceRecord* recorded, std::size_t* notFinite) {
    if (notFinite != nullptr) *notFinite = 0;
    const InstanceSet* set = strands.instances().get();
    if (set == nullptr) return false;
    std::vector<AtNode*> nodes;
    // Maps a prototype's index to its place among the nodes that exist, -1 for a null one. With
    // prototypes {null, b} it holds {-1, 0}, so an instance of prototype 1 gets node index 0.
    std::vector<int64_t> nodeOf(prototypes.size(), -1);
    for (std::size_t p = 0; p < prototypes.size(); ++p) {
        if (prototypes[p] == nullptr) continue;
        nodeOf[p] = static_cast<int64_t>(nodes.size());
        nodes.push_back(prototypes[p]);
    }
    std::vector<std::array<float, 16>> matrices;
    std::vector<uint32_t> nodeIndices;
    InstanceRecord record;
    for (const InstanceSet::Placed& placed : set->resolve(strands, nullptr)) {
        // The range test must come before the lookup in nodeOf. Placements skipped here are not
        // counted in `notFinite`, whatever their matrix.
        if (placed.meshed || placed.prototype >= nodeOf.size() || nodeOf[placed.prototype] < 0) continue;
        // An instance of a strand that is not finite is left out, as its
        // strand is left out of the curves.
        const std::array<float, 16> matrix = placed.matrix();
        if (!allFinite(matrix.data(), matrix.size())) {
            if (notFinite != nullptr) ++*notFinite;
            continue;
        }
        matrices.push_back(matrix);
        nodeIndices.push_back(static_cast<uint32_t>(nodeOf[placed.prototype]));
        // Pushed in the same pass as the matrix, so entry i of the record describes element i of
        // instance_matrix.
        record.instances.push_back(placed.index);
        record.strands.push_back(set->instances[placed.index].strand);
    }
    // Nothing has been written to the node or to `recorded` up to here, which leaves both as they
    // were on failure.
    if (nodes.empty() || matrices.empty()) return false;
    AiNodeSetArray(instancer, "nodes", nodeArray(nodes));
    static_assert(sizeof(std::array<float, 16>) == sizeof(AtMatrix), "a placement matrix is an AtMatrix");
    AiNodeSetArray(instancer, "instance_matrix",
                   keyedArray(matrices.data(), matrices.size(), keys, AI_TYPE_MATRIX, sizeof(AtMatrix)));
    AiNodeSetArray(instancer, "node_idxs", uintArray(nodeIndices));
    // All bits set: visible to every ray type.
    const std::vector<uint8_t> visible(matrices.size(), 255);
    AiNodeSetArray(instancer, "instance_visibility", keyedArray(visible.data(), visible.size(), 1, AI_TYPE_BYTE, 1));
    if (recorded != nullptr) *recorded = std::move(record);
    return true;
}

bool setInstanceMatrixKey(AtNode* instancer, const InstanceRecord& recorded, const StrandSet& strands, unsigned key) {
    AtArray* target = keyTarget(instancer, "instance_matrix", key, recorded.instances.size());
    const InstanceSet* set = strands.instances().get();
    if (target == nullptr || set == nullptr || recorded.strands.size() != recorded.instances.size()) return false;
    const std::vector<InstanceSet::Placed> placed = set->resolve(strands, nullptr);
    // Placements are found by instance index, not by position, as the instancer may hold only some
    // of them. The map points into `placed`, which must not change while it is used.
    std::unordered_map<uint64_t, const InstanceSet::Placed*> byIndex;
    byIndex.reserve(placed.size());
    for (const InstanceSet::Placed& p : placed) byIndex.emplace(p.index, &p);
    std::vector<std::array<float, 16>> matrices;
    matrices.reserve(recorded.instances.size());
    for (std::size_t i = 0; i < recorded.instances.size(); ++i) {
        auto found = byIndex.find(recorded.instances[i]);
        // The index alone is not enough: if the strand id differs, the key would join two
        // different strands into one motion.
        if (found == byIndex.end() || set->instances[found->first].strand != recorded.strands[i]) return false;
        matrices.push_back(found->second->matrix());
        // Matrices are gathered first and written in one call at the end, so a failure halfway
        // leaves the key untouched.
        if (!allFinite(matrices.back().data(), matrices.back().size())) return false;
    }
    return matrices.empty() || AiArraySetKey(target, static_cast<uint8_t>(key), matrices.data());
}

void setPrototypeMesh(AtNode* polymesh, const InstancePrototype& mesh) {
    AiNodeSetArray(polymesh, "vlist", vectorArray(mesh.points));
    AiNodeSetArray(polymesh, "nlist", vectorArray(mesh.normals));
    AiNodeSetArray(polymesh, "vidxs", uintArray(mesh.triangles));
    // Normals, and UVs when present, are one per point, so the triangle indices serve for them as
    // well.
    AiNodeSetArray(polymesh, "nidxs", uintArray(mesh.triangles));
    AiNodeSetArray(polymesh, "nsides", uintArray(std::vector<uint32_t>(mesh.triangles.size() / 3, 3u)));
    // The point indices are reused for the UVs, so a list of another length is left out.
    if (!mesh.uvs.empty() && mesh.uvs.size() == mesh.points.size()) {
        AiNodeSetArray(polymesh, "uvlist", vector2Array(mesh.uvs));
        AiNodeSetArray(polymesh, "uvidxs", uintArray(mesh.triangles));
    }
    AiNodeSetBool(polymesh, "smoothing", true);
}

}  // namespace quorvane::arnold
