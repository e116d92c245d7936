// Rings of a scalp's distance grid joined across seams: points lying on one
// another share one ring, so the Flow kernel's walk over the scalp crosses
// the seams of split vertices.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>

#include "look_inputs_sections.h"
#include "quorvane/foundation/memory_refusal.h"
#include "quorvane/foundation/size_arithmetic.h"
#include "quorvane/scalp/scalp_mesh.h"

namespace quorvane::gpu {
namespace {

// Places in the word array that hold the start indexes of the ring table and of the ring entries,
// both counted in words of that same array.
constexpr std::size_t kRingTableWord = 17;
constexpr std::size_t kRingEntriesWord = 18;

// Climbs to the root, then points each node on the path straight at it, which keeps later climbs
// short. With parents {0, 0, 1}, asking for 2 returns 0 and leaves {0, 0, 0}.
uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
    uint32_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        const uint32_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

}  // namespace

// Groups coinciding points with a union-find, merges the rings of each group and gives every
// member the merged ring. The input pointer comes back unchanged when there is nothing to join, a
// changed copy when there is, and null when the result would be too large, so callers must tell
// null from unchanged.
std::shared_ptr<const std::vector<uint32_t>> weldedRings(std::shared_ptr<const std::vector<uint32_t>> words,
                                                         const ScalpMesh& scalp) {
    const std::vector<Vec3f>& points = scalp.points;
    if (points.empty() || !words || words->size() <= kRingEntriesWord) return words;
    Vec3f low = points.front(), high = points.front();
    for (const Vec3f& p : points) {
        low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    // One millionth of the bounding box diagonal. The floor keeps the cell division below from
    // dividing by zero when all points coincide.
    const double tol = std::max(1e-30, 1e-6 * static_cast<double>((high - low).length()));

    const uint32_t n = static_cast<uint32_t>(points.size());
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    using Cell = std::array<int64_t, 3>;
    // Cells are one tolerance wide, so two points within tolerance sit in the same or touching
    // cells and 27 lookups find them.
    std::map<Cell, std::vector<uint32_t>> cells;
    bool joined = false;
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3f& p = points[i];
        const Cell cell{static_cast<int64_t>(std::floor((p.x - low.x) / tol)),
                        static_cast<int64_t>(std::floor((p.y - low.y) / tol)),
                        static_cast<int64_t>(std::floor((p.z - low.z) / tol))};
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const auto it = cells.find(Cell{cell[0] + dx, cell[1] + dy, cell[2] + dz});
                    if (it == cells.end()) continue;
                    for (uint32_t j : it->second) {
                        if (static_cast<double>((points[j] - p).length()) > tol) continue;
                        const uint32_t a = findRoot(parent, j), b = findRoot(parent, i);
                        if (a == b) continue;
                        // The smaller index stays root. Joins also chain: if 0 is near 3 and 3 is
                        // near 5, all three share root 0 even when 0 and 5 lie farther apart than
                        // the tolerance.
                        parent[std::max(a, b)] = std::min(a, b);
                        joined = true;
                    }
                }
        // Added after the search, so a point never meets itself and each pair is tested once.
        cells[cell].push_back(i);
    }
    if (!joined) return words;

    const std::vector<uint32_t>& old = *words;
    const uint32_t table = old[kRingTableWord];
    const uint32_t entries = old[kRingEntriesWord];
    std::vector<std::vector<uint32_t>> groups(n);
    for (uint32_t p = 0; p < n; ++p) groups[findRoot(parent, p)].push_back(p);

    auto out = std::make_shared<std::vector<uint32_t>>(old);
    std::vector<uint32_t> offsets(n + 1, 0);
    std::vector<uint32_t> rings;
    std::vector<std::vector<uint32_t>> ringOfRoot(n);
    for (uint32_t root = 0; root < n; ++root) {
        if (groups[root].empty()) continue;
        std::vector<uint32_t>& ring = ringOfRoot[root];
        // Point p's ring runs from table entry p up to entry p + 1, which is why the table has n +
        // 1 offsets.
        for (uint32_t p : groups[root])
            for (uint32_t k = old[table + p]; k < old[table + p + 1]; ++k) ring.push_back(old[entries + k]);
        // Members of a group can name the same neighbour: rings {4, 7} and {7, 2} become {2, 4,
        // 7}.
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    }
    // Each point gets its whole group's ring: the points times their rings,
    // which many points lying on one another carry past the 32-bit words
    // the table addresses.
    uint64_t ringEntries = 0;
    for (uint32_t p = 0; p < n; ++p) ringEntries = sizeSum(ringEntries, ringOfRoot[findRoot(parent, p)].size());
    const uint64_t total = sizeSum(sizeSum(out->size(), uint64_t(n) + 1), ringEntries);
    // The ring entries are added a second time for the memory check because the temporary rings
    // array and the output hold them at the same moment. As for the word limit, 70000 coinciding
    // points with a joined ring of 70000 need 4.9 billion entries, above the 4294967295 allowed.
    if (total > UINT32_MAX || !memoryRefusal("", sizeProduct(sizeSum(total, ringEntries), sizeof(uint32_t))).empty())
        return nullptr;
    rings.reserve(static_cast<std::size_t>(ringEntries));
    for (uint32_t p = 0; p < n; ++p) {
        offsets[p] = static_cast<uint32_t>(rings.size());
        const std::vector<uint32_t>& ring = ringOfRoot[findRoot(parent, p)];
        rings.insert(rings.end(), ring.begin(), ring.end());
    }
    // The new table and entries go after the old words, so no other index into the array moves.
    // Each start must be taken before its append: with 100 old words and 4 points, the table
    // starts at 100 and the entries at 105.
    offsets[n] = static_cast<uint32_t>(rings.size());
    (*out)[kRingTableWord] = static_cast<uint32_t>(out->size());
    out->insert(out->end(), offsets.begin(), offsets.end());
    (*out)[kRingEntriesWord] = static_cast<uint32_t>(out->size());
    out->insert(out->end(), rings.begin(), rings.end());
    return out;
}

}  // namespace quorvane::gpu
