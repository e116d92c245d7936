#pragma once

// Small steps the planner's readers share.

#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorvane {

class StrandSet;

// The points per strand an Interpolate stage runs with: the longest strand
// the preview shows ("_preview" at least 0.5, or any without the channel),
// never below 32; 0 without strands.
std::size_t interpolatePointCount(const StrandSet* strands);

// Numbers ids densely in the order they are first met.
class DenseIndex {
public:
    // The id's index: the one it got when first met, else the list's length
    // (the id is appended).
    uint32_t indexOf(uint64_t id);
    const std::vector<uint64_t>& ids() const { return ids_; }

private:
    std::unordered_map<uint64_t, uint32_t, IdHash> index_;
    std::vector<uint64_t> ids_;
};

// The root of i in a union-find parent array; every entry visited on the way
// is set to the root.
uint32_t weldRoot(std::vector<uint32_t>& parent, uint32_t i);

// floor((point - origin) / cell) per axis.
std::array<int64_t, 3> gridCell(const Vec3f& point, const Vec3f& origin, float cell);

// The flag is set and the table holds -1 at i (an index past the table is
// not unassigned).
inline bool unassigned(bool flag, const std::vector<int32_t>& table, std::size_t i) {
    return flag && i < table.size() && table[i] == -1;
}

}  // namespace quorvane
