/*
 * Picks a repeatable subset of strands by hashing their ids, and compares lists of mesh sources
 * field by field to tell whether two describe the same meshes.
 */
#include <quorvane/strand_mesh.h>

#include <quorvane/strand_set.h>

#include <algorithm>
#include <utility>

namespace quorvane {

std::vector<uint64_t> pickStrandsById(const StrandSet& strands, uint64_t count) {
    const std::size_t m = strands.strandCount();
    std::vector<uint64_t> out;
    if (count >= m) {
        out.resize(m);
        for (std::size_t i = 0; i < m; ++i) out[i] = i;
        return out;
    }
    // (key, index) pairs order ties by the lower index.
    const std::vector<uint64_t>& ids = strands.ids();
    std::vector<std::pair<uint64_t, uint64_t>> keyed(m);
    for (std::size_t i = 0; i < m; ++i) keyed[i] = {hash64(ids[i]), i};
    const auto cut = keyed.begin() + static_cast<std::ptrdiff_t>(count);
    // This puts the count smallest pairs before cut without sorting the rest. As the order is
    // fixed, a smaller count picks a subset of what a larger one picks.
    std::nth_element(keyed.begin(), cut, keyed.end());
    out.reserve(count);
    for (auto it = keyed.begin(); it != cut; ++it) out.push_back(it->second);
    // The partition leaves the indices in no useful order, so strand order is restored.
    std::sort(out.begin(), out.end());
    return out;
}

bool strandMeshSourcesEqual(const std::vector<StrandMeshSource>& a, const std::vector<StrandMeshSource>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const StrandMeshSettings& x = a[i].settings;
        const StrandMeshSettings& y = b[i].settings;
        if (a[i].name != b[i].name || a[i].strands != b[i].strands) return false;
        if (x.style != y.style || x.sides != y.sides || x.strandUVs != y.strandUVs) return false;
        // A NaN width equals nothing, itself included, so lists holding one compare as different.
        if (!(x.widthScale == y.widthScale) || !(x.minWidth == y.minWidth)) return false;
    }
    return true;
}

}  // namespace quorvane
