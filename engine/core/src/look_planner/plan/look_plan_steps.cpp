/*
 * Small independent helpers: a point count for interpolated strands, dense numbering of ids, a
 * root lookup with path compression and the grid cell of a point.
 */
#include "quorvane/look/look_plan_steps.h"

#include <algorithm>
#include <cmath>

#include "quorvane/foundation/strand_set.h"

namespace quorvane {

std::size_t interpolatePointCount(const StrandSet* strands) {
    if (!strands || strands->strandCount() == 0) return 0;
    const std::vector<float>* preview = strands->strandChannel("_preview");
    std::size_t most = 0;
    for (std::size_t s = 0; s < strands->strandCount(); ++s)
        if (!preview || s >= preview->size() || (*preview)[s] >= 0.5f)
            most = std::max(most, strands->strandPointCount(s));
    // Once there are strands the count is at least 32, even if the preview leaves them all out.
    return std::max<std::size_t>(most, 32);
}

uint32_t DenseIndex::indexOf(uint64_t id) {
    const auto found = index_.emplace(id, static_cast<uint32_t>(ids_.size()));
    if (found.second) ids_.push_back(id);
    return found.first->second;
}

uint32_t weldRoot(std::vector<uint32_t>& parent, uint32_t i) {
    uint32_t root = i;
    while (parent[root] != root) root = parent[root];
    // Points each entry on the way straight at the root, so later lookups take one step.
    while (parent[i] != root) {
        const uint32_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

std::array<int64_t, 3> gridCell(const Vec3f& point, const Vec3f& origin, float cell) {
    // Floor, not a plain cast, which would put -0.2 in cell 0.
    auto axis = [cell](float p, float o) { return static_cast<int64_t>(std::floor((p - o) / cell)); };
    return {axis(point.x, origin.x), axis(point.y, origin.y), axis(point.z, origin.z)};
}

}  // namespace quorvane
