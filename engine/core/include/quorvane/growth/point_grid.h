#pragma once

// A uniform hash grid over a fixed point list, and the hashes that key its
// cells. Shared by the growth and clump families: the same cell keys and the
// same visiting order wherever a neighbourhood is walked.

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Keys grid cells by their integer coordinates and seeds per-strand streams
// with (id, seed, stream).
inline constexpr uint64_t mixHash3(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t h = hash64(a);
    h = hash64(h ^ (b + kHashGoldenIncrement + (h << 6) + (h >> 2)));
    return hash64(h ^ (c + kHashGoldenIncrement + (h << 6) + (h >> 2)));
}

inline int64_t gridCellCoordinate(float coordinate, float cell) {
    return static_cast<int64_t>(std::floor(coordinate / cell));
}

// The key of p's cell moved by (a, b, c) cells.
inline uint64_t gridCellKey(float cell, const Vec3f& p, int64_t a, int64_t b, int64_t c) {
    return mixHash3(static_cast<uint64_t>(a + gridCellCoordinate(p.x, cell)),
                    static_cast<uint64_t>(b + gridCellCoordinate(p.y, cell)),
                    static_cast<uint64_t>(c + gridCellCoordinate(p.z, cell)));
}

// A distinct whole number in [0, 4194303] per strand that depends only on
// the set of ids present: a stable order or selection value. Throws
// std::length_error for more than 4194304 ids.
std::vector<float> idHashOrder(const std::vector<uint64_t>& ids);

// The scalp's smooth normal at the root, (0, 0, 0) without a scalp or for a
// root off its triangles.
Vec3f rootNormalOrZero(const ScalpMesh* scalp, const StrandRoot& root);

class PointGrid {
public:
    // The points are not copied: the caller keeps them alive and unchanged.
    PointGrid(const std::vector<Vec3f>& points, float cell);

    float cell() const { return cell_; }
    const std::vector<uint32_t>& order() const { return order_; }

    // Calls visit(index) for every point in the 27 cells around position (x
    // outermost, then y, then z; each run in ascending index); a false
    // return ends the walk, and forEachNear then returns false.
    template <typename Visit>
    bool forEachNear(const Vec3f& position, Visit&& visit) const {
        for (int64_t a = -1; a <= 1; ++a)
            for (int64_t b = -1; b <= 1; ++b)
                for (int64_t c = -1; c <= 1; ++c) {
                    auto it = runs_.find(gridCellKey(cell_, position, a, b, c));
                    if (it == runs_.end()) continue;
                    for (uint32_t j = it->second.first; j < it->second.second; ++j)
                        if (!visit(order_[j])) return false;
                }
        return true;
    }

    // Whether limit > count x draw holds for the running count of points
    // within radiusSq (the position's own point included) through the walk.
    bool countWithin(const Vec3f& position, float radiusSq, float draw, float limit) const;

private:
    const std::vector<Vec3f>* points_;
    float cell_;
    std::vector<uint32_t> order_;
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>, IdHash> runs_;
};

}  // namespace quorvane
