/*
 * Builds a sparse field of heights and distances around a mesh, filled in on demand by the threads
 * that query it. The constructor only lays out a grid of blocks; a block holds up to 4 x 4 x 4
 * bricks, and a brick 5 x 5 x 5 samples spaced one cell apart. A query settles the block first,
 * then a brick, then single samples, and can stop early where the stored bounds suffice. The
 * filling happens behind const methods, so results are published through atomics, with release
 * stores paired with acquire loads. Destruction takes no part in that protocol and must come after
 * the last query.
 */
#include <quorvane/collision/distance_field.h>

#include <quorvane/scalp/scalp_mesh.h>

#include "field_encoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace quorvane {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Half of sqrt(3): multiplied by a cube's side it gives the distance from centre to corner, the
// radius of the sphere around a block or brick.
constexpr float kHalfDiagonal = 0.8660254f;
// Sixteen times this index is 2^23, so whole cell numbers across the grid are still exact as
// floats.
constexpr int kMaxBlockIndex = 524288;
constexpr int64_t kMaxBlocks = 1048576;

std::atomic<uint64_t> gFieldsMade{0};
std::atomic<detail::FieldClaimHook> gClaimHook{nullptr};

// Called inside the claimed section, so a hook that throws takes the same way back to the
// unclaimed state as a computation that fails.
void claimed(detail::FieldClaim what) {
    if (detail::FieldClaimHook hook = gClaimHook.load(std::memory_order_relaxed)) hook(what);
}

// Waiters yield rather than sleep: every claimed computation is one
// closest-point query or one small allocation.
void pause() { std::this_thread::yield(); }

// Claim-then-publish on a state byte (0 free, 1 claimed, 2 published). A
// claimer that throws puts the state back to 0, so a waiter claims it next
// instead of spinning forever.
template <typename Compute>
void claimOnce(std::atomic<uint8_t>& state, Compute&& compute) {
    for (;;) {
        uint8_t s = state.load(std::memory_order_acquire);
        if (s == 2) return;
        // The weak exchange may fail without cause; the loop simply looks at the state again.
        if (s == 0 && state.compare_exchange_weak(s, 1, std::memory_order_acquire, std::memory_order_acquire)) {
            try {
                compute();
            } catch (...) {
                state.store(0, std::memory_order_release);
                throw;
            }
            // Pairs with the acquire load above: a thread that reads 2 also sees the plain fields
            // that compute wrote.
            state.store(2, std::memory_order_release);
            return;
        }
        pause();
    }
}

// Size of the coordinates, used to scale rounding margins, since float error grows with distance
// from the origin.
float absSum(const Vec3f& p) { return (std::fabs(p.x) + std::fabs(p.y)) + std::fabs(p.z); }

}  // namespace

namespace detail {
void setFieldClaimHook(FieldClaimHook hook) { gClaimHook.store(hook, std::memory_order_relaxed); }
}  // namespace detail

BrickSamples::BrickSamples() {
    for (int i = 0; i < 125; ++i) {
        values[i].store(kSampleNotComputed, std::memory_order_relaxed);
        faces[i].store(-1, std::memory_order_relaxed);
    }
}

FieldBrick::~FieldBrick() { delete samples.load(std::memory_order_relaxed); }

uint64_t distanceFieldsMade() { return gFieldsMade.load(std::memory_order_relaxed); }

// Sizes follow from the cell size c: with c = 1/64 a brick is 1/16 wide and a block 1/4. A
// nearCells below 1 counts as 1. A missing or empty mesh, an unusable cell size or a grid that
// cannot be made to fit leaves blocks null; bounds then returns false and approximateBytes returns
// 0.
MeshDistanceField::MeshDistanceField(std::shared_ptr<const ScalpMesh> meshIn, float c, float bandIn, int32_t nearCells)
    : mesh(std::move(meshIn)),
      serial(gFieldsMade.fetch_add(1, std::memory_order_relaxed) + 1),
      cellSize(c),
      band(bandIn),
      brickSize(4.0f * c),
      blockSize(4.0f * (4.0f * c)),
      nearWidth(static_cast<float>(std::max(nearCells, 1)) * c),
      heightStep(static_cast<float>(std::max(nearCells, 1)) * c * 8.0f / 32767.0f) {
    if (!mesh || mesh->points.empty()) return;
    Vec3f lo(kInf, kInf, kInf), hi(-kInf, -kInf, -kInf);
    for (const Vec3f& p : mesh->points) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    // Written as a negation so that NaN is turned away too.
    if (!(c > 0.0f) || !std::isfinite(c)) return;
    inverseCellSize = 1.0f / c;
    const float extent = std::max(std::max(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
    // At least one whole block of margin on each side, plus the band or half the mesh's extent,
    // whichever is smaller.
    float pad = 16.0f * c + std::min(extent / 2.0f, band);
    const float lows[3] = {lo.x, lo.y, lo.z};
    const float highs[3] = {hi.x, hi.y, hi.z};
    int32_t origin[3] = {0, 0, 0};
    int32_t counts[3] = {0, 0, 0};
    for (;;) {
        bool valid = true;
        for (int a = 0; a < 3; ++a) {
            // Grid faces snap to multiples of 16 cells counted from the world origin, and the 0.5
            // is there because samples sit at cell centres. For a mesh from 0 to 1 with c = 1/64
            // and band 0.125, pad is 0.375: the low side gives floor(-24.5 / 16) = -2, the high
            // side ceil(87.5 / 16) = 6, so 8 blocks.
            const double l = std::floor(((double(lows[a]) - pad) / c - 0.5) * 0.0625);
            const double h = std::ceil(((double(highs[a]) + pad) / c - 0.5) * 0.0625);
            // Checked before the casts below, since converting an out-of-range double to int32_t
            // is undefined. The negated form also catches NaN.
            if (!(std::fabs(l) <= kMaxBlockIndex) || !(std::fabs(h) <= kMaxBlockIndex)) {
                valid = false;
                break;
            }
            origin[a] = static_cast<int32_t>(l);
            counts[a] = std::max<int32_t>(1, static_cast<int32_t>(h - l));
        }
        // Each count is at most 2^20, so the product stays within 2^60 and cannot overflow
        // int64_t.
        if (valid && int64_t(counts[0]) * counts[1] * counts[2] <= kMaxBlocks) break;
        // The margin is already down to one block and the grid still does not fit, so the field
        // stays without blocks.
        if (16.0f * c >= pad) return;
        pad = std::max(0.75f * pad, 16.0f * c);
        if (!std::isfinite(pad)) pad = 16.0f * c;  // an infinite pad would never shrink
    }
    for (int a = 0; a < 3; ++a) {
        blockOrigin[a] = origin[a];
        blockCounts[a] = counts[a];
        cellLow[a] = 16.0f * static_cast<float>(origin[a]);
        cellHigh[a] = 16.0f * static_cast<float>(origin[a] + counts[a]);
    }
    firstCellCentre = Vec3f((cellLow[0] + 0.5f) * c, (cellLow[1] + 0.5f) * c, (cellLow[2] + 0.5f) * c);
    const int64_t n = blockCount();
    blocks.reset(new FieldBlock[static_cast<size_t>(n)]);
    for (int64_t i = 0; i < n; ++i) blocks[i].heightBound = -kInf;
}

// The relaxed loads rely on no other thread still using the field. Slots that were never filled
// hold null, which delete accepts.
MeshDistanceField::~MeshDistanceField() {
    if (!blocks) return;
    const int64_t n = blockCount();
    for (int64_t i = 0; i < n; ++i) {
        std::atomic<FieldBrick*>* table = blocks[i].bricks;
        if (!table) continue;
        for (int s = 0; s < 64; ++s) delete table[s].load(std::memory_order_relaxed);
        delete[] table;
    }
}

// Evaluates a block once, from a single closest-point query at its centre. The index and the three
// coordinates must name the same block; nothing here checks that.
const FieldBlock& MeshDistanceField::evaluatedBlock(int64_t index, int32_t bx, int32_t by, int32_t bz) const {
    FieldBlock& block = blocks[index];
    if (block.state.load(std::memory_order_acquire) == 2) return block;
    claimOnce(block.state, [&] {
        claimed(detail::FieldClaim::Block);
        const Vec3f centre = firstCellCentre + Vec3f((static_cast<float>(bx) + 0.5f) * blockSize,
                                                     (static_cast<float>(by) + 0.5f) * blockSize,
                                                     (static_cast<float>(bz) + 0.5f) * blockSize);
        const float h = blockSize * kHalfDiagonal;
        float d0 = 0.0f;
        // If nothing lies within h + band of the centre, no point of the block has surface within
        // band, since no point of it is farther than h from the centre.
        const SurfacePoint sp = mesh->closestPoint(centre, h + band, &d0);
        if (sp.root.face < 0) {
            block.far = true;
            block.distanceBound = d0 - h;
            block.heightBound = -kInf;
        } else {
            const Vec3f d = centre - sp.position;
            const float dist = d.length();
            // Far means that even the block's nearest point is more than nearWidth from the
            // surface. bounds answers for such a block without building bricks.
            block.far = dist > h + nearWidth;
            block.distanceBound = dist - h;
            // Two radii come off the height where one comes off the distance. brickAt uses the
            // same margins, and bounds does so again for the query radius.
            block.heightBound = dot(d, sp.normal) - 2.0f * h;
        }
    });
    return block;
}

// The coordinates count bricks across the whole grid; their low two bits pick the slot within the
// block, so (5, 2, 7) gives 1 + 4 * 2 + 16 * 3 = 57. Unlike a block, a brick is not claimed first:
// threads may build the same one side by side, the first to publish wins and the others drop
// theirs. That can waste a query but makes no thread wait for another's.
const FieldBrick& MeshDistanceField::brickAt(const FieldBlock& blockIn, int32_t x, int32_t y, int32_t z) const {
    FieldBlock& block = const_cast<FieldBlock&>(blockIn);
    if (block.brickTableState.load(std::memory_order_acquire) != 2) {
        claimOnce(block.brickTableState, [&] {
            claimed(detail::FieldClaim::BrickTable);
            std::atomic<FieldBrick*>* table = new std::atomic<FieldBrick*>[64];
            // The slots must be null before the table is published, because a null slot is what
            // tells a reader to build the brick.
            for (int s = 0; s < 64; ++s) table[s].store(nullptr, std::memory_order_relaxed);
            block.bricks = table;
        });
    }
    std::atomic<FieldBrick*>& slot = block.bricks[(x & 3) + 4 * (y & 3) + 16 * (z & 3)];
    if (FieldBrick* existing = slot.load(std::memory_order_acquire)) return *existing;

    std::unique_ptr<FieldBrick> brick(new FieldBrick);
    brick->corner = firstCellCentre + Vec3f(static_cast<float>(x) * brickSize, static_cast<float>(y) * brickSize,
                                            static_cast<float>(z) * brickSize);
    brick->heightBound = -kInf;
    const float half = brickSize / 2.0f;
    const Vec3f centre = brick->corner + Vec3f(half, half, half);
    const float f = brickSize * kHalfDiagonal;
    float d0 = 0.0f;
    const SurfacePoint sp = mesh->closestPoint(centre, f + band, &d0);
    if (sp.root.face < 0) {
        brick->distanceBound = d0 - f;
    } else {
        brick->face = sp.root.face;
        const Vec3f d = centre - sp.position;
        const float dist = d.length();
        // The negation makes a NaN distance count as near, the more detailed case.
        brick->near = !(dist > f + nearWidth);
        brick->distanceBound = dist - f;
        brick->heightBound = dot(d, sp.normal) - 2.0f * f;
    }
    std::atomic<uint64_t>& counter = brick->near ? nearBricks : farBricks;
    // Counted before publishing and taken back by a thread that loses the race, so the total can
    // briefly run high.
    counter.fetch_add(1, std::memory_order_relaxed);
    FieldBrick* expected = nullptr;
    // Success publishes the finished brick and hands ownership to the slot; failure loads the
    // winner's pointer into expected, with acquire so that its contents can be read.
    if (slot.compare_exchange_strong(expected, brick.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
        return *brick.release();
    }
    counter.fetch_sub(1, std::memory_order_relaxed);
    return *expected;
}

// The array is allocated at the first sample request, so a brick that is answered by its bounds
// alone stays small.
BrickSamples& MeshDistanceField::brickSamples(const FieldBrick& brickIn) const {
    FieldBrick& brick = const_cast<FieldBrick&>(brickIn);
    if (BrickSamples* existing = brick.samples.load(std::memory_order_acquire)) return *existing;
    std::unique_ptr<BrickSamples> made(new BrickSamples);
    BrickSamples* expected = nullptr;
    if (brick.samples.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
        sampleArrays.fetch_add(1, std::memory_order_relaxed);
        return *made.release();
    }
    return *expected;
}

// Returns sample i of a brick, computing it on first use; i must be 0 to 124. The radius must be
// no smaller than the true distance to the surface, or a sample with surface nearby would be
// stored as having none. The value doubles as the lock, through two reserved codes for not
// computed and being computed.
uint64_t MeshDistanceField::sample(const FieldBrick& brick, int i, float radius, int32_t hintFace) const {
    BrickSamples& samples = brickSamples(brick);
    std::atomic<uint64_t>& value = samples.values[i];
    for (;;) {
        uint64_t v = value.load(std::memory_order_acquire);
        if (v != kSampleNotComputed && v != kSampleComputing) return v;
        if (v == kSampleNotComputed &&
            value.compare_exchange_weak(v, kSampleComputing, std::memory_order_acquire, std::memory_order_acquire)) {
            break;
        }
        pause();
    }
    uint64_t packed = kSampleNoSurface;
    try {
        claimed(detail::FieldClaim::Sample);
        const float c = cellSize;
        // The index runs x first, then y, then z: i = 37 is x = 2, y = 2, z = 1.
        const Vec3f p = brick.corner + Vec3f(static_cast<float>(i % 5) * c, static_cast<float>((i / 5) % 5) * c,
                                             static_cast<float>(i / 25) * c);
        const float eps = (absSum(p) + 1.0f) * 1e-6f;
        // Looks one cell diagonal beyond the band, so that a point within band of the surface has
        // surface in range at all eight corners of its cell.
        float r = std::min(radius, c * 1.7320508f + band);
        // The distance to any real triangle is an upper limit on the distance to the nearest one,
        // so two likely candidates can shrink the search beforehand.
        const int32_t candidates[2] = {brick.face, hintFace};
        const size_t triangleCount = mesh->triangles.size();
        for (int32_t t : candidates) {
            if (t < 0 || static_cast<size_t>(t) >= triangleCount) continue;
            const ScalpMesh::Triangle& tri = mesh->triangles[static_cast<size_t>(t)];
            const Vec3f& a = mesh->points[tri[0]];
            const Vec3f& b = mesh->points[tri[1]];
            const Vec3f& cc = mesh->points[tri[2]];
            const BarycentricUv uv = closestPointOnTriangle(p, a, b, cc);
            const Vec3f q = barycentricMix(a, b, cc, uv.u, uv.v);
            // Without the margin, rounding could put the radius just short of the candidate
            // triangle and the search would find nothing.
            r = std::min(r, (p - q).length() * 1.0001f + eps);
        }
        const SurfacePoint sp = mesh->closestPoint(p, r);
        if (sp.root.face >= 0) {
            const Vec3f d = p - sp.position;
            int16_t a = 0, b = 0;
            detail::encodeOctahedral(sp.normal, a, b);
            packed = detail::packSample(detail::encodeFieldHeight(dot(d, sp.normal), heightStep),
                                        detail::encodeFieldDistance(d.length()), a, b);
            // Stored before the release store of the value, so a thread that has read the finished
            // value also sees the face. fillBrick depends on this order.
            samples.faces[i].store(sp.root.face, std::memory_order_relaxed);
        }
    } catch (...) {
        // Puts the sample back to not computed, so that waiting threads can claim it instead of
        // spinning forever.
        value.store(kSampleNotComputed, std::memory_order_release);
        throw;
    }
    value.store(packed, std::memory_order_release);
    return packed;
}

// Computes the whole brick, using its first sample to narrow the search for the other 124.
void MeshDistanceField::fillBrick(const FieldBrick& brick) const {
    const uint64_t first = sample(brick, 0, kInf, -1);
    const float d0 = detail::decodeFieldDistance(detail::sampleDistanceCode(first));
    const int32_t hint = brickSamples(brick).faces[0].load(std::memory_order_relaxed);
    const float slack = (absSum(brick.corner) + 1.0f) * 1e-5f;
    for (int i = 1; i < 125; ++i) {
        float radius = kInf;
        if (!std::isinf(d0)) {
            const float x = static_cast<float>(i % 5), y = static_cast<float>((i / 5) % 5),
                        z = static_cast<float>(i / 25);
            const float o = std::sqrt((x * x + y * y) + z * z);
            // A sample o cells from the corner is at most o * cellSize + d0 from the surface. With
            // c = 1/64 and d0 = 0.05, sample 31 at (1, 1, 1) gets about 0.0771 before the slack.
            // If d0 is infinite the radius stays infinite and the cap in sample applies.
            radius = (o * cellSize + d0) * 1.001f + slack;
        }
        sample(brick, i, radius, hint);
    }
}

// Gives lower bounds on height and distance that hold for the ball of the given radius around the
// point. A return of false means no answer, with both outputs left as they were; that happens
// without blocks and for points outside the grid but close to it.
bool MeshDistanceField::bounds(const Vec3f& point, float radius, float& heightBound, float& distanceBound) const {
    if (!blocks) return false;
    if (std::optional<CellLocation> cell = locate(point)) {
        float h, d;
        if (cell->block->far) {
            h = cell->block->heightBound;
            d = cell->block->distanceBound;
        } else {
            const FieldBrick& brick = cachedBrick(*cell->block, cell->brickX, cell->brickY, cell->brickZ);
            h = brick.heightBound;
            d = brick.distanceBound;
        }
        heightBound = h - 2.0f * radius;
        distanceBound = d - radius;
        return true;
    }
    const float p[3] = {point.x, point.y, point.z};
    const float first[3] = {firstCellCentre.x, firstCellCentre.y, firstCellCentre.z};
    // The largest overshoot along one axis, which is never more than the true distance to the grid
    // box.
    float e = -kInf;
    for (int a = 0; a < 3; ++a) {
        e = std::max(e, first[a] - p[a]);
        e = std::max(e, p[a] - (first[a] + static_cast<float>(blockCounts[a]) * blockSize));
    }
    if (e > radius + cellSize) {
        heightBound = -kInf;
        distanceBound = kInf;
        return true;
    }
    return false;
}

// Makes a bounding sphere about the centroid and a limit for pruning. The work is done in double
// so that rounding comes from the final conversion to float, which the margins cover.
FaceBound faceBoundOf(const Vec3f& a, const Vec3f& b, const Vec3f& c, const int32_t corners[3]) {
    const double A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, C[3] = {c.x, c.y, c.z};
    double centroid[3];
    for (int k = 0; k < 3; ++k) centroid[k] = (A[k] + B[k] + C[k]) / 3.0;
    auto dist = [](const double* p, const double* q) {
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    const double K = std::max({dist(centroid, A), dist(centroid, B), dist(centroid, C)});
    const double P = std::max({dist(A, B), dist(B, C), dist(C, A)});
    const double ab[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double ac[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    // Squared length of the cross product, four times the squared area; it is zero for a
    // degenerate triangle.
    const double R = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    double S = 0.0;
    for (int k = 0; k < 3; ++k) S = std::max({S, std::fabs(A[k]), std::fabs(B[k]), std::fabs(C[k])});

    FaceBound bound;
    for (int k = 0; k < 3; ++k) bound.centroid[k] = static_cast<float>(centroid[k]);
    // For K = 0.01 and coordinates up to 1 this is 0.0102 plus about 0.0000019. The last term
    // keeps the radius positive when the corners coincide.
    bound.boundRadius = static_cast<float>((K * 1.02 + S * 0x1p-19) * 1.000001 + 1e-30);
    // Below any squared length, so a thin or degenerate triangle that fails the tests below keeps
    // a limit no distance can meet.
    bound.pruneLimit = -1.0f;
    if (R > 0.0 && K > 0.0 && std::isfinite(R) && std::isfinite(S)) {
        // U is where P^3 * 2^-14 / R * (U + K)^2 reaches 0.02 * K, the two percent added to
        // boundRadius. A right triangle with unit legs has K = 0.745, P = 1.414 and R = 1, so U is
        // about 8.55 and the stored square about 73. Thin triangles have a small R, which drives U
        // below zero.
        const double U = std::sqrt(K * 0.02 / (P * 0x1p-14 * P * P / R)) - K;
        if (U > 0.0) bound.pruneLimit = static_cast<float>(U * U * 0.999);
    }
    for (int k = 0; k < 3; ++k) bound.corners[k] = corners[k];
    return bound;
}

// Built on first use. If building throws, call_once lets the next caller try again, and adjacency
// is assigned last so no partial table is kept.
const FaceAdjacency& MeshDistanceField::adjacencyTable() const {
    std::call_once(adjacencyOnce, [this] {
        std::unique_ptr<FaceAdjacency> table(new FaceAdjacency);
        const size_t pointCount = mesh->points.size();
        const auto& triangles = mesh->triangles;
        table->vertexFaceStart.assign(pointCount + 1, 0);
        for (const auto& tri : triangles)
            for (int32_t v : tri) table->vertexFaceStart[static_cast<size_t>(v) + 1] += 1;
        // Counts were entered one place to the right, so the running sum turns them into start
        // positions. Triangles (0, 1, 2) and (0, 2, 3) give starts 0, 2, 3, 5, 6, and the faces of
        // vertex v lie from start v up to start v + 1.
        for (size_t v = 0; v < pointCount; ++v) table->vertexFaceStart[v + 1] += table->vertexFaceStart[v];
        table->vertexFaces.resize(table->vertexFaceStart[pointCount]);
        // A copy, because filling moves the positions forward while the starts must survive.
        std::vector<uint32_t> cursor(table->vertexFaceStart.begin(), table->vertexFaceStart.end() - 1);
        for (size_t t = 0; t < triangles.size(); ++t)
            for (int32_t v : triangles[t])
                table->vertexFaces[cursor[static_cast<size_t>(v)]++] = static_cast<uint32_t>(t);
        table->faceBounds.resize(triangles.size());
        for (size_t t = 0; t < triangles.size(); ++t) {
            const auto& tri = triangles[t];
            table->faceBounds[t] =
                faceBoundOf(mesh->points[tri[0]], mesh->points[tri[1]], mesh->points[tri[2]], tri.data());
        }
        adjacency = std::move(table);
    });
    return *adjacency;
}

// An estimate that grows as queries add bricks and samples, so the cache has to add it up afresh
// whenever it trims.
uint64_t MeshDistanceField::approximateBytes() const {
    if (!blocks) return 0;
    return 24u * static_cast<uint64_t>(blockCount()) +
           40u * (farBricks.load(std::memory_order_relaxed) + nearBricks.load(std::memory_order_relaxed)) +
           1504u * sampleArrays.load(std::memory_order_relaxed);
}

}  // namespace quorvane
