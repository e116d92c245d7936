/*
 * Flattens a distance field and its mesh into one array of 32-bit words that a kernel can read
 * without following pointers, and tells beforehand how much memory that takes. Both methods
 * evaluate every block, list the 64 bricks of each block that the bounds for an offset and reach
 * cannot clear, and keep samples only for the near bricks that still matter. The counting method
 * must follow the same keep tests and layout as the building one, or its figure drifts from what
 * is allocated. The last array built stays cached under a mutex, together with the offset and
 * reach it was built for.
 */
#include <quorvane/collision/distance_field.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace quorvane {

namespace {

// Floats and signed slots both go into the word array as raw bits, so a slot of -1 is stored as
// 0xffffffff.
uint32_t bitsOf(float f) { return floatBits(f); }
uint32_t bitsOf(int32_t i) { return static_cast<uint32_t>(i); }

// The j-th brick of the kept blocks' list (64 bricks a block, 4 x 4 x 4):
// its block and its brick coordinates in the field.
struct ListedBrick {
    size_t block;
    int32_t x, y, z;
};

// Inverts i = bx + nx * (by + ny * bz), then takes two bits of j per axis, x lowest. With nx = 3,
// ny = 2, keptBlocks[1] = 10 and j = 91, the block is (1, 1, 1), k is 27 and the brick within it
// (3, 2, 1), so the result is (7, 6, 5).
ListedBrick listedBrick(const std::vector<size_t>& keptBlocks, int32_t nx, int32_t ny, size_t j) {
    const size_t i = keptBlocks[j / 64];
    const int32_t bx = static_cast<int32_t>(i % size_t(nx));
    const int32_t by = static_cast<int32_t>((i / size_t(nx)) % size_t(ny));
    const int32_t bz = static_cast<int32_t>(i / (size_t(nx) * size_t(ny)));
    const int32_t k = static_cast<int32_t>(j & 63);
    return {i, 4 * bx + (k & 3), 4 * by + ((k >> 2) & 3), 4 * bz + ((k >> 4) & 3)};
}

}  // namespace

// Returns the bytes a kernelData call with these arguments would newly ask for: the array, the
// samples not yet filled and the working lists. It is 0 when no array would be built or the kept
// one already fits; in the latter case arrayBytes still receives that array's size. Counting is
// not free of side effects, as it evaluates the blocks it looks at.
uint64_t MeshDistanceField::kernelDataBytes(float offset, float reach, uint64_t* arrayBytes) const {
    if (arrayBytes) *arrayBytes = 0;
    if (!hasGrid() || reach > band) return 0;
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        if (keptKernelData && offset == kernelOffset && reach == kernelReach) {
            if (arrayBytes) *arrayBytes = sizeProduct(keptKernelData->size(), sizeof(uint32_t));
            return 0;
        }
    }
    // The same blocks and bricks kernelData keeps, counted instead of listed.
    const int32_t nx = blockCounts[0], ny = blockCounts[1];
    const size_t blockTotal = static_cast<size_t>(blockCount());
    // One byte per block rather than a vector<bool>, whose packed bits could not be written from
    // several threads at once.
    std::vector<uint8_t> keep(blockTotal, 0);
    parallelRange(
        0, blockTotal,
        [&](size_t i) {
            const int32_t bx = static_cast<int32_t>(i % size_t(nx));
            const int32_t by = static_cast<int32_t>((i / size_t(nx)) % size_t(ny));
            const int32_t bz = static_cast<int32_t>(i / (size_t(nx) * size_t(ny)));
            const FieldBlock& block = evaluatedBlock(static_cast<int64_t>(i), bx, by, bz);
            // A block is dropped only if it is far and one bound clears it: reach falls short of
            // the distance bound, or offset is at most the height bound. Equality clears for the
            // height but not for the distance.
            keep[i] = !(block.far && (reach < block.distanceBound || offset <= block.heightBound));
        },
        64);
    std::vector<size_t> keptBlocks;
    for (size_t i = 0; i < blockTotal; ++i)
        if (keep[i]) keptBlocks.push_back(i);
    // Relaxed counting is enough, since only the sums matter and they are read after the parallel
    // loop.
    std::atomic<uint64_t> kept{0}, unfilled{0};
    parallelRange(
        0, 64 * keptBlocks.size(),
        [&](size_t j) {
            const ListedBrick at = listedBrick(keptBlocks, nx, ny, j);
            const FieldBrick& brick = brickAt(blocks[at.block], at.x, at.y, at.z);
            if (!brick.near || reach < brick.distanceBound || offset <= brick.heightBound) return;
            kept.fetch_add(1, std::memory_order_relaxed);
            if (!brick.samples.load(std::memory_order_acquire)) unfilled.fetch_add(1, std::memory_order_relaxed);
        },
        256);
    const uint64_t listed = 64 * uint64_t(keptBlocks.size());
    const uint64_t keptBricks = kept.load();
    const FaceAdjacency& adjacency = adjacencyTable();
    // Must equal the total in kernelData: 375 words a kept brick are 250 for samples and 125 for
    // faces, 6 a point are position and normal, 8 a triangle are its bounds.
    const uint64_t total = 20 + 4 * uint64_t(blockTotal) + 4 * listed + 375 * keptBricks +
                           6 * uint64_t(mesh->points.size()) + 8 * uint64_t(mesh->triangles.size()) +
                           adjacency.vertexFaceStart.size() + adjacency.vertexFaces.size();
    if (arrayBytes) *arrayBytes = sizeProduct(total, sizeof(uint32_t));
    uint64_t bytes = heapBlockBytes(sizeProduct(total, sizeof(uint32_t)));
    // Samples live in a heap block per brick, so the block size is multiplied rather than the
    // plain sum being rounded once.
    bytes = sizeSum(bytes, sizeProduct(unfilled.load(), heapBlockBytes(sizeof(BrickSamples))));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(blockTotal, sizeof(int32_t))));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(keptBlocks.size(), sizeof(size_t))));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(listed, sizeof(const FieldBrick*) + sizeof(int32_t))));
    return sizeSum(bytes, heapBlockBytes(sizeProduct(keptBricks, sizeof(const FieldBrick*))));
}

// Builds the array, or hands back the kept one when offset and reach are exactly equal. Null means
// no grid, a reach past the band (which queries leave undecided anyway), an array too large, or
// refused memory. The lock is not held while building, so two threads may build the same array and
// the later one is kept; callers holding a replaced array still own it through their pointer.
std::shared_ptr<const std::vector<uint32_t>> MeshDistanceField::kernelData(float offset, float reach) const {
    if (!hasGrid() || reach > band) return nullptr;
    {
        std::lock_guard<std::mutex> lock(kernelMutex);
        if (keptKernelData && offset == kernelOffset && reach == kernelReach) return keptKernelData;
    }
    const int32_t nx = blockCounts[0], ny = blockCounts[1], nz = blockCounts[2];
    const size_t blockTotal = static_cast<size_t>(blockCount());
    auto blockAt = [&](size_t i) -> const FieldBlock& {
        const int32_t bx = static_cast<int32_t>(i % size_t(nx));
        const int32_t by = static_cast<int32_t>((i / size_t(nx)) % size_t(ny));
        const int32_t bz = static_cast<int32_t>(i / (size_t(nx) * size_t(ny)));
        return evaluatedBlock(static_cast<int64_t>(i), bx, by, bz);
    };
    // Run only for its effect: the passes below read blocks[i] directly and need each block
    // evaluated first.
    parallelRange(
        0, blockTotal, [&](size_t i) { blockAt(i); }, 64);

    std::vector<int32_t> blockSlot(blockTotal, -1);
    std::vector<size_t> keptBlocks;
    for (size_t i = 0; i < blockTotal; ++i) {
        const FieldBlock& block = blocks[i];
        if (block.far && (reach < block.distanceBound || offset <= block.heightBound)) continue;
        // Index of the block's first brick record, so the third kept block gets 128; -1 marks a
        // dropped block. Brick records must stay in listedBrick's order for this to hold.
        blockSlot[i] = static_cast<int32_t>(64 * keptBlocks.size());
        keptBlocks.push_back(i);
    }

    const size_t listed = 64 * keptBlocks.size();
    std::vector<const FieldBrick*> bricks(listed, nullptr);
    // Bricks are looked up in parallel here, which leaves the numbering pass below serial, so
    // slots come out dense and in list order.
    parallelRange(
        0, listed,
        [&](size_t j) {
            const ListedBrick at = listedBrick(keptBlocks, nx, ny, j);
            bricks[j] = &brickAt(blocks[at.block], at.x, at.y, at.z);
        },
        256);

    std::vector<int32_t> brickSlot(listed, -1);
    std::vector<const FieldBrick*> keptBricks;
    for (size_t j = 0; j < listed; ++j) {
        const FieldBrick& brick = *bricks[j];
        if (!brick.near || reach < brick.distanceBound || offset <= brick.heightBound) continue;
        brickSlot[j] = static_cast<int32_t>(keptBricks.size());
        keptBricks.push_back(&brick);
    }
    const FaceAdjacency& adjacency = adjacencyTable();
    const uint64_t pointCount = mesh->points.size();
    const uint64_t triangleCount = mesh->triangles.size();
    const uint64_t kept = keptBricks.size();
    // Offsets count words, not bytes. With 8 blocks, one of them kept, and 10 kept bricks:
    // brickTable is 20 + 32 = 52, samplesAt 52 + 256 = 308, facesAt 308 + 2500 = 2808 and pointsAt
    // 2808 + 1250 = 4058.
    const uint64_t brickTable = 20 + 4 * uint64_t(blockTotal);
    const uint64_t samplesAt = brickTable + 4 * uint64_t(listed);
    const uint64_t facesAt = samplesAt + 250 * kept;
    const uint64_t pointsAt = facesAt + 125 * kept;
    const uint64_t normalsAt = pointsAt + 3 * pointCount;
    const uint64_t boundsAt = normalsAt + 3 * pointCount;
    const uint64_t startsAt = boundsAt + 8 * triangleCount;
    const uint64_t vertexFacesAt = startsAt + adjacency.vertexFaceStart.size();
    const uint64_t total = vertexFacesAt + adjacency.vertexFaces.size();
    // The header stores these offsets in 32-bit words, so a larger total could not be addressed.
    if (total >= (uint64_t(1) << 32)) return nullptr;
    // The array and the samples of the bricks it lists that are not yet
    // filled are asked for at once: a scalp folded through its box keeps
    // every brick, and the array is then far larger than the mesh. Refused,
    // the caller has no kernel data, as for a field too big for 32 bits.
    uint64_t unfilled = 0;
    for (const FieldBrick* brick : keptBricks)
        if (!brick->samples.load(std::memory_order_acquire)) ++unfilled;
    if (!memoryRefusal("", sizeSum(sizeProduct(total, sizeof(uint32_t)),
                                   sizeProduct(unfilled, heapBlockBytes(sizeof(BrickSamples)))))
             .empty())
        return nullptr;
    // Comes after the memory check, so a refusal fills nothing, and before the copy below, which
    // loads samples as they stand and computes none.
    parallelRange(
        0, keptBricks.size(), [&](size_t k) { fillBrick(*keptBricks[k]); }, 4);

    // Zeroed at the start, so points without a normal of their own read as a zero normal.
    auto data = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(total), 0u);
    uint32_t* w = data->data();
    // A reader finds each section through words 10 to 18; the order here is the format, and adding
    // a word means changing the 20 used in the offsets, the block records and kernelDataBytes.
    const uint32_t header[20] = {uint32_t(nx),
                                 uint32_t(ny),
                                 uint32_t(nz),
                                 bitsOf(blockOrigin[0]),
                                 bitsOf(blockOrigin[1]),
                                 bitsOf(blockOrigin[2]),
                                 bitsOf(cellSize),
                                 bitsOf(nearWidth),
                                 bitsOf(heightStep),
                                 bitsOf(band),
                                 20u,
                                 uint32_t(brickTable),
                                 uint32_t(samplesAt),
                                 uint32_t(facesAt),
                                 uint32_t(pointsAt),
                                 uint32_t(normalsAt),
                                 uint32_t(boundsAt),
                                 uint32_t(startsAt),
                                 uint32_t(vertexFacesAt),
                                 bitsOf(inverseCellSize)};
    std::memcpy(w, header, sizeof header);
    for (size_t i = 0; i < blockTotal; ++i) {
        const FieldBlock& block = blocks[i];
        uint32_t* e = w + 20 + 4 * i;
        e[0] = block.far ? 1u : 0u;
        e[1] = bitsOf(block.heightBound);
        e[2] = bitsOf(block.distanceBound);
        e[3] = bitsOf(blockSlot[i]);
    }
    parallelRange(
        0, listed,
        [&](size_t j) {
            const FieldBrick& brick = *bricks[j];
            uint32_t* e = w + brickTable + 4 * j;
            e[0] = bitsOf(brick.face);
            e[1] = bitsOf(brick.heightBound);
            e[2] = bitsOf(brick.distanceBound);
            // A slot of -1 covers both bricks their bounds clear and bricks that are not near but
            // within reach; the bounds written beside it tell the two apart.
            e[3] = bitsOf(brickSlot[j]);
            if (brickSlot[j] < 0) return;
            const size_t t = static_cast<size_t>(brickSlot[j]);
            const BrickSamples& samples = brickSamples(brick);
            for (int i = 0; i < 125; ++i) {
                // Each 64-bit sample is split low word first: sample 3 of slot 2 lands at
                // samplesAt + 506 and 507, its face at facesAt + 253. The face is loaded relaxed,
                // after the acquiring load of its sample, so the two loads should keep this order.
                const uint64_t s = samples.values[i].load(std::memory_order_acquire);
                w[samplesAt + 250 * t + 2 * i] = static_cast<uint32_t>(s);
                w[samplesAt + 250 * t + 2 * i + 1] = static_cast<uint32_t>(s >> 32);
                w[facesAt + 125 * t + i] = bitsOf(samples.faces[i].load(std::memory_order_relaxed));
            }
        },
        256);
    if (pointCount) {
        std::memcpy(w + pointsAt, mesh->points.data(), 12 * pointCount);
        // The smaller count keeps the copy inside pointNormals when the mesh has fewer normals
        // than points.
        std::memcpy(w + normalsAt, mesh->pointNormals.data(),
                    12 * std::min<uint64_t>(pointCount, mesh->pointNormals.size()));
    }
    // 32 bytes are the 8 words a triangle reserved above, which relies on faceBounds holding an
    // entry for each triangle.
    if (triangleCount) std::memcpy(w + boundsAt, adjacency.faceBounds.data(), 32 * triangleCount);
    std::memcpy(w + startsAt, adjacency.vertexFaceStart.data(), 4 * adjacency.vertexFaceStart.size());
    if (!adjacency.vertexFaces.empty())
        std::memcpy(w + vertexFacesAt, adjacency.vertexFaces.data(), 4 * adjacency.vertexFaces.size());

    std::shared_ptr<const std::vector<uint32_t>> result = std::move(data);
    // Array, offset and reach change under one lock, so a lookup cannot match the new key to the
    // old array.
    std::lock_guard<std::mutex> lock(kernelMutex);
    keptKernelData = result;
    kernelOffset = offset;
    kernelReach = reach;
    return result;
}

}  // namespace quorvane
