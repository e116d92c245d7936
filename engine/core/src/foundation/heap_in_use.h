#pragma once

// What the process holds of the heap, for tests and benchmarks that measure
// what a structure keeps, and for the memory check, which counts what the
// allocator holds free. QV_PLAIN_MALLOC is 1 where the plain allocator's
// own counts can be read (glibc, no sanitizer's allocator in its place).

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_PLAIN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_PLAIN_MALLOC 0
#endif
#endif
#if !defined(QV_PLAIN_MALLOC) && defined(__GLIBC__)
#define QV_PLAIN_MALLOC 1
#endif
#if !defined(QV_PLAIN_MALLOC)
#define QV_PLAIN_MALLOC 0
#endif

namespace quorvane::testing {

// The heap in use now; 0 where the allocator says nothing.
inline uint64_t heapInUse() {
#if QV_PLAIN_MALLOC
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}

}  // namespace quorvane::testing
