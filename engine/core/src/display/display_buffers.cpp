/*
 * Keeps large vertex and index buffers alive between rebuilds, so that a new geometry of the same
 * size can take one over instead of allocating. shareDisplayGeometry hands a geometry out with a
 * deleter that gives its buffers to a pool for their element type, and sizeDisplayBuffer looks
 * there first when it sizes an empty buffer. The pools are shared by the whole process, so take,
 * give and release each hold the pool's mutex.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/built_once.h>

#include <mutex>

namespace quorvane {

namespace {

// Buffers of at least this many bytes are worth keeping: fresh pages of a
// large buffer cost more to fault in than filling them.
constexpr std::size_t kPoolThresholdBytes = 4194304;
// A lit ribbon geometry holds five float streams of two sizes; the bytes
// kept are bounded too, the oldest buffers going first.
constexpr std::size_t kHeldPerType = 8;
// Float and uint32_t have separate pools, so together they may hold 4 GiB. The cast comes first
// because 2 << 30 does not fit a 32-bit int.
constexpr std::size_t kHeldBytesPerType = std::size_t(2) << 30;

template <typename T>
class BufferPool {
public:
    static BufferPool& instance() {
        static BuiltOnce<BufferPool> pool;  // outlives every geometry
        return pool.get([] { return BufferPool(); });
    }

    // Matches the exact element count, newest first, and leaves the old contents in place, so the
    // caller cannot count on zeros.
    bool take(DisplayBuffer<T>& out, std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = held_.size(); i-- > 0;) {
            if (held_[i].size() != n) continue;
            out.swap(held_[i]);
            bytes_ -= n * sizeof(T);
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        return false;
    }

    void give(DisplayBuffer<T>& buffer) {
        if (buffer.size() * sizeof(T) < kPoolThresholdBytes) return;
        const std::size_t bytes = buffer.size() * sizeof(T);
        // Without this check the loop below would empty the pool and then keep a buffer above the
        // limit.
        if (bytes > kHeldBytesPerType) return;
        std::vector<DisplayBuffer<T>> dropped;  // freed outside the lock
        std::lock_guard<std::mutex> lock(mutex_);
        // Makes room under both limits: with 1.5 GiB held, a second buffer of 1.5 GiB pushes the
        // first one out.
        while (!held_.empty() && (held_.size() == kHeldPerType || bytes_ + bytes > kHeldBytesPerType)) {
            bytes_ -= held_.front().size() * sizeof(T);
            dropped.emplace_back();
            dropped.back().swap(held_.front());
            held_.erase(held_.begin());
        }
        held_.emplace_back();
        held_.back().swap(buffer);
        bytes_ += bytes;
    }

    void release() {
        // Declared before the lock, so it is destroyed after the unlock and other threads do not
        // wait while the memory is freed.
        std::vector<DisplayBuffer<T>> freed;
        std::lock_guard<std::mutex> lock(mutex_);
        freed.swap(held_);
        bytes_ = 0;
    }

private:
    std::mutex mutex_;
    std::vector<DisplayBuffer<T>> held_;  // oldest first
    std::size_t bytes_ = 0;
};

}  // namespace

void sizeDisplayBuffer(DisplayBuffer<float>& buffer, std::size_t n) {
    if (buffer.empty() && n * sizeof(float) >= kPoolThresholdBytes && BufferPool<float>::instance().take(buffer, n))
        return;
    buffer.resize(n);
}

void sizeDisplayBuffer(DisplayBuffer<uint32_t>& buffer, std::size_t n) {
    if (buffer.empty() && n * sizeof(uint32_t) >= kPoolThresholdBytes &&
        BufferPool<uint32_t>::instance().take(buffer, n))
        return;
    buffer.resize(n);
}

void recycleDisplayBuffers(DisplayGeometry& g) {
    for (DisplayBuffer<float>* b : {&g.positions, &g.colors, &g.normals, &g.tangents, &g.bitangents, &g.uvs})
        BufferPool<float>::instance().give(*b);
    BufferPool<uint32_t>::instance().give(g.indices);
}

std::shared_ptr<const DisplayGeometry> shareDisplayGeometry(DisplayGeometry&& geometry) {
    return std::shared_ptr<const DisplayGeometry>(new DisplayGeometry(std::move(geometry)),
                                                  [](const DisplayGeometry* g) {
                                                      // The object was created non-const just above, which
                                                      // makes casting const away legal.
                                                      DisplayGeometry* owned = const_cast<DisplayGeometry*>(g);
                                                      recycleDisplayBuffers(*owned);
                                                      delete owned;
                                                  });
}

void releaseDisplayBuffers() {
    BufferPool<float>::instance().release();
    BufferPool<uint32_t>::instance().release();
}

}  // namespace quorvane
