/*
 * Pushes points of neighbouring guides apart in two independent passes: applyRepulsion works on
 * pairs closer than a radius, applyVolume on a density grid that points flow down. Both gather
 * displacements in parallel from unchanged positions, with each index writing its own slot, and
 * then hand them to apply, which moves positions and velocities together. Guide roots are not
 * moved by either pass, and an optional inverse mass scales the push. The density grid is filled
 * serially before the parallel reads begin.
 */
#include "guide_spread.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/id_hash.h>

#include <climits>
#include <cmath>

namespace quorvane {

namespace {

constexpr std::size_t kGrain = 1024;

bool finite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The division is done in double and range-checked, since casting an out-of-range value to int32_t
// is undefined. NaN fails the comparison too and lands in the INT32_MIN cell.
int32_t repulsionCell(float c, float r) {
    const double f = std::floor(static_cast<double>(c) / static_cast<double>(r));
    if (!(f >= static_cast<double>(INT32_MIN) && f <= static_cast<double>(INT32_MAX))) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Different cells may hash to the same key and share a bucket; the distance test in applyRepulsion
// drops points that are too far away.
uint64_t cellKey(int32_t x, int32_t y, int32_t z) {
    uint64_t h = hash64(static_cast<uint64_t>(static_cast<int64_t>(x)));
    h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(y)));
    return hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(z)));
}

float length(const Vec3f& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Shortens v to the given length and keeps its direction: (3, 0, 4) with a limit of 2.5 has length
// 5 and becomes (1.5, 0, 2).
Vec3f limited(Vec3f v, float most) {
    const float l = length(v);
    if (l > most) v = v * (most / l);
    return v;
}

// Marks the first point of each non-empty guide. Offsets {0, 4, 4, 6} mark points 0 and 4; the
// check for empty guides also avoids writing past the end when the last guide has no points.
std::vector<uint8_t> rootMarks(const SpreadPoints& points) {
    std::vector<uint8_t> root(points.positions->size(), 0);
    const std::vector<uint64_t>& offsets = *points.pointOffsets;
    for (std::size_t g = 0; g + 1 < offsets.size(); ++g)
        if (offsets[g + 1] > offsets[g]) root[offsets[g]] = 1;
    return root;
}

// Velocity takes the same displacement over dt, so the push carries on into later motion. dt must
// not be zero.
void apply(const SpreadPoints& points, const std::vector<Vec3f>& disp, float dt) {
    std::vector<Vec3f>& p = *points.positions;
    std::vector<Vec3f>& v = *points.velocities;
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = p[i] + disp[i];
        v[i] = v[i] + disp[i] / dt;
    }
}

// Rounds toward minus infinity where plain division rounds toward zero: -1 and -8 give -1, -9
// gives -2. Without it, cells on both sides of 0 would fall into one block.
int64_t floorDiv8(int64_t c) { return c >= 0 ? c / 8 : -((-c + 7) / 8); }

}  // namespace

// Cells are as wide as the radius, so the 27 cells around a point hold all neighbours in reach.
// Each point of a pair takes half the overlap: with radius 1, factor 1 and a distance of 0.6, each
// moves 0.2 and they end 1.0 apart. The serial fill keeps buckets in index order, which fixes the
// order of the float sums.
void applyRepulsion(const SpreadPoints& points, float radius, float factor, float dt) {
    if (!(factor > 0.0f) || !(radius > 0.0f)) return;
    const std::vector<Vec3f>& p = *points.positions;
    const std::vector<uint32_t>& guideOf = *points.guideOfPoint;
    const std::vector<uint8_t> root = rootMarks(points);
    std::unordered_map<uint64_t, std::vector<uint32_t>, IdHash> grid;
    grid.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (root[i] || !finite(p[i])) continue;
        grid[cellKey(repulsionCell(p[i].x, radius), repulsionCell(p[i].y, radius), repulsionCell(p[i].z, radius))]
            .push_back(static_cast<uint32_t>(i));
    }
    std::vector<Vec3f> disp(p.size(), Vec3f(0.0f, 0.0f, 0.0f));
    const float half = radius * 0.5f;
    parallelRange(
        0, p.size(),
        [&](std::size_t a) {
            if (root[a] || !finite(p[a])) return;
            const int32_t cx = repulsionCell(p[a].x, radius);
            const int32_t cy = repulsionCell(p[a].y, radius);
            const int32_t cz = repulsionCell(p[a].z, radius);
            Vec3f acc(0.0f, 0.0f, 0.0f);
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dz = -1; dz <= 1; ++dz) {
                        // The sum is widened to 64 bits because a cell of INT32_MIN or INT32_MAX
                        // plus an offset would overflow int32_t.
                        const auto it = grid.find(cellKey(static_cast<int32_t>(static_cast<int64_t>(cx) + dx),
                                                          static_cast<int32_t>(static_cast<int64_t>(cy) + dy),
                                                          static_cast<int32_t>(static_cast<int64_t>(cz) + dz)));
                        if (it == grid.end()) continue;
                        for (const uint32_t b : it->second) {
                            if (guideOf[b] == guideOf[a]) continue;
                            const Vec3f d = p[a] - p[b];
                            const float D = length(d);
                            // Points that coincide have no direction to part in and would divide
                            // by zero, so they get no push.
                            if (D > 1e-9f && D < radius) acc = acc + d * ((radius - D) * 0.5f * factor / D);
                        }
                    }
                }
            }
            if (points.invMass) acc = acc * (*points.invMass)[a];
            // Many neighbours can add up to a large push; half a radius is the most a point moves
            // in one pass.
            disp[a] = limited(acc, half);
        },
        kGrain);
    apply(points, disp, dt);
}

std::size_t VolumeGrid::KeyHash::operator()(const Key& k) const {
    return keyed(hashCombine(hashCombine(hash64(static_cast<uint64_t>(k.x)), static_cast<uint64_t>(k.y)),
                             static_cast<uint64_t>(k.z)));
}

// The memo must go with the blocks: numbering restarts at 0, and a remembered number would point
// into cells that no longer exist.
void VolumeGrid::clear() {
    blocks_.clear();
    cells_.clear();
    memo_ = -1;
}

// Returns the block's number, or -1 if it is absent and create is false. Blocks are numbered in
// order of creation, and each owns 512 (8 x 8 x 8) consecutive floats in cells_. The memo saves
// the lookup when successive calls hit the same block, but makes this unfit for parallel use.
int64_t VolumeGrid::blockOf(int64_t x, int64_t y, int64_t z, bool create) {
    const Key key{floorDiv8(x), floorDiv8(y), floorDiv8(z)};
    if (memo_ >= 0 && memoKey_ == key) return memo_;
    const auto it = blocks_.find(key);
    int64_t block = -1;
    if (it != blocks_.end()) {
        block = it->second;
    } else if (create) {
        block = static_cast<int64_t>(blocks_.size());
        blocks_.emplace(key, block);
        cells_.resize(cells_.size() + 512, 0.0f);
    }
    if (block >= 0) {
        memoKey_ = key;
        memo_ = block;
    }
    return block;
}

void VolumeGrid::add(int64_t x, int64_t y, int64_t z, float w) {
    const int64_t block = blockOf(x, y, z, true);
    // Local coordinates run from 0 to 7 for negative cells too: x = -1 lies in block -1 at -1 + 8
    // = 7.
    const int64_t lx = x - floorDiv8(x) * 8, ly = y - floorDiv8(y) * 8, lz = z - floorDiv8(z) * 8;
    cells_[static_cast<std::size_t>(block * 512 + lx + 8 * ly + 64 * lz)] += w;
}

float VolumeGrid::at(int64_t x, int64_t y, int64_t z) const {
    // Reads run in parallel: no memo here.
    const auto it = blocks_.find(Key{floorDiv8(x), floorDiv8(y), floorDiv8(z)});
    if (it == blocks_.end()) return 0.0f;
    const int64_t lx = x - floorDiv8(x) * 8, ly = y - floorDiv8(y) * 8, lz = z - floorDiv8(z) * 8;
    return cells_[static_cast<std::size_t>(it->second * 512 + lx + 8 * ly + 64 * lz)];
}

namespace {

struct Splat {
    int64_t cell[3];
    float f[3];
};

// Splits a position into its grid cell and the fraction within it: with s = 0.5, 2.75 gives cell 5
// and fraction 0.5; with s = 1, -0.25 gives cell -1 and fraction 0.75.
Splat splatOf(const Vec3f& p, float s) {
    Splat out;
    const float g[3] = {p.x / s, p.y / s, p.z / s};
    for (int k = 0; k < 3; ++k) {
        const float c = std::floor(g[k]);
        out.cell[k] = static_cast<int64_t>(c);
        out.f[k] = std::fmin(std::fmax(g[k] - c, 0.0f), 1.0f);
    }
    return out;
}

// Corner i is (i & 1, (i >> 1) & 1, i >> 2) from the cell.
float axisWeight(const Splat& s, int axis, int b) { return b ? s.f[axis] : 1.0f - s.f[axis]; }

}  // namespace

// Each point spreads a weight of 1 over the eight corners of its cell, then moves against the
// density gradient there. Roots add density though they stay put, and points of the same guide
// count as well, unlike in applyRepulsion.
void applyVolume(const SpreadPoints& points, VolumeGrid& grid, float cell, float factor, float dt) {
    const std::vector<Vec3f>& p = *points.positions;
    if (!(factor > 0.0f) || !(cell > 0.0f) || p.empty()) return;
    // One coordinate that is NaN, infinite or too large for the cast to int64_t cancels the whole
    // pass before the grid or any point changes.
    for (const Vec3f& q : p)
        for (const float c : {q.x, q.y, q.z})
            if (!(std::fabs(c / cell) < 1e15f)) return;
    grid.clear();
    for (const Vec3f& q : p) {
        const Splat s = splatOf(q, cell);
        for (int i = 0; i < 8; ++i) {
            const int bx = i & 1, by = (i >> 1) & 1, bz = i >> 2;
            grid.add(s.cell[0] + bx, s.cell[1] + by, s.cell[2] + bz,
                     axisWeight(s, 0, bx) * axisWeight(s, 1, by) * axisWeight(s, 2, bz));
        }
    }
    const std::vector<uint8_t> root = rootMarks(points);
    std::vector<Vec3f> disp(p.size(), Vec3f(0.0f, 0.0f, 0.0f));
    const float half = cell * 0.5f;
    const float k0 = -0.5f * factor * cell;
    parallelRange(
        0, p.size(),
        [&](std::size_t a) {
            if (root[a] || (points.invMass && (*points.invMass)[a] == 0.0f)) return;
            const Splat s = splatOf(p[a], cell);
            float total = 0.0f, gx = 0.0f, gy = 0.0f, gz = 0.0f;
            for (int i = 0; i < 8; ++i) {
                const int bx = i & 1, by = (i >> 1) & 1, bz = i >> 2;
                const float wx = axisWeight(s, 0, bx), wy = axisWeight(s, 1, by), wz = axisWeight(s, 2, bz);
                const float w = wx * wy * wz;
                // Taking out the point's own share keeps it from being pushed by itself; a lone
                // point sees zero density and stays.
                const float rho = grid.at(s.cell[0] + bx, s.cell[1] + by, s.cell[2] + bz) - w;
                total += rho * w;
                // These sums are the derivatives of the trilinear weights, so g points toward
                // denser hair and the negative k0 turns the push away from it. With cell 1 and
                // factor 1, a point at x = 0.25 and another at 0.75 on the same grid line give gx
                // = 0.5 and total = 0.375, so the first moves by -0.5 / 1.375 * 0.5, about -0.18
                // in x.
                gx += rho * (bx ? 1.0f : -1.0f) * wy * wz;
                gy += rho * wx * (by ? 1.0f : -1.0f) * wz;
                gz += rho * wx * wy * (bz ? 1.0f : -1.0f);
            }
            // Adding 1 keeps the divisor from nearing zero in thin hair and damps the push in
            // dense hair. fmax covers a total that rounding in the subtraction made slightly
            // negative.
            const float k = k0 / (std::fmax(total, 0.0f) + 1.0f);
            Vec3f d(k * gx, k * gy, k * gz);
            if (points.invMass) d = d * (*points.invMass)[a];
            disp[a] = limited(d, half);
        },
        kGrain);
    apply(points, disp, dt);
}

}  // namespace quorvane
