#pragma once

// The instancer of a groom's rigid instances and its prototype meshes.

#include <ai.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {
struct InstancePrototype;
class StrandSet;
}  // namespace quorvane

namespace quorvane::arnold {

// What the instancer holds, one pair per instance it places, so that later
// motion keys can be matched to the same instances.
struct InstanceRecord {
    std::vector<uint64_t> instances;  // index in the InstanceSet
    std::vector<uint64_t> strands;    // id of the strand it sits on
};

// nodes, instance_matrix (every key the same), node_idxs and
// instance_visibility of the placements that are not meshed, whose
// prototype has a node and whose matrix is finite; `recorded` (may be null)
// is replaced. False, setting nothing, when there is nothing to instance.
// `notFinite` (may be null) gets the number of instances left out for their
// matrix, whichever the result.
bool setInstancer(AtNode* instancer, const std::vector<AtNode*>& prototypes, const StrandSet& strands, unsigned keys,
                  InstanceRecord* recorded, std::size_t* notFinite = nullptr);

// Key `key` of instance_matrix from the strands' placements of the recorded
// instances; false, writing nothing, on any mismatch or a matrix that is not
// finite.
bool setInstanceMatrixKey(AtNode* instancer, const InstanceRecord& recorded, const StrandSet& strands, unsigned key);

// A built-in prototype's triangles, normals and UVs, smoothed.
void setPrototypeMesh(AtNode* polymesh, const InstancePrototype& mesh);

}  // namespace quorvane::arnold
