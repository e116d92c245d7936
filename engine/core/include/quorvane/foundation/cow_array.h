#pragma once

// Copy-on-write arrays of the strand set and the process-wide pools that keep
// recently released large arrays for reuse at exactly the same length.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <utility>
#include <vector>

#include <quorvane/foundation/parallel.h>

namespace quorvane {

// Copies bytes from src to dst; above 1 MiB in independent 1 MiB blocks on
// the parallel loop.
void parallelCopy(void* dst, const void* src, std::size_t bytes);

namespace detail {

// Arrays of at least this much element data are worth keeping for reuse.
inline constexpr std::size_t kPoolThresholdBytes = 4194304;

// One pool per element type, made on first use and never destroyed. It holds
// the two most recently released qualifying arrays, oldest first.
template <typename T>
class ArrayPool {
public:
    static ArrayPool& instance();
    // A second pool of the same kind for the large per-strand arrays of a
    // node's own work, not a strand set's (a Scatter's placement, an
    // Interpolate's root positions and normals), made anew at every full
    // evaluation: kept apart, they never push a strand array out of its pool.
    static ArrayPool& workArrays();

    // An array of exactly n elements (old contents kept), or null.
    std::unique_ptr<std::vector<T>> take(std::size_t n);

    // Capacity bytes of the arrays held now.
    std::size_t bytesHeld() const;

    // Frees every held array (outside the lock).
    void release();

    // As release, for a caller that may be inside the pool's own lock (the
    // new handler, run by an allocation that failed as an array came back):
    // a pool whose lock is taken is passed over. Allocates nothing. The
    // capacity bytes of the arrays it freed.
    std::size_t releaseUnlessBusy() noexcept;

    // Takes back an array whose last holder let go; small arrays are freed.
    void give(std::vector<T>* array) noexcept;

private:
    ArrayPool();
    // A process pool, made once and never destroyed.
    static ArrayPool* made();

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<T>>> entries_;
};

// Deleter through which a shared array goes back to a pool of its type.
template <typename T, ArrayPool<T>& (*Pool)()>
struct ToPool {
    void operator()(std::vector<T>* array) const noexcept {
        // Small arrays never reach the pool, so freeing them takes no lock.
        if (array && array->size() * sizeof(T) < kPoolThresholdBytes) {
            delete array;
            return;
        }
        Pool().give(array);
    }
};

// Deleter of every shared strand array.
template <typename T>
using ToArrayPool = ToPool<T, &ArrayPool<T>::instance>;

// Deleter of the shared arrays from ArrayPool::workArrays.
template <typename T>
using ToWorkArrays = ToPool<T, &ArrayPool<T>::workArrays>;

}  // namespace detail

// A shared, copy-on-write vector. Copies share the vector; the first write
// access through a holder that is not known to be alone copies it. The owner
// (a strand set) passes its own mutex to every write access so that all its
// arrays detach under one lock.
template <typename T>
class CowArray {
public:
    using Vector = std::vector<T>;

    CowArray() : data_(makeEmpty()), ownedAlone_(true) {}

    // Both holders lose the right to write in place; the source may be const.
    CowArray(const CowArray& other) : data_(other.data_), ownedAlone_(false) {
        other.ownedAlone_.store(false, std::memory_order_relaxed);
    }

    CowArray& operator=(const CowArray& other) {
        if (this == &other) return *this;
        data_ = other.data_;
        ownedAlone_.store(false, std::memory_order_relaxed);
        other.ownedAlone_.store(false, std::memory_order_relaxed);
        return *this;
    }

    // The source is left the shared empty array, so that a move allocates
    // nothing: it runs while a shortage unwinds, where nothing may throw.
    CowArray(CowArray&& other) noexcept : data_(sharedEmpty()), ownedAlone_(false) {
        data_.swap(other.data_);
        ownedAlone_.store(other.ownedAlone_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.ownedAlone_.store(false, std::memory_order_relaxed);
    }

    CowArray& operator=(CowArray&& other) noexcept {
        if (this == &other) return *this;
        data_ = std::move(other.data_);
        other.data_ = sharedEmpty();
        ownedAlone_.store(other.ownedAlone_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.ownedAlone_.store(false, std::memory_order_relaxed);
        return *this;
    }

    // Read access; never copies, never locks.
    const Vector& get() const { return *data_; }

    // A share of the vector as it is now, for a reader that must keep it
    // alive after this holder replaces it.
    std::shared_ptr<const Vector> shared() const { return data_; }

    // Write access: copies the vector first when another holder may see it.
    // Threads of one loop may call it at once; they get the same vector.
    Vector& mutableVector(std::mutex& ownerMutex) {
        if (ownedAlone_.load(std::memory_order_acquire)) return *data_;
        std::lock_guard<std::mutex> lock(ownerMutex);
        if (ownedAlone_.load(std::memory_order_acquire)) return *data_;
        if (data_.use_count() != 1) {
            const std::size_t n = data_->size();
            std::unique_ptr<Vector> fresh = detail::ArrayPool<T>::instance().take(n);
            if (fresh) {
                if (n != 0) std::memcpy(static_cast<void*>(fresh->data()), data_->data(), n * sizeof(T));
            } else {
                fresh.reset(new Vector(*data_));
            }
            data_ = share(std::move(fresh));
        }
        ownedAlone_.store(true, std::memory_order_release);
        return *data_;
    }

    // Write access for a caller that overwrites every element: a shared
    // vector is replaced by one of the same size (from the pool, contents
    // unspecified, or zeros) instead of being copied.
    Vector& vectorForOverwrite(std::mutex& ownerMutex) {
        if (ownedAlone_.load(std::memory_order_acquire)) return *data_;
        std::lock_guard<std::mutex> lock(ownerMutex);
        if (ownedAlone_.load(std::memory_order_acquire)) return *data_;
        if (data_.use_count() != 1) data_ = share(takeOrMake(data_->size()));
        ownedAlone_.store(true, std::memory_order_release);
        return *data_;
    }

    // Replaces a vector that another holder shares by an own copy, so that
    // growing it in place later cannot move memory under that holder.
    void detachFromOthers() {
        if (data_.use_count() != 1) copyFrom(*this);
    }

    Vector& resetUnique() {
        data_ = makeEmpty();
        ownedAlone_.store(true, std::memory_order_release);
        return *data_;
    }

    // n elements: a pooled array with its old contents, or value-initialised.
    Vector& resetSized(std::size_t n, bool* fromPool = nullptr) {
        std::unique_ptr<Vector> array = detail::ArrayPool<T>::instance().take(n);
        const bool pooled = array != nullptr;
        if (!array) array.reset(new Vector(n));
        data_ = share(std::move(array));
        ownedAlone_.store(true, std::memory_order_release);
        if (fromPool) *fromPool = pooled;
        return *data_;
    }

    // n copies of value; skipFill leaves the contents unspecified for callers
    // that overwrite every element. A new array already holding the
    // value-initialised element is not filled again.
    Vector& resetFilled(std::size_t n, const T& value, bool skipFill) {
        bool pooled = false;
        Vector& v = resetSized(n, &pooled);
        if (skipFill) return v;
        if (!pooled && isValueInitialised(value)) return v;
        fillBlocks(v.data(), n, value);
        return v;
    }

    // Grows the array by tail. A large shared array is built once from both
    // parts instead of being copied and then grown.
    Vector& append(const Vector& tail, std::mutex& ownerMutex) {
        const std::size_t current = data_->size();
        const std::size_t total = current + tail.size();
        if (tail.empty() || ownedAlone_.load(std::memory_order_acquire) || data_.use_count() == 1 ||
            total * sizeof(T) < kLargeAppendBytes) {
            Vector& v = mutableVector(ownerMutex);
            v.insert(v.end(), tail.begin(), tail.end());
            return v;
        }
        std::unique_ptr<Vector> array = takeOrMake(total);
        parallelCopy(array->data(), data_->data(), current * sizeof(T));
        parallelCopy(array->data() + current, tail.data(), tail.size() * sizeof(T));
        data_ = share(std::move(array));
        ownedAlone_.store(true, std::memory_order_release);
        return *data_;
    }

    // An own copy of the source's elements; the caller owns this holder alone.
    Vector& copyFrom(const CowArray& source) {
        const Vector& from = *source.data_;
        const std::size_t n = from.size();
        std::unique_ptr<Vector> array = takeOrMake(n);
        if (n != 0) parallelCopy(array->data(), from.data(), n * sizeof(T));
        data_ = share(std::move(array));
        ownedAlone_.store(true, std::memory_order_release);
        return *data_;
    }

    // Moves the source's buffer when nobody else holds it (the source is left
    // empty), else copies it.
    Vector& takeFrom(CowArray& source) {
        if (&source == this) {
            if (data_.use_count() == 1) {
                ownedAlone_.store(true, std::memory_order_release);
                return *data_;
            }
            return copyFrom(source);
        }
        if (source.data_.use_count() == 1) {
            std::shared_ptr<Vector> empty = makeEmpty();
            data_ = std::move(source.data_);
            source.data_ = std::move(empty);
            source.ownedAlone_.store(true, std::memory_order_release);
            ownedAlone_.store(true, std::memory_order_release);
            return *data_;
        }
        return copyFrom(source);
    }

    // Makes the shared empty array below as the library loads (strand_set.cpp
    // calls it for every element type), so that its static's guard is never
    // taken after: a child forked while another thread made it would wait on
    // that guard for ever, and its making may not allocate, so it cannot go
    // without one.
    static void makeSharedEmptyAtLoad() noexcept { (void)sharedEmpty(); }

private:
    static constexpr std::size_t kLargeAppendBytes = 1048576;
    static constexpr std::size_t kFillBlock = 65536;

    static std::shared_ptr<Vector> share(std::unique_ptr<Vector> array) {
        // If the control block cannot be made, the deleter takes the array back.
        return std::shared_ptr<Vector>(array.release(), detail::ToArrayPool<T>());
    }
    static std::shared_ptr<Vector> makeEmpty() { return share(std::unique_ptr<Vector>(new Vector())); }
    // One empty vector for every moved-from holder, held by no count (the
    // aliasing form makes no control block, and an empty vector no storage):
    // its use count is never 1, so the first write through such a holder
    // makes an own array and never writes here.
    // Never destroyed: a holder moved from may outlive the statics.
    static std::shared_ptr<Vector> sharedEmpty() noexcept {
        alignas(Vector) static unsigned char storage[sizeof(Vector)];
        static Vector* const empty = new (storage) Vector();
        return std::shared_ptr<Vector>(std::shared_ptr<Vector>(), empty);
    }

    static std::unique_ptr<Vector> takeOrMake(std::size_t n) {
        std::unique_ptr<Vector> array = detail::ArrayPool<T>::instance().take(n);
        if (!array) array.reset(new Vector(n));
        return array;
    }

    static bool isValueInitialised(const T& value) {
        const T zero{};
        return std::memcmp(&value, &zero, sizeof(T)) == 0;
    }

    static void fillBlocks(T* out, std::size_t n, const T& value) {
        const std::size_t blocks = (n + kFillBlock - 1) / kFillBlock;
        parallelRange(
            0, blocks,
            [out, n, &value](std::size_t b) {
                const std::size_t end = (b + 1) * kFillBlock < n ? (b + 1) * kFillBlock : n;
                for (std::size_t i = b * kFillBlock; i < end; ++i) out[i] = value;
            },
            1);
    }

    std::shared_ptr<Vector> data_;          // never null
    mutable std::atomic<bool> ownedAlone_;  // a promise that no other holder was given data_
};

}  // namespace quorvane
