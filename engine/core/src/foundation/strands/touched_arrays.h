#pragma once

// Large strand arrays made without one thread taking every page fault: from
// the pool when it holds one of the length, else new with its pages first
// touched on every core, then value-initialised.

#include <quorvane/foundation/cow_array.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvane::detail {

inline constexpr std::size_t kTouchFirstBytes = kPoolThresholdBytes;
inline constexpr std::size_t kTouchBlockBytes = std::size_t(1) << 20;

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Asks for the whole 2 MiB pages inside a new array of `total` bytes to be
// backed by huge pages: a million strands' arrays otherwise take one fault
// and one TLB entry per 4 KiB, and strands placed in random order touch them
// all at random. A hint only; where the system has none, nothing happens.
inline void adviseHugePages(void* data, std::size_t total) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (total < 2 * kHugePageBytes) return;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t lo = (at + kHugePageBytes - 1) & ~(std::uintptr_t(kHugePageBytes) - 1);
    const std::uintptr_t hi = (at + total) & ~(std::uintptr_t(kHugePageBytes) - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)data;
    (void)total;
#endif
}

// Writes zeros over `bytes` of new memory in blocks on every core, so that
// its page faults are taken in parallel.
inline void touchPages(void* data, std::size_t total) {
    unsigned char* bytes = static_cast<unsigned char*>(data);
    adviseHugePages(data, total);
    quorvane::parallelRange(
        0, (total + kTouchBlockBytes - 1) / kTouchBlockBytes,
        [bytes, total](std::size_t b) {
            const std::size_t at = b * kTouchBlockBytes;
            std::memset(bytes + at, 0, std::min(kTouchBlockBytes, total - at));
        },
        1);
}

// As CowArray::resetSized: n elements, a pooled array's old contents or
// value-initialised ones; *pooled says which.
template <typename T>
std::vector<T>& resetSizedTouched(CowArray<T>& array, std::size_t n, bool* pooled) {
    if (n * sizeof(T) < kTouchFirstBytes) return array.resetSized(n, pooled);
    CowArray<T> fresh;
    std::vector<T>& v = fresh.resetUnique();
    if (std::unique_ptr<std::vector<T>> kept = ArrayPool<T>::instance().take(n)) {
        v.swap(*kept);
        *pooled = true;
    } else {
        v.reserve(n);
        touchPages(v.data(), n * sizeof(T));
        v.resize(n);
        *pooled = false;
    }
    return array.takeFrom(fresh);
}

// A vector of n value-initialised elements. A large one has its pages first
// touched on every core: one thread faulting in a new array pays about half a
// millisecond a megabyte.
template <typename T>
std::vector<T> touchedVector(std::size_t n) {
    std::vector<T> v;
    if (n * sizeof(T) >= kTouchFirstBytes) {
        v.reserve(n);
        touchPages(v.data(), n * sizeof(T));
    }
    v.resize(n);
    return v;
}

// n elements for a node's own work, every one of which the caller writes: a
// work-array pool's array with its old contents, else a touched new one.
template <typename T>
std::vector<T> workVector(std::size_t n) {
    std::vector<T> v;
    if (std::unique_ptr<std::vector<T>> pooled = ArrayPool<T>::workArrays().take(n))
        v.swap(*pooled);
    else
        v = touchedVector<T>(n);
    return v;
}

// Hands a work vector back to the work-array pool (small ones are freed).
template <typename T>
void giveWorkVector(std::vector<T>& v) {
    if (v.size() * sizeof(T) < kPoolThresholdBytes) return;
    ArrayPool<T>::workArrays().give(new std::vector<T>(std::move(v)));
}

}  // namespace quorvane::detail
