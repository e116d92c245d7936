/*
 * Answers whether a point lies too close to the mesh surface or under it, and how far it must
 * move, stopping at the cheapest evidence that settles it. collideAt finds the cell, tries the
 * bounds of its block and brick, then the decoded corners in cellTest, and last, if the caller set
 * decideOutside, a walk over nearby triangles. The result is 0 for no push, 1 with displacement
 * written, and 2 when the field cannot decide. Blocks and samples may be computed on first use,
 * and each thread keeps its own cache of bricks and decoded cells.
 */
#include <quorvane/collision/distance_field.h>

#include <quorvane/scalp/scalp_mesh.h>

#include "distance_field_cells.h"
#include "field_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Corner j of a cell (bit 0 steps x, bit 1 y, bit 2 z) as a sample offset,
// and its distance from corner 0 in cells.
constexpr int kCornerOffset[8] = {0, 1, 5, 6, 25, 26, 30, 31};
// Entry j belongs to entry j of kCornerOffset, so the tables must change together: j = 3 steps x
// and y, offset 1 + 5 = 6, distance about the square root of 2. The highest first corner is 3 * 25
// + 3 * 5 + 3 = 93, and 93 + 31 = 124 is the last of a brick's 5 by 5 by 5 samples.
constexpr float kCornerDistance[8] = {0.0f, 1.0f, 1.0f, 1.4142137f, 1.0f, 1.4142137f, 1.4142137f, detail::kSqrt3};

float absSum(const Vec3f& p) { return (std::fabs(p.x) + std::fabs(p.y)) + std::fabs(p.z); }

float lengthSquared(const Vec3f& v) { return dot(v, v); }

// The exact search over triangles around remembered faces, walking over
// shared vertices; bounded by 16 visited points.
struct FaceWalk {
    float bestSquared = std::numeric_limits<float>::max();
    // Kept as the root of bestSquared. At this starting value the squared sum in expand overflows
    // to infinity, so no triangle is pruned before one has been measured.
    float best = std::sqrt(std::numeric_limits<float>::max());
    int32_t bestFace = -1;
    float u = 0.0f, v = 0.0f;
    Vec3f bestPoint;
    uint32_t visited[16];
    int visitedCount = 0;

    bool isVisited(uint32_t point) const {
        for (int k = 0; k < visitedCount; ++k)
            if (visited[k] == point) return true;
        return false;
    }

    // Measures the triangles around each corner of the face and returns whether a nearer one
    // turned up. The face must be a valid index; collideNearFaces checks that for the faces it is
    // handed.
    bool expand(const ScalpMesh& mesh, const FaceAdjacency& adjacency, const Vec3f& p, int32_t face) {
        bool improved = false;
        const ScalpMesh::Triangle& tri = mesh.triangles[static_cast<size_t>(face)];
        for (int32_t corner : tri) {
            const uint32_t vertex = static_cast<uint32_t>(corner);
            if (isVisited(vertex)) continue;
            for (uint32_t k = adjacency.vertexFaceStart[vertex]; k < adjacency.vertexFaceStart[vertex + 1]; ++k) {
                const uint32_t t = adjacency.vertexFaces[k];
                const FaceBound& b = adjacency.faceBounds[t];
                const Vec3f centroid(b.centroid[0], b.centroid[1], b.centroid[2]);
                const float e = lengthSquared(p - centroid);
                const float reachOfSphere = best + b.boundRadius;
                // Skips a triangle whose bounding sphere lies wholly beyond the best distance,
                // with a small margin for rounding. With best 0.1 and radius 0.05, a centroid 0.2
                // away has e = 0.04 against 0.0225 * 1.0002 and is skipped, provided pruneLimit is
                // at least 0.04.
                if (b.pruneLimit >= e && e > reachOfSphere * reachOfSphere * 1.0002f) continue;
                // A triangle with a visited corner was already dealt with when that corner's faces
                // were gone through.
                if (isVisited(static_cast<uint32_t>(b.corners[0])) || isVisited(static_cast<uint32_t>(b.corners[1])) ||
                    isVisited(static_cast<uint32_t>(b.corners[2])))
                    continue;
                const Vec3f& A = mesh.points[b.corners[0]];
                const Vec3f& B = mesh.points[b.corners[1]];
                const Vec3f& C = mesh.points[b.corners[2]];
                const BarycentricUv uv = closestPointOnTriangle(p, A, B, C);
                const Vec3f q = barycentricMix(A, B, C, uv.u, uv.v);
                const float s = lengthSquared(p - q);
                // The strict comparison keeps the first of equally near triangles, and a NaN
                // distance can never become the best.
                if (s < bestSquared) {
                    bestSquared = s;
                    best = std::sqrt(s);
                    bestFace = static_cast<int32_t>(t);
                    u = uv.u;
                    v = uv.v;
                    bestPoint = q;
                    improved = true;
                }
            }
            // Marked only after its faces are done: marked earlier, the vertex would make the test
            // above skip every one of them. Once 16 are stored, further vertices go unrecorded and
            // may be measured again, which costs time but changes no result.
            if (visitedCount < 16) visited[visitedCount++] = vertex;
        }
        return improved;
    }
};

}  // namespace

// On the heap, made at a thread's first look-up: held in the thread-local
// block itself it made that block 18 KB, which the C library allocates for
// each thread of a program that loads the engine as a module, and which it
// ends the process for when it cannot. Made here, a shortage is the
// evaluation's error.
namespace {

thread_local std::unique_ptr<detail::FieldThreadCache> tFieldCache;

detail::FieldThreadCache& fieldCache() {
    // make_unique value-initialises the cache, so the decoded cells start with serial 0; plain
    // default initialisation would leave their keys indeterminate.
    if (__builtin_expect(!tFieldCache, 0)) tFieldCache = std::make_unique<detail::FieldThreadCache>();
    return *tFieldCache;
}

}  // namespace

// The calling thread keeps ownership and frees the cache when it ends, so a walk that has stored
// this pointer belongs to that thread.
detail::FieldThreadCache* detail::threadFieldCache() { return &fieldCache(); }

// Decodes the cell into the memo's slot m.
__attribute__((noinline)) detail::DecodedCell& detail::decodeCell(DecodedCell& m, const MeshDistanceField& field,
                                                                  const FieldBrick& brick, int i0) {
    const float c = field.cellSize;
    BrickSamples* kept = brick.samples.load(std::memory_order_acquire);
    BrickSamples& samples = kept ? *kept : field.brickSamples(brick);
    uint64_t s[8];
    bool allComputed = true;
    for (int j = 0; j < 8; ++j) {
        s[j] = samples.values[i0 + kCornerOffset[j]].load(std::memory_order_acquire);
        // A sample another thread is still computing counts as missing too, and sends the whole
        // cell through field.sample.
        if (s[j] == kSampleNotComputed || s[j] == kSampleComputing) allComputed = false;
    }
    if (!allComputed) {
        // Corner 0 is searched without a limit or a hint; its distance and face then narrow the
        // search for the other seven.
        s[0] = field.sample(brick, i0, kInf, -1);
        const float d0 = detail::decodeFieldDistance(detail::sampleDistanceCode(s[0]));
        const int32_t hint = samples.faces[i0].load(std::memory_order_relaxed);
        const float slack = (absSum(brick.corner) + 1.0f) * 1e-5f;
        for (int j = 1; j < 8; ++j) {
            // A corner is no farther from the surface than corner 0 plus the way between them.
            // With c = 1/32, d0 = 0.05 and j = 7 that is 0.0541 + 0.05, widened by a thousandth
            // and by slack, which grows with the coordinates as their rounding error does.
            const float radius = std::isinf(d0) ? kInf : (c * kCornerDistance[j] + d0) * 1.001f + slack;
            s[j] = field.sample(brick, i0 + kCornerOffset[j], radius, hint);
        }
    }

    // Decoded into locals, then stored: stores into the thread's memo would
    // make the compiler reload the field and the slot's address per corner.
    const float step = field.heightStep;
    float heights[8];
    float minS = kInf;
    // Least and greatest are taken over the codes, so that two distances are decoded instead of
    // eight; this relies on codes rising with distance.
    uint16_t minCode = 0xffff, maxCode = 0;
    bool allFinite = true;
    bool steady = true;
    for (int j = 0; j < 8; ++j) {
        const uint16_t code = detail::sampleDistanceCode(s[j]);
        minCode = std::min(minCode, code);
        maxCode = std::max(maxCode, code);
    }
#if defined(__SSE2__)
    // The eight heights four at a time, as decodeFieldHeight decodes one.
    // Heights are never NaN nor -0, so their least is the same in any order.
    const __m128 inf = _mm_set1_ps(kInf);
    // Heights may differ by 1.5 cells for each cell between corners: with c = 1/32, by 0.047 along
    // an edge and by 0.081 across the cell.
    const __m128 limit = _mm_set1_ps(1.5f * c);
    __m128 least = inf, h0 = _mm_setzero_ps();
    int infinite = 0, unsteady = 0;
    for (int half = 0; half < 2; ++half) {
        const uint64_t* q = s + 4 * half;
        const __m128i codes = _mm_setr_epi32(detail::sampleHeightCode(q[0]), detail::sampleHeightCode(q[1]),
                                             detail::sampleHeightCode(q[2]), detail::sampleHeightCode(q[3]));
        // The codes 32767 and -32767 stand for plus and minus infinity; the masks put those in
        // place of the product with step.
        const __m128 top = _mm_castsi128_ps(_mm_cmpeq_epi32(codes, _mm_set1_epi32(32767)));
        const __m128 bottom = _mm_castsi128_ps(_mm_cmpeq_epi32(codes, _mm_set1_epi32(-32767)));
        __m128 h = _mm_mul_ps(_mm_cvtepi32_ps(codes), _mm_set1_ps(step));
        h = _mm_or_ps(_mm_andnot_ps(_mm_or_ps(top, bottom), h),
                      _mm_or_ps(_mm_and_ps(top, inf), _mm_and_ps(bottom, _mm_set1_ps(-kInf))));
        _mm_storeu_ps(heights + 4 * half, h);
        least = _mm_min_ps(least, h);
        // Plus infinity alone counts, as in the scalar branch. Minus infinity shows up in minS,
        // which cellTest checks before it looks at allFinite.
        infinite |= _mm_movemask_ps(_mm_cmpeq_ps(h, inf));
        if (half == 0) h0 = _mm_shuffle_ps(h, h, 0);
        // |h0 - h| > 1.5 c times the corner's distance (false for NaN, so
        // corner 0 against itself never counts).
        const __m128 apart = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(h0, h));
        const __m128 reach = _mm_mul_ps(limit, _mm_loadu_ps(kCornerDistance + 4 * half));
        unsteady |= _mm_movemask_ps(_mm_cmpgt_ps(apart, reach));
    }
    // Folds the four lanes into one, first across the halves, then between neighbours.
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
    minS = _mm_cvtss_f32(least);
    allFinite = infinite == 0;
    steady = unsteady == 0;
#else
    for (int j = 0; j < 8; ++j) {
        heights[j] = detail::decodeFieldHeight(detail::sampleHeightCode(s[j]), step);
        minS = std::min(minS, heights[j]);
        if (!(heights[j] < kInf)) allFinite = false;
    }
    for (int j = 1; j < 8; ++j)
        if (std::fabs(heights[0] - heights[j]) > 1.5f * c * kCornerDistance[j]) steady = false;
#endif
    // The slot is untouched up to here, so an exception while sampling leaves its former cell
    // whole. From here on, a reference from an earlier look-up of this slot sees the new cell.
    std::memcpy(m.samples, s, sizeof s);
    std::memcpy(m.heights, heights, sizeof heights);
    // Distances and normals are decoded on demand; without this reset the former cell's values
    // would pass for this one's.
    m.hasDistances = m.hasNormals = false;
    m.minS = minS;
    m.minD = detail::decodeFieldDistance(minCode);
    m.maxD = detail::decodeFieldDistance(maxCode);
    m.allFinite = allFinite;
    m.heightsSteady = steady;
    m.normalsKept[0] = m.normalsKept[1] = -1;
    m.serial = field.serial;
    m.brick = &brick;
    m.i0 = i0;
    return m;
}

namespace {

using detail::DecodedCell;
using detail::kSqrt3;
using detail::trilinear;

inline DecodedCell& decodedCell(const MeshDistanceField& field, const FieldBrick& brick, int i0) {
    return detail::decodedCellIn(fieldCache(), field, brick, i0);
}

// The evaluated block of the cell cellOf found.
inline void blockOf(const MeshDistanceField& f, const int32_t (&r)[3], CellLocation& cell) {
    cell.blockIndex = detail::blockIndexOf(f, r);
    const FieldBlock& block = f.blocks[cell.blockIndex];
    // State 2 marks a finished block, and the acquire load makes its contents visible. In other
    // states evaluatedBlock supplies it, from block coordinates of 16 cells each.
    const bool evaluated = block.state.load(std::memory_order_acquire) == 2;
    cell.block = evaluated ? &block : &f.evaluatedBlock(cell.blockIndex, r[0] >> 4, r[1] >> 4, r[2] >> 4);
}

inline bool locateCell(const MeshDistanceField& f, const Vec3f& point, CellLocation& cell) {
    int32_t r[3];
    if (!detail::cellOf(f, point, r, cell)) return false;
    blockOf(f, r, cell);
    return true;
}

inline const FieldBrick& brickThroughCache(const MeshDistanceField& f, const FieldBlock& block, int32_t x, int32_t y,
                                           int32_t z) {
    // Each brick has one possible slot, and a newcomer overwrites what is there: (1, 2, 3) and (1,
    // 2, 35) both land in slot 30. The entry is written after brickAt returns, so a failed look-up
    // leaves it intact.
    detail::BrickCacheEntry& entry = detail::brickCacheEntry(fieldCache(), x, y, z);
    if (detail::holdsBrick(entry, f, x, y, z)) return *entry.brick;
    const FieldBrick& brick = f.brickAt(block, x, y, z);
    entry.serial = f.serial;
    entry.x = x;
    entry.y = y;
    entry.z = z;
    entry.brick = &brick;
    return brick;
}

}  // namespace

// May evaluate the block that holds the point, so a first call there can cost far more than later
// ones.
std::optional<CellLocation> MeshDistanceField::locate(const Vec3f& point) const {
    CellLocation cell;
    if (!locateCell(*this, point, cell)) return std::nullopt;
    return cell;
}

const FieldBrick& MeshDistanceField::cachedBrick(const FieldBlock& block, int32_t x, int32_t y, int32_t z) const {
    return brickThroughCache(*this, block, x, y, z);
}

// Inlined into collide and collideAlong, where most asks end.
inline __attribute__((always_inline)) bool MeshDistanceField::cellTest(const FieldBrick& brick, int i0,
                                                                       const Vec3f& fraction, float maxDepth,
                                                                       float reach, float target, float& height,
                                                                       Vec3f& normal, bool& clear,
                                                                       CollisionInfo* info) const {
    // True means decided: either clear is set, or height and normal are filled for a push. False
    // means the corners cannot tell, and height may already have been overwritten. clearedByBrick
    // repeats the clearing tests and must give the same answers, so changes belong in both.
    clear = false;
    const float c = cellSize;
    DecodedCell& m = decodedCell(*this, brick, i0);
    const float minS = m.minS;
    const float minD = m.minD;
    const float maxD = m.maxD;
    const float diag = c * kSqrt3;

    // No point of the cell is farther than diag from a corner, so if even the nearest corner is
    // beyond diag + reach, the surface is out of reach throughout. With c = 1/32 and reach 0.1
    // that takes minD above 0.154.
    if (minD > diag + reach) {
        clear = true;
        return true;
    }
    if (std::isinf(maxD)) return false;
    // Conversely, here the surface is within reach from everywhere in the cell, so the
    // interpolated height may decide.
    if (maxD <= reach - diag) {
        // Cells that may hold points near or below the depth limit are left undecided. With diag
        // 0.054 and maxDepth 0.2, minS must be at least about -0.092.
        if (minS < -nearWidth || minS < 2.0f * diag - maxDepth) return false;
        if (m.allFinite) {
            if (!m.heightsSteady) return false;
            const float h = trilinear(m.heights, fraction);
            height = h;
            if (info) info->height = h;
            if (h >= target) {
                clear = true;
                return true;
            }
            if (info && info->lateralLimit > 0.0f) {
                if (!m.hasDistances) m.decodeDistances();
                const float D = trilinear(m.distances, fraction);
                // A point well to the side of the surface is not pushed, by the rule
                // collideNearFaces uses too. With limit 0.05 and D = 0.08, h = 0.03 clears the
                // point, but h = 0.05 does not, as 0.08 is below 0.1.
                if (D > info->lateralLimit && D > 2.0f * std::fabs(h)) {
                    clear = true;
                    return true;
                }
            }
            const bool loose = info && info->looseNormals;
            int8_t& kept = m.normalsKept[loose ? 1 : 0];
            if (!m.hasNormals) m.decodeNormals();
            if (kept < 0) {
                // Squared cosines, which saves the roots: 0.9 for loose, about 26 degrees, and
                // 0.999 for strict, about 2.6 degrees. Squaring loses the sign, hence the separate
                // test for v <= 0. The verdict is kept in the memo for each strictness.
                const float t = loose ? 0.81f : 0.99800104f;
                const Vec3f n0(m.nx[0], m.ny[0], m.nz[0]);
                const float n0Squared = lengthSquared(n0);
                kept = 1;
                for (int j = 1; j < 8 && kept; ++j) {
                    const Vec3f nj(m.nx[j], m.ny[j], m.nz[j]);
                    const float v = dot(nj, n0);
                    if (v <= 0.0f || lengthSquared(nj) * t * n0Squared > v * v) kept = 0;
                }
            }
            if (!kept) return false;
            const Vec3f mixed(trilinear(m.nx, fraction), trilinear(m.ny, fraction), trilinear(m.nz, fraction));
            const float length = mixed.length();
            normal = length > 0.0f ? Vec3f(mixed.x / length, mixed.y / length, mixed.z / length) : Vec3f();
            return true;
        }
    }
    // Reached when the surface may be out of reach for part of the cell, or a height is infinite.
    // Corners this high clear the point without interpolation; the height reported is a lower
    // bound, not the point's own.
    if (minS >= 2.0f * diag + target) {
        if (info) info->height = minS - 2.0f * diag;
        clear = true;
        return true;
    }
    return false;
}

inline __attribute__((always_inline)) int32_t MeshDistanceField::collideInCell(
    const Vec3f& point, const CellLocation& cell, const FieldBrick& brick, float offset, float maxDepth, float reach,
    Vec3f& displacement, CollisionInfo* info) const {
    if (info) {
        // Replaces the brick's bounds that collideAt left in info; a cell cleared by distance
        // alone returns with these values.
        info->height = -kInf;
        info->distance = 0.0f;
    }
    float height = 0.0f;
    Vec3f normal;
    bool clear = false;
    if (cellTest(brick, cell.sampleIndex, cell.fraction, maxDepth, reach, offset, height, normal, clear, info)) {
        if (clear) return 0;
        // With offset 0.02 and height 0.005 the point moves 0.015 along the normal.
        displacement = normal * (offset - height);
        return 1;
    }
    if (!info || !info->decideOutside) return 2;
    // Read after cellTest, which has had the cell's samples computed; their faces are the starting
    // points of the search.
    const BrickSamples& samples = brickSamples(brick);
    int32_t faces[8];
    for (int j = 0; j < 8; ++j)
        faces[j] = samples.faces[cell.sampleIndex + kCornerOffset[j]].load(std::memory_order_relaxed);
    return collideNearFaces(point, faces, 8, offset, maxDepth, reach, displacement, *info);
}

// Gathers starting faces for a brick that is not near: its own and those of the seven bricks on
// the side where the cell lies.
void MeshDistanceField::neighbourFaces(const CellLocation& cell, const FieldBrick& brick, int32_t faces[8]) const {
    faces[0] = brick.face;
    const int i0 = cell.sampleIndex;
    // Sample 58 is x 3, y 1, z 2, so it looks to the next brick in x and z and to the previous one
    // in y.
    const int stepX = (i0 % 5) < 2 ? -1 : 1;
    const int stepY = ((i0 / 5) % 5) < 2 ? -1 : 1;
    const int stepZ = i0 < 50 ? -1 : 1;
    for (int j = 1; j < 8; ++j) {
        // Stays -1 for a place outside the grid or in another block that is far; collideNearFaces
        // skips it.
        faces[j] = -1;
        const int32_t x = cell.brickX + ((j & 1) ? stepX : 0);
        const int32_t y = cell.brickY + ((j & 2) ? stepY : 0);
        const int32_t z = cell.brickZ + ((j & 4) ? stepZ : 0);
        if (x < 0 || y < 0 || z < 0 || x >= 4 * blockCounts[0] || y >= 4 * blockCounts[1] || z >= 4 * blockCounts[2])
            continue;
        const int32_t bx = x >> 2, by = y >> 2, bz = z >> 2;
        const int64_t index = bx + int64_t(blockCounts[0]) * (by + int64_t(blockCounts[1]) * bz);
        const FieldBlock& block = evaluatedBlock(index, bx, by, bz);
        // The cell's own block counts even when far, since collideAt has already taken a brick
        // from it.
        if (&block == cell.block || !block.far) faces[j] = brickAt(block, x, y, z).face;
    }
}

// Starts from the given faces and moves to nearer triangles until none is found, then judges the
// point by the closest one. It sees just the surroundings of its starting faces, so the result
// depends on these being close.
int32_t MeshDistanceField::collideNearFaces(const Vec3f& point, const int32_t* faces, int count, float offset,
                                            float maxDepth, float reach, Vec3f& displacement,
                                            CollisionInfo& info) const {
    const FaceAdjacency& adjacency = adjacencyTable();
    const size_t triangleCount = mesh->triangles.size();
    FaceWalk walk;
    for (int k = 0; k < count; ++k) {
        const int32_t f = faces[k];
        if (f < 0 || static_cast<size_t>(f) >= triangleCount) continue;
        bool repeated = false;
        for (int e = 0; e < k; ++e) repeated = repeated || faces[e] == f;
        if (!repeated) walk.expand(*mesh, adjacency, point, f);
    }
    // Each round continues around the current best face and ends the walk when nothing nearer
    // turns up; 32 rounds are the limit.
    for (int step = 0; step < 32; ++step) {
        if (walk.bestFace == -1) break;
        if (!walk.expand(*mesh, adjacency, point, walk.bestFace)) break;
    }
    // Strict, so a surface exactly at reach does not count. The same exit serves when no starting
    // face was valid.
    if (walk.bestFace >= 0 && reach * reach > walk.bestSquared) {
        StrandRoot root;
        root.face = walk.bestFace;
        root.u = walk.u;
        root.v = walk.v;
        const Vec3f n = mesh->normalAt(root);
        const Vec3f d = point - walk.bestPoint;
        const float h = dot(d, n);
        const float r = d.length();
        info.height = h;
        info.distance = r;
        // Clear above the offset, but also at maxDepth or deeper. With offset 0.02 and maxDepth
        // 0.2, h = -0.05 gives a push of 0.07 and h = -0.25 gives none.
        if (h >= offset || h <= -maxDepth) return 0;
        if (info.lateralLimit > 0.0f && r > info.lateralLimit && r > 2.0f * std::fabs(h)) return 0;
        displacement = n * (offset - h);
        return 1;
    }
    info.distance = reach;
    info.height = -kInf;
    return 0;
}

// collide, and collideAlong with the walk's last brick standing in for the
// block lookup and the brick cache when the point lies in that brick: bricks
// are published once and never replaced, so it is the brick either finds.
template <bool Walks>
inline __attribute__((always_inline)) int32_t MeshDistanceField::collideAt(const Vec3f& point, float offset,
                                                                           float maxDepth, float reach,
                                                                           Vec3f& displacement, CollisionInfo* info,
                                                                           FieldWalk* walk) const {
    // Comes before everything else, so a reach beyond the band gives 2 even with decideOutside
    // set.
    if (reach > band) return 2;
    CellLocation cell;
    int32_t r[3];
    if (!detail::cellOf(*this, point, r, cell)) {
        // Outside the grid counts as clear if the caller wants a decision. A point with a NaN
        // coordinate takes this path too, as cellOf rejects it.
        if (info && info->decideOutside && hasGrid()) {
            info->distance = reach;
            info->height = -kInf;
            return 0;
        }
        return 2;
    }
    const FieldBrick* kept = nullptr;
    if (Walks && walk->hasBrick && walk->brickX == cell.brickX && walk->brickY == cell.brickY &&
        walk->brickZ == cell.brickZ) {
        // The later steps read the block from cell, so it is filled in from the walk. For collide,
        // Walks is false and the null walk is never touched.
        cell.block = walk->block;
        cell.blockIndex = walk->blockIndex;
        kept = walk->brick;
    } else {
        blockOf(*this, r, cell);
    }
    const FieldBlock& block = *cell.block;
    if (block.far) {
        if (info) {
            info->height = block.heightBound;
            info->distance = std::max(block.distanceBound, 0.0f);
        }
        // One bound is enough: the surface is farther than reach, or the point is known to be at
        // least offset high. Otherwise the brick's own bounds are tried.
        if (reach < block.distanceBound || offset <= block.heightBound) return 0;
    }
    if (!kept) {
        kept = &brickThroughCache(*this, block, cell.brickX, cell.brickY, cell.brickZ);
        // Points settled by a far block return before this, so the walk then still holds its
        // previous brick.
        if (Walks) detail::keepBrick(*walk, cell, kept);
    }
    const FieldBrick& brick = *kept;
    if (info) {
        info->height = brick.heightBound;
        info->distance = std::max(brick.distanceBound, 0.0f);
    }
    if (reach < brick.distanceBound || offset <= brick.heightBound) return 0;
    if (brick.near) return collideInCell(point, cell, brick, offset, maxDepth, reach, displacement, info);
    if (!info || !info->decideOutside) return 2;
    int32_t faces[8];
    neighbourFaces(cell, brick, faces);
    return collideNearFaces(point, faces, 8, offset, maxDepth, reach, displacement, *info);
}

// With info null an undecided cell ends in 2, and the triangle search is not tried.
int32_t MeshDistanceField::collide(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                                   CollisionInfo* info) const {
    return collideAt<false>(point, offset, maxDepth, reach, displacement, info, nullptr);
}

int32_t MeshDistanceField::collideAlong(const Vec3f& point, float offset, float maxDepth, float reach,
                                        Vec3f& displacement, CollisionInfo& info, FieldWalk& walk) const {
    return collideAt<true>(point, offset, maxDepth, reach, displacement, &info, &walk);
}

// Gives the interpolated height and strict normal, and true only if the cell's corners alone yield
// both; on false the outputs are not to be used.
bool MeshDistanceField::signedDistance(const Vec3f& point, float& height, Vec3f& normal) const {
    const std::optional<CellLocation> cell = locate(point);
    if (!cell || cell->block->far) return false;
    const FieldBrick& brick = brickAt(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
    if (!brick.near) return false;
    bool clear = false;
    // The infinite target keeps a finite height from being cleared as high enough, and band serves
    // as both depth limit and reach. A cell cleared for another reason has no normal, hence the
    // check of clear.
    if (!cellTest(brick, cell->sampleIndex, cell->fraction, band, band, kInf, height, normal, clear, nullptr))
        return false;
    return !clear;
}

}  // namespace quorvane
