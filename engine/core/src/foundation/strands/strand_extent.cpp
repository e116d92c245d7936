/*
 * Computes the bounding box, the longest strand and a finiteness flag for a strand set, and caches
 * them together with the partial results of fixed blocks of strands. Blocks are computed in
 * parallel and merged serially. After an edit, the blocks of an earlier set can be reused and just
 * the listed strands' blocks recomputed. The cached pointers are guarded by cacheMutex_, and the
 * atomic flag lets a caller without a cache skip the lock. Code that changes points must
 * invalidate the cache, or the old extent is returned.
 */
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>

#include <quorvane/foundation/parallel.h>

namespace quorvane {

namespace {

// The index of a strand divided by this gives its block, so reuse works only between sets cut at
// the same size.
constexpr std::size_t kBlockStrands = 2048;

using Extent = StrandSet::Extent;

// Serves single points, with lo equal to hi, as well as whole boxes. An empty box has its min
// above its max, so merging one changes nothing.
inline void growBox(Extent& e, const Vec3f& lo, const Vec3f& hi) {
    // Comparisons written so that a NaN coordinate never enters the box.
    if (e.min.x > lo.x) e.min.x = lo.x;
    if (e.min.y > lo.y) e.min.y = lo.y;
    if (e.min.z > lo.z) e.min.z = lo.z;
    if (hi.x > e.max.x) e.max.x = hi.x;
    if (hi.y > e.max.y) e.max.y = hi.y;
    if (hi.z > e.max.z) e.max.z = hi.z;
}

// Reads offsets[last] too, so offsets needs one entry beyond the final strand.
Extent blockExtent(const uint64_t* offsets, const Vec3f* positions, std::size_t first, std::size_t last) {
    Extent e;
    // Stays 0 while every coordinate is finite: x - x is NaN for inf and NaN.
    float s = 0.0f;
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t begin = static_cast<std::size_t>(offsets[i]);
        const std::size_t end = static_cast<std::size_t>(offsets[i + 1]);
        float length = 0.0f;
        for (std::size_t p = begin; p < end; ++p) {
            const Vec3f& q = positions[p];
            growBox(e, q, q);
            // Once NaN, the sum stays NaN, so one check after the loop covers the whole block
            // without a branch per point. A build that assumes finite maths could fold x - x to 0
            // and lose this.
            s = s + (((q.x - q.x) + (q.y - q.y)) + (q.z - q.z));
            // The first point of a strand has no segment before it; without this test, strands
            // would be joined to their neighbours.
            if (p > begin) {
                const Vec3f& prev = positions[p - 1];
                const float dx = q.x - prev.x;
                const float dy = q.y - prev.y;
                const float dz = q.z - prev.z;
                length += std::sqrt((dx * dx + dy * dy) + dz * dz);
            }
        }
        // A NaN length fails the comparison and leaves the maximum alone.
        if (length > e.maxLength) e.maxLength = length;
    }
    if (last > first) e.finite = s == 0.0f;
    return e;
}

Extent mergeBlocks(const std::vector<Extent>& blocks) {
    Extent merged;
    for (const Extent& b : blocks) {
        growBox(merged, b.min, b.max);
        if (b.maxLength > merged.maxLength) merged.maxLength = b.maxLength;
        merged.finite = merged.finite && b.finite;
    }
    return merged;
}

}  // namespace

std::shared_ptr<const Extent> StrandSet::cachedExtentIfAny() const {
    if (!cacheValid_.load(std::memory_order_acquire)) return nullptr;
    // The flag may have been cleared since the test above, so the pointer read under the lock can
    // still be null.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return cachedExtent_;
}

// Without a dirty list every block is computed. With one, the other entries of blocks must already
// hold valid results, since the merge reads them all.
Extent StrandSet::computeAndCacheExtent(std::shared_ptr<std::vector<Extent>> blocks,
                                        const std::vector<std::size_t>* dirty) const {
    const std::size_t n = strandCount();
    const uint64_t* offsets = offsets_.get().data();
    const Vec3f* positions = positions_.get().data();
    Extent* out = blocks->data();
    const std::size_t* dirtyBlocks = dirty ? dirty->data() : nullptr;
    const std::size_t count = dirty ? dirty->size() : blocks->size();
    parallelRange(
        0, count,
        [=](std::size_t j) {
            const std::size_t b = dirtyBlocks ? dirtyBlocks[j] : j;
            const std::size_t first = b * kBlockStrands;
            // The last block is cut at the strand count: of 5000 strands, block 2 covers 4096 to
            // 4999.
            const std::size_t last = first + kBlockStrands < n ? first + kBlockStrands : n;
            out[b] = blockExtent(offsets, positions, first, last);
        },
        1);
    const Extent merged = mergeBlocks(*blocks);
    {
        // The lock is taken after the long computation. Threads that start together may each
        // compute, and the last one to finish stores its result.
        std::lock_guard<std::mutex> lock(cacheMutex_);
        cachedExtent_ = std::make_shared<const Extent>(merged);
        cachedBlocks_ = std::move(blocks);
        cacheValid_.store(true, std::memory_order_release);
    }
    return merged;
}

Extent StrandSet::extent() const {
    if (const auto cached = cachedExtentIfAny()) return *cached;
    // Rounds up: 5000 strands give 7047 / 2048 = 3 blocks, and no strands give none, which merges
    // to the empty extent.
    const std::size_t blockCount = (strandCount() + kBlockStrands - 1) / kBlockStrands;
    return computeAndCacheExtent(std::make_shared<std::vector<Extent>>(blockCount), nullptr);
}

// The caller must list every strand whose points differ from previous. A change in a block without
// a listed strand goes unnoticed.
Extent StrandSet::extentReusing(const StrandSet& previous, const std::vector<uint32_t>& changedStrands) const {
    std::shared_ptr<const std::vector<Extent>> previousBlocks;
    if (previous.cacheValid_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(previous.cacheMutex_);
        previousBlocks = previous.cachedBlocks_;
    }
    const std::size_t n = strandCount();
    const std::size_t blockCount = (n + kBlockStrands - 1) / kBlockStrands;
    // Equal totals are required because blocks are matched by index alone.
    if (!previousBlocks || previousBlocks->size() != blockCount || previous.strandCount() != n ||
        previous.pointCount() != pointCount()) {
        return extent();
    }
    // A valid cache of this set wins, and the list is then not looked at.
    if (const auto cached = cachedExtentIfAny()) return *cached;

    std::vector<std::size_t> dirty;
    for (const uint32_t s : changedStrands) {
        // An index past the last strand names nothing to recompute.
        if (s >= n) continue;
        const std::size_t b = s / kBlockStrands;
        if (b >= blockCount) continue;
        dirty.push_back(b);
    }
    // Each block once, however the strands were listed: the loop writes every
    // listed block from its own task.
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    // Works on a copy of the vector, because previous and its copies may still hold the original.
    return computeAndCacheExtent(std::make_shared<std::vector<Extent>>(*previousBlocks), &dirty);
}

void StrandSet::invalidateCaches() {
    if (!cacheValid_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cachedExtent_.reset();
    cachedBlocks_.reset();
    cacheValid_.store(false, std::memory_order_release);
}

// Compares no geometry: the caller must know that both sets have the same points. The two mutexes
// are held one after the other, never together, so opposite copies cannot deadlock.
void StrandSet::copyCachesFrom(const StrandSet& other) {
    if (this == &other) return;
    std::shared_ptr<const Extent> extentCopy;
    std::shared_ptr<const std::vector<Extent>> blocksCopy;
    if (other.cacheValid_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(other.cacheMutex_);
        extentCopy = other.cachedExtent_;
        blocksCopy = other.cachedBlocks_;
    }
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cachedExtent_ = std::move(extentCopy);
    cachedBlocks_ = std::move(blocksCopy);
    cacheValid_.store(cachedExtent_ != nullptr, std::memory_order_release);
}

}  // namespace quorvane
