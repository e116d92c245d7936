#pragma once

// The parts of an ask of a distance field that its callers inline: the cell
// a point lies in, the thread's cache of the bricks found last, and the ask
// that the point's brick alone answers. Shared by the field's own collide and
// the Clearance kernel, which asks it millions of times a run.

#include <quorvane/collision/collision_info.h>
#include <quorvane/collision/distance_field.h>

#include "field_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::detail {

// Per thread, the bricks found last, keyed by field serial and grid brick.
struct BrickCacheEntry {
    uint64_t serial = 0;
    int32_t x = 0, y = 0, z = 0;
    const FieldBrick* brick = nullptr;
};

constexpr uint32_t kBrickCacheSlots = 32;

// A cell's corners decoded, with what its tests need that does not depend on
// where in the cell the point lies. Published samples never change, so a
// decoded cell stays valid for its field's life. Trivial, so the thread's
// memo is zero-filled without a guard on each use: serial 0 never matches.
struct DecodedCell {
    uint64_t serial;
    const FieldBrick* brick;
    int32_t i0;
    uint64_t samples[8];
    float heights[8];
    float minS, minD, maxD;
    bool allFinite;
    bool heightsSteady;     // neighbouring corner heights within the grid's slope
    int8_t normalsKept[2];  // strict, loose: -1 not yet judged, 0 no, 1 yes
    // Decoded when a test first needs them.
    bool hasDistances, hasNormals;
    float distances[8];
    float nx[8], ny[8], nz[8];

    void decodeDistances() {
        for (int j = 0; j < 8; ++j) distances[j] = decodeFieldDistance(sampleDistanceCode(samples[j]));
        hasDistances = true;
    }
    void decodeNormals() {
        for (int j = 0; j < 8; ++j) {
            const Vec3f n = sampleNormal(samples[j]);
            nx[j] = n.x;
            ny[j] = n.y;
            nz[j] = n.z;
        }
        hasNormals = true;
    }
};

constexpr uint32_t kDecodedCellSlots = 64;

// Per thread: the bricks found last, and the cells asked last (neighbouring
// strands ask the same cells at the same heights).
struct FieldThreadCache {
    BrickCacheEntry bricks[kBrickCacheSlots];
    DecodedCell cells[kDecodedCellSlots];
};

FieldThreadCache* threadFieldCache();

// Decodes the cell of `brick` whose first corner is sample i0 into the
// memo's slot m.
DecodedCell& decodeCell(DecodedCell& m, const MeshDistanceField& field, const FieldBrick& brick, int i0);

// The memo's look-up, inlined where the cell tests are; a miss decodes.
inline DecodedCell& decodedCellIn(FieldThreadCache& cache, const MeshDistanceField& field, const FieldBrick& brick,
                                  int i0) {
    const uint32_t slot =
        (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&brick) >> 6) * 0x9E3779B1u + static_cast<uint32_t>(i0)) &
        (kDecodedCellSlots - 1);
    DecodedCell& m = cache.cells[slot];
    if (m.brick == &brick && m.i0 == i0 && m.serial == field.serial) return m;
    return decodeCell(m, field, brick, i0);
}

constexpr float kSqrt3 = 1.7320508f;

inline float fieldLerp(float a, float b, float t) { return a + (b - a) * t; }

// Along x first, then y, then z.
inline __attribute__((always_inline)) float trilinear(const float v[8], const Vec3f& f) {
    const float x0 = fieldLerp(v[0], v[1], f.x), x1 = fieldLerp(v[2], v[3], f.x);
    const float x2 = fieldLerp(v[4], v[5], f.x), x3 = fieldLerp(v[6], v[7], f.x);
    return fieldLerp(fieldLerp(x0, x1, f.y), fieldLerp(x2, x3, f.y), f.z);
}

inline uint32_t brickCacheSlot(int32_t x, int32_t y, int32_t z) {
    return (13u * static_cast<uint32_t>(y) + 7u * static_cast<uint32_t>(x) - static_cast<uint32_t>(z)) &
           (kBrickCacheSlots - 1);
}

// The cell holding the point, false outside the grid; its block is left to
// the caller. The three axes go side by side through the same operations as
// one axis at a time.
inline bool cellOf(const MeshDistanceField& f, const Vec3f& point, int32_t (&r)[3], CellLocation& cell) {
    if (!f.blocks) return false;
    const float inverse = f.inverseCellSize;
#if defined(__SSE2__)
    const __m128 g =
        _mm_sub_ps(_mm_mul_ps(_mm_setr_ps(point.x, point.y, point.z, 0.0f), _mm_set1_ps(inverse)), _mm_set1_ps(0.5f));
    const __m128 low = _mm_setr_ps(f.cellLow[0], f.cellLow[1], f.cellLow[2], 0.0f);
    const __m128 high = _mm_setr_ps(f.cellHigh[0], f.cellHigh[1], f.cellHigh[2], 0.0f);
    // !(g >= low && g < high) on any axis: both compares are false for NaN.
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(g, low), _mm_cmplt_ps(g, high));
    if ((_mm_movemask_ps(inside) & 7) != 7) return false;
    // std::floor by truncation: inside the grid |g| <= 2^23 (16 cells a
    // block, 2^19 blocks), where the integer and its float are exact.
    __m128 fl = _mm_cvtepi32_ps(_mm_cvttps_epi32(g));
    fl = _mm_sub_ps(fl, _mm_and_ps(_mm_cmpgt_ps(fl, g), _mm_set1_ps(1.0f)));
    alignas(16) int32_t cells[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cells), _mm_cvttps_epi32(_mm_sub_ps(fl, low)));
    // std::min(std::max(d, 0), 1): max(0, d) keeps d unless d < 0, min(1, m) keeps m unless 1 < m.
    alignas(16) float frac[4];
    _mm_store_ps(frac, _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(g, fl))));
    for (int a = 0; a < 3; ++a) r[a] = cells[a];
#else
    const float g[3] = {point.x * inverse - 0.5f, point.y * inverse - 0.5f, point.z * inverse - 0.5f};
    float frac[3];
    for (int a = 0; a < 3; ++a) {
        if (!(g[a] >= f.cellLow[a] && g[a] < f.cellHigh[a])) return false;
        // std::floor by truncation: inside the grid |g| <= 2^23 (16 cells a
        // block, 2^19 blocks), where the integer and its float are exact.
        float fl = static_cast<float>(static_cast<int32_t>(g[a]));
        if (fl > g[a]) fl -= 1.0f;
        r[a] = static_cast<int32_t>(fl - f.cellLow[a]);
        frac[a] = std::min(std::max(g[a] - fl, 0.0f), 1.0f);
    }
#endif
    cell.brickX = r[0] >> 2;
    cell.brickY = r[1] >> 2;
    cell.brickZ = r[2] >> 2;
    cell.sampleIndex = (r[2] & 3) * 25 + (r[1] & 3) * 5 + (r[0] & 3);
    cell.fraction = Vec3f(frac[0], frac[1], frac[2]);
    return true;
}

// The index of the block holding grid cell r.
inline int32_t blockIndexOf(const MeshDistanceField& f, const int32_t (&r)[3]) {
    return (r[0] >> 4) + f.blockCounts[0] * ((r[1] >> 4) + f.blockCounts[1] * (r[2] >> 4));
}

// The thread's cached brick at grid brick (x, y, z) of f: its slot, and
// whether the slot holds that brick.
inline BrickCacheEntry& brickCacheEntry(FieldThreadCache& cache, int32_t x, int32_t y, int32_t z) {
    return cache.bricks[brickCacheSlot(x, y, z)];
}
inline bool holdsBrick(const BrickCacheEntry& entry, const MeshDistanceField& f, int32_t x, int32_t y, int32_t z) {
    return entry.serial == f.serial && entry.x == x && entry.y == y && entry.z == z;
}

// The walk keeps the brick an ask reached, in the block the cell names.
inline void keepBrick(FieldWalk& walk, const CellLocation& cell, const FieldBrick* brick) {
    walk.hasBrick = true;
    walk.brickX = cell.brickX;
    walk.brickY = cell.brickY;
    walk.brickZ = cell.brickZ;
    walk.block = cell.block;
    walk.blockIndex = cell.blockIndex;
    walk.brick = brick;
}

// MeshDistanceField::collideAlong where it clears the point without a search,
// as it answers there: in the brick the walk holds or the thread's cache has
// found, in an evaluated block that is not far, by the brick's bounds or by
// its cell's decoded corners. Then 0 with what collideAlong puts in info;
// else -1, and collideAlong must be asked, the walk and the caches having
// been set as it would set them itself.
inline int32_t clearedByBrick(const MeshDistanceField& f, const Vec3f& point, float offset, float maxDepth, float reach,
                              CollisionInfo& info, FieldWalk& walk) {
    if (reach > f.band) return -1;
    int32_t r[3];
    CellLocation cell;
    if (!cellOf(f, point, r, cell)) return -1;
    if (!walk.cache) walk.cache = threadFieldCache();
    const FieldBrick* brick = nullptr;
    if (walk.hasBrick && walk.brickX == cell.brickX && walk.brickY == cell.brickY && walk.brickZ == cell.brickZ) {
        if (walk.block->far) return -1;
        brick = walk.brick;
    } else {
        cell.blockIndex = blockIndexOf(f, r);
        const FieldBlock& block = f.blocks[cell.blockIndex];
        if (block.state.load(std::memory_order_acquire) != 2 || block.far) return -1;
        cell.block = &block;
        const BrickCacheEntry& entry = brickCacheEntry(*walk.cache, cell.brickX, cell.brickY, cell.brickZ);
        if (!holdsBrick(entry, f, cell.brickX, cell.brickY, cell.brickZ)) return -1;
        brick = entry.brick;
        keepBrick(walk, cell, brick);
    }
    info.height = brick->heightBound;
    info.distance = std::max(brick->distanceBound, 0.0f);
    if (reach < brick->distanceBound || offset <= brick->heightBound) return 0;
    if (!brick->near) return -1;
    // The cell test's clearing ends: the cell lies past the reach, its corners
    // are steady and the point's height clears the offset, or every corner
    // clears it by the cell's diagonal twice over.
    const DecodedCell& m = decodedCellIn(*walk.cache, f, *brick, cell.sampleIndex);
    const float diag = f.cellSize * kSqrt3;
    if (m.minD > diag + reach) {
        info.height = -std::numeric_limits<float>::infinity();
        info.distance = 0.0f;
        return 0;
    }
    if (std::isinf(m.maxD)) return -1;
    if (m.maxD <= reach - diag) {
        if (m.minS < -f.nearWidth || m.minS < 2.0f * diag - maxDepth || !m.allFinite || !m.heightsSteady) return -1;
        const float h = trilinear(m.heights, cell.fraction);
        if (!(h >= offset)) return -1;
        info.height = h;
        info.distance = 0.0f;
        return 0;
    }
    if (!(m.minS >= 2.0f * diag + offset)) return -1;
    info.height = m.minS - 2.0f * diag;
    info.distance = 0.0f;
    return 0;
}

}  // namespace quorvane::detail
