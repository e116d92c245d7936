/*
 * Turns strand ids into distinct order values, reads root normals, and counts points near a
 * position. PointGrid sorts the point indices by cell key once, so each occupied cell is one run
 * of order_. It keeps a pointer to the caller's points, which must outlive it unchanged.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace quorvane {

std::vector<float> idHashOrder(const std::vector<uint64_t>& ids) {
    constexpr uint64_t kMask = 0x3fffff;
    // Past the slot count the probe walk would never find a free slot.
    if (ids.size() > kMask + 1)
        throw std::length_error("idHashOrder: " + std::to_string(ids.size()) +
                                " strands exceed the 4194304 distinct order values it can give");
    struct Entry {
        uint64_t key, id, index;
    };
    std::vector<Entry> entries(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) entries[i] = {hash64(ids[i] ^ 0xc1d5) & kMask, ids[i], i};
    // Equal keys fall back to the id, so distinct ids get the same values in any input order; the
    // index decides only between repeated ids.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.id != b.id) return a.id < b.id;
        return a.index < b.index;
    });
    std::vector<float> out(ids.size(), 0.0f);
    std::unordered_set<uint64_t, IdHash> used;
    used.reserve(ids.size() * 2);
    for (const Entry& e : entries) {
        // Keys 5, 5 and 6 take slots 5, 6 and 7; past the last slot the walk wraps to 0.
        uint64_t slot = e.key;
        while (used.count(slot)) slot = (slot + 1) & kMask;
        used.insert(slot);
        // Slots stay below 2^22, which a float holds exactly, so distinct slots stay distinct.
        out[e.index] = static_cast<float>(slot);
    }
    return out;
}

Vec3f rootNormalOrZero(const ScalpMesh* scalp, const StrandRoot& root) {
    if (!scalp || !scalp->contains(root)) return Vec3f(0.0f, 0.0f, 0.0f);
    return scalp->normalAt(root);
}

PointGrid::PointGrid(const std::vector<Vec3f>& points, float cell)
    : points_(&points), cell_(cell < 1e-6f ? 1e-6f : cell) {
    std::vector<std::pair<uint64_t, uint32_t>> keyed(points.size());
    parallelRange(
        0, points.size(),
        [&](std::size_t i) {
            keyed[i] = {gridCellKey(cell_, points[i], 0, 0, 0), static_cast<uint32_t>(i)};
        },
        4096);
    // The index breaks ties, so a cell's points stand in input order.
    std::sort(keyed.begin(), keyed.end());
    order_.resize(keyed.size());
    runs_.reserve(keyed.size());
    for (std::size_t j = 0; j < keyed.size(); ++j) {
        order_[j] = keyed[j].second;
        const uint32_t at = static_cast<uint32_t>(j);
        // Runs are half-open ranges of positions in order_.
        if (j == 0 || keyed[j].first != keyed[j - 1].first)
            runs_[keyed[j].first] = {at, at + 1};
        else
            runs_[keyed[j].first].second = at + 1;
    }
}

// Points exactly at the radius count. The callback answers false once count * draw reaches limit:
// with draw 0.25 and limit 1, at the fourth point inside.
bool PointGrid::countWithin(const Vec3f& position, float radiusSq, float draw, float limit) const {
    const std::vector<Vec3f>& points = *points_;
    float count = 0.0f;
    return forEachNear(position, [&](uint32_t i) {
        const Vec3f d = points[i] - position;
        if (dot(d, d) <= radiusSq) count += 1.0f;
        return limit > count * draw;
    });
}

}  // namespace quorvane
