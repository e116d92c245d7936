#include <quorvane/foundation/cow_array.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <atomic>
#include <cstddef>

namespace quorvane {

namespace {
constexpr std::size_t kCopyBlockBytes = 1048576;
}  // namespace

void parallelCopy(void* dst, const void* src, std::size_t bytes) {
    if (bytes <= kCopyBlockBytes) {
        if (bytes != 0) std::memcpy(dst, src, bytes);
        return;
    }
    char* out = static_cast<char*>(dst);
    const char* in = static_cast<const char*>(src);
    const std::size_t blocks = (bytes + kCopyBlockBytes - 1) / kCopyBlockBytes;
    parallelRange(
        0, blocks,
        [out, in, bytes](std::size_t b) {
            const std::size_t begin = b * kCopyBlockBytes;
            const std::size_t size = bytes - begin < kCopyBlockBytes ? bytes - begin : kCopyBlockBytes;
            std::memcpy(out + begin, in + begin, size);
        },
        1);
}

namespace detail {

template <typename T>
ArrayPool<T>::ArrayPool() {
    // Room for the one extra entry a return holds briefly, so giving an array
    // back never allocates.
    entries_.reserve(3);
}

template <typename T>
ArrayPool<T>* ArrayPool<T>::made() {
    auto* pool = new ArrayPool();
    // A forked child keeps what the pool holds; its lock is a leaf.
    keepAcrossFork(pool->mutex_);
    return pool;
}

// Each pool once made, for a release that must not make one: the new
// handler's, which an allocation of the making itself may run.
template <typename T>
std::atomic<ArrayPool<T>*> madeStrandPool{nullptr};
template <typename T>
std::atomic<ArrayPool<T>*> madeWorkPool{nullptr};

// The pool in `slot`, made where none is yet, without a static's guard (a
// child forked while another thread made one would wait on it for ever):
// a pool made by a thread whose pool was not published stays, unused, kept
// across forks.
template <typename T>
ArrayPool<T>& publishedPool(std::atomic<ArrayPool<T>*>& slot, ArrayPool<T>* (*make)()) {
    if (ArrayPool<T>* const pool = slot.load(std::memory_order_acquire)) return *pool;
    ArrayPool<T>* const made = make();
    ArrayPool<T>* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return *made;
    return *expected;
}

template <typename T>
ArrayPool<T>& ArrayPool<T>::instance() {
    // Never destroyed: arrays may come back while the process exits.
    return publishedPool<T>(madeStrandPool<T>, &ArrayPool::made);
}

template <typename T>
ArrayPool<T>& ArrayPool<T>::workArrays() {
    return publishedPool<T>(madeWorkPool<T>, &ArrayPool::made);
}

template <typename T>
std::unique_ptr<std::vector<T>> ArrayPool<T>::take(std::size_t n) {
    if (n * sizeof(T) < kPoolThresholdBytes) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->size() == n) {
            std::unique_ptr<std::vector<T>> array = std::move(*it);
            entries_.erase(it);
            return array;
        }
    }
    return nullptr;
}

template <typename T>
std::size_t ArrayPool<T>::bytesHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t bytes = 0;
    for (const auto& array : entries_) bytes += array->capacity() * sizeof(T);
    return bytes;
}

template <typename T>
void ArrayPool<T>::release() {
    std::vector<std::unique_ptr<std::vector<T>>> dropped;
    dropped.reserve(3);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
    }
    // dropped frees the arrays here, outside the lock.
}

template <typename T>
std::size_t ArrayPool<T>::releaseUnlessBusy() noexcept {
    // A return holds at most three for a moment, and never outside the lock.
    std::unique_ptr<std::vector<T>> dropped[3];
    std::size_t bytes = 0;
    if (!mutex_.try_lock()) return 0;
    std::size_t kept = 0;
    for (auto& array : entries_) {
        if (kept == 3) break;
        bytes += array->capacity() * sizeof(T);
        dropped[kept++] = std::move(array);
    }
    // The list keeps its capacity: emptying it allocates nothing.
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(kept));
    mutex_.unlock();
    return bytes;
}

template <typename T>
void ArrayPool<T>::give(std::vector<T>* array) noexcept {
    std::unique_ptr<std::vector<T>> owned(array);
    if (!owned || owned->size() * sizeof(T) < kPoolThresholdBytes) return;
    std::unique_ptr<std::vector<T>> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Capacity for three is kept, so this push never allocates.
        entries_.push_back(std::move(owned));
        if (entries_.size() >= 3) {
            evicted = std::move(entries_.front());
            entries_.erase(entries_.begin());
        }
    }
}

template class ArrayPool<float>;
template class ArrayPool<Vec3f>;
template class ArrayPool<StrandRoot>;
template class ArrayPool<uint64_t>;

namespace {

template <typename T>
std::size_t releaseIfMade(const std::atomic<ArrayPool<T>*>& made) noexcept {
    ArrayPool<T>* const pool = made.load(std::memory_order_acquire);
    return pool ? pool->releaseUnlessBusy() : 0;
}

}  // namespace

std::size_t releaseMadePools() noexcept {
    return releaseIfMade(madeStrandPool<Vec3f>) + releaseIfMade(madeStrandPool<float>) +
           releaseIfMade(madeStrandPool<uint64_t>) + releaseIfMade(madeStrandPool<StrandRoot>) +
           releaseIfMade(madeWorkPool<Vec3f>) + releaseIfMade(madeWorkPool<uint64_t>) +
           releaseIfMade(madeWorkPool<StrandRoot>);
}

}  // namespace detail
}  // namespace quorvane
