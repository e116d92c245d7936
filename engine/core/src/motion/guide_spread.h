#pragma once

// The two terms the guide solver applies between guides once per substep:
// repulsion between points of different guides and a volume term that moves
// points down the density of the others. Each computes every displacement
// from the positions as they stand, then applies them all together.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorvane {

// The points of the guides being simulated; invMass is null while the
// per-point parameter table is off.
struct SpreadPoints {
    std::vector<Vec3f>* positions = nullptr;
    std::vector<Vec3f>* velocities = nullptr;
    const std::vector<uint64_t>* pointOffsets = nullptr;  // guide count + 1
    const std::vector<uint32_t>* guideOfPoint = nullptr;
    const std::vector<float>* invMass = nullptr;
};

// Points closer than radius to a point of another guide are pushed apart,
// at most half the radius per substep. Roots never move; points that are not
// finite stay out of the grid, so one runaway guide cannot crowd a cell.
void applyRepulsion(const SpreadPoints& points, float radius, float factor, float dt);

// Sparse density grid of blocks of 8 x 8 x 8 cells, kept by the solver for
// one step and cleared at every pass.
class VolumeGrid {
public:
    void clear();
    void add(int64_t x, int64_t y, int64_t z, float w);
    float at(int64_t x, int64_t y, int64_t z) const;

private:
    struct Key {
        int64_t x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    // Blocks follow the guides' points: the fixed mix is placed under the
    // process's key, so blocks chosen to share a bucket of it spread.
    struct KeyHash {
        IdHash keyed;
        std::size_t operator()(const Key& k) const;
    };
    int64_t blockOf(int64_t x, int64_t y, int64_t z, bool create);

    std::unordered_map<Key, int64_t, KeyHash> blocks_;
    std::vector<float> cells_;
    Key memoKey_{0, 0, 0};
    int64_t memo_ = -1;
};

// Every point but the roots moves down the density of the other points by
// at most half a cell; skipped while a coordinate is out of the grid's reach.
void applyVolume(const SpreadPoints& points, VolumeGrid& grid, float cell, float factor, float dt);

}  // namespace quorvane
