#pragma once

// A sparse, lazily filled signed distance field of one triangle mesh, for
// fast push-out queries. Space is cut into cells on a world-fixed lattice;
// 4x4x4 cells make a brick and 4x4x4 bricks a block. Construction only sizes
// the grid; blocks, bricks and samples are evaluated on first touch, lock-free,
// from any number of threads, and never change once published.

#include <quorvane/collision/collision_info.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Packed samples: all ones is "not computed", all ones but the lowest bit is
// "being computed"; a real sample can never take either value.
inline constexpr uint64_t kSampleNotComputed = ~uint64_t(0);
inline constexpr uint64_t kSampleComputing = ~uint64_t(0) ^ 1u;
// Height +inf, distance +inf, normal (0, 0): no surface within the search.
inline constexpr uint64_t kSampleNoSurface = 0x7c007fffull;

struct BrickSamples {
    std::atomic<uint64_t> values[125];
    std::atomic<int32_t> faces[125];  // written before the value is published
    BrickSamples();
};

struct FieldBrick {
    bool near = false;
    float heightBound = 0.0f;
    float distanceBound = 0.0f;
    int32_t face = -1;
    Vec3f corner;
    std::atomic<BrickSamples*> samples{nullptr};
    ~FieldBrick();
};

struct FieldBlock {
    std::atomic<uint8_t> state{0};  // 0 not evaluated, 1 being evaluated, 2 evaluated
    bool far = false;
    std::atomic<uint8_t> brickTableState{0};  // 0 none, 1 being made, 2 ready
    float heightBound = 0.0f;
    float distanceBound = 0.0f;
    std::atomic<FieldBrick*>* bricks = nullptr;  // 64 slots once the table is ready
};

// 32 bytes, copied bit for bit into the packed kernel data.
struct FaceBound {
    float centroid[3];
    float boundRadius;
    float pruneLimit;  // -1 for none
    int32_t corners[3];
};
static_assert(sizeof(FaceBound) == 32, "FaceBound is copied into kernel buffers");

struct FaceAdjacency {
    std::vector<uint32_t> vertexFaceStart;  // point count + 1
    std::vector<uint32_t> vertexFaces;
    std::vector<FaceBound> faceBounds;
};

FaceBound faceBoundOf(const Vec3f& a, const Vec3f& b, const Vec3f& c, const int32_t corners[3]);

namespace detail {
struct FieldThreadCache;
}  // namespace detail

struct CellLocation {
    const FieldBlock* block = nullptr;
    int32_t blockIndex = 0;
    int32_t brickX = 0, brickY = 0, brickZ = 0;  // grid brick coordinates
    int32_t sampleIndex = 0;                     // the cell's first corner in its brick
    Vec3f fraction;                              // within the cell, clamped to [0, 1]
};

// What a walk of asks along one strand keeps of one field between its asks:
// the brick its last ask reached, so that the next ask in the same brick
// finds it without locating its block or looking through the brick cache.
// A walk is one thread's: it keeps that thread's caches.
struct FieldWalk {
    bool hasBrick = false;
    int32_t brickX = 0, brickY = 0, brickZ = 0;
    const FieldBlock* block = nullptr;
    int32_t blockIndex = 0;
    const FieldBrick* brick = nullptr;
    detail::FieldThreadCache* cache = nullptr;  // the asking thread's caches, once looked up
};

class MeshDistanceField {
public:
    MeshDistanceField(std::shared_ptr<const ScalpMesh> mesh, float cellSize, float band, int32_t nearCells);
    ~MeshDistanceField();
    MeshDistanceField(const MeshDistanceField&) = delete;
    MeshDistanceField& operator=(const MeshDistanceField&) = delete;

    bool hasGrid() const { return blocks != nullptr; }
    int64_t blockCount() const { return int64_t(blockCounts[0]) * blockCounts[1] * blockCounts[2]; }

    const FieldBlock& evaluatedBlock(int64_t index, int32_t bx, int32_t by, int32_t bz) const;
    const FieldBrick& brickAt(const FieldBlock& block, int32_t x, int32_t y, int32_t z) const;
    BrickSamples& brickSamples(const FieldBrick& brick) const;
    uint64_t sample(const FieldBrick& brick, int i, float radius, int32_t hintFace) const;
    void fillBrick(const FieldBrick& brick) const;

    std::optional<CellLocation> locate(const Vec3f& point) const;
    bool bounds(const Vec3f& point, float radius, float& heightBound, float& distanceBound) const;
    const FaceAdjacency& adjacencyTable() const;
    uint64_t approximateBytes() const;

    // Push-out query: 0 clear, 1 pushed (displacement written), 2 undecided.
    int32_t collide(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                    CollisionInfo* info) const;
    // As collide, for one of a walk's asks of this field (the walk is for this
    // field alone): the same answer, probe and displacement.
    int32_t collideAlong(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                         CollisionInfo& info, FieldWalk& walk) const;
    // Interpolated height and unit normal where the samples are consistent.
    bool signedDistance(const Vec3f& point, float& height, Vec3f& normal) const;

    // The field packed for the look engine's kernels; null without a grid,
    // for reach above band, or when it would not fit 32-bit offsets.
    std::shared_ptr<const std::vector<uint32_t>> kernelData(float offset, float reach) const;
    // What kernelData(offset, reach) takes while it packs: the array, the
    // samples of the bricks it lists not yet filled and its lists of blocks
    // and bricks; 0 where that data is already kept or there is none. The
    // blocks and bricks it reads are evaluated (and kept) on the way.
    // `arrayBytes`, when given, receives the array's own size, kept or not.
    uint64_t kernelDataBytes(float offset, float reach, uint64_t* arrayBytes = nullptr) const;

    // The brick through this thread's small brick cache.
    const FieldBrick& cachedBrick(const FieldBlock& block, int32_t x, int32_t y, int32_t z) const;

    const std::shared_ptr<const ScalpMesh> mesh;
    const uint64_t serial;
    const float cellSize;
    const float band;
    const float brickSize;
    const float blockSize;
    const float nearWidth;
    const float heightStep;
    float inverseCellSize = 0.0f;
    Vec3f firstCellCentre;
    std::array<int32_t, 3> blockOrigin{{0, 0, 0}};
    std::array<float, 3> cellLow{{0, 0, 0}};
    std::array<float, 3> cellHigh{{0, 0, 0}};
    std::array<int32_t, 3> blockCounts{{0, 0, 0}};
    std::unique_ptr<FieldBlock[]> blocks;

    mutable std::atomic<uint64_t> farBricks{0};
    mutable std::atomic<uint64_t> nearBricks{0};
    mutable std::atomic<uint64_t> sampleArrays{0};

private:
    template <bool Walks>
    int32_t collideAt(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                      CollisionInfo* info, FieldWalk* walk) const;
    bool cellTest(const FieldBrick& brick, int i0, const Vec3f& fraction, float maxDepth, float reach, float target,
                  float& height, Vec3f& normal, bool& clear, CollisionInfo* info) const;
    int32_t collideInCell(const Vec3f& point, const CellLocation& cell, const FieldBrick& brick, float offset,
                          float maxDepth, float reach, Vec3f& displacement, CollisionInfo* info) const;
    void neighbourFaces(const CellLocation& cell, const FieldBrick& brick, int32_t faces[8]) const;
    int32_t collideNearFaces(const Vec3f& point, const int32_t* faces, int count, float offset, float maxDepth,
                             float reach, Vec3f& displacement, CollisionInfo& info) const;

    mutable std::once_flag adjacencyOnce;
    mutable std::unique_ptr<FaceAdjacency> adjacency;
    mutable std::mutex kernelMutex;
    mutable std::shared_ptr<const std::vector<uint32_t>> keptKernelData;
    mutable float kernelOffset = 0.0f;
    mutable float kernelReach = 0.0f;
};

// The number of fields constructed so far in the process.
uint64_t distanceFieldsMade();

namespace detail {
// Test hook: called by the thread that has just claimed a block, brick table
// or sample, before it computes it; it may throw to simulate a failure.
enum class FieldClaim { Block, BrickTable, Sample };
using FieldClaimHook = void (*)(FieldClaim);
void setFieldClaimHook(FieldClaimHook hook);
}  // namespace detail

}  // namespace quorvane
