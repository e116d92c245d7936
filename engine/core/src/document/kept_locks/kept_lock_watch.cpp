// Stands in for the C library's mutex lock and unlock in this one program,
// so that the test sees every taking of a kept lock (one the fork guard
// takes before a fork) and notes one taken while the same thread holds
// another. It allocates nothing and takes no lock of its own.

#include "kept_lock_watch.h"

#include <quorvane/foundation/fork_guard.h>

#include <atomic>
#include <cstddef>

#include <pthread.h>

// The C library's own entries, under the names it keeps beside the public
// ones (bound by version: they are not the default one to link).
#if defined(__x86_64__)
#define QV_LIBC_BASE_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define QV_LIBC_BASE_VERSION "GLIBC_2.17"
#else
#error "the kept locks' watch knows the C library's base version on x86-64 and AArch64 only"
#endif
extern "C" int qvLibcMutexLock(pthread_mutex_t* mutex);
extern "C" int qvLibcMutexUnlock(pthread_mutex_t* mutex);
__asm__(".symver qvLibcMutexLock, __pthread_mutex_lock@" QV_LIBC_BASE_VERSION);
__asm__(".symver qvLibcMutexUnlock, __pthread_mutex_unlock@" QV_LIBC_BASE_VERSION);

namespace quorvane::testing {
namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> takings{0};
std::atomic<std::size_t> nested{0};
std::atomic<const void*> firstHeld{nullptr};
std::atomic<const void*> firstTaken{nullptr};

// The kept locks this thread holds, as far as the watch saw them taken.
constexpr std::size_t kHeldLimit = 16;
thread_local const void* held[kHeldLimit];
thread_local std::size_t heldCount = 0;

void noteTaken(const void* mutex) {
    takings.fetch_add(1, std::memory_order_relaxed);
    if (heldCount > 0 && nested.fetch_add(1) == 0) {
        firstHeld = held[heldCount - 1];
        firstTaken = mutex;
    }
    if (heldCount < kHeldLimit) held[heldCount] = mutex;
    ++heldCount;
}

void noteLetGo(const void* mutex) {
    for (std::size_t i = heldCount < kHeldLimit ? heldCount : kHeldLimit; i-- > 0;)
        if (held[i] == mutex) {
            for (std::size_t j = i + 1; j < heldCount && j < kHeldLimit; ++j) held[j - 1] = held[j];
            --heldCount;
            return;
        }
}

}  // namespace

void watchKeptLocks(bool on) {
    takings = 0;
    nested = 0;
    firstHeld = nullptr;
    firstTaken = nullptr;
    heldCount = 0;
    watching = on;
}

KeptLockNesting keptLockNesting() { return KeptLockNesting{takings.load(), nested.load(), firstHeld.load(), firstTaken.load()}; }

}  // namespace quorvane::testing

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using namespace quorvane::testing;
    const int result = qvLibcMutexLock(mutex);
    if (result == 0 && watching.load(std::memory_order_relaxed) && quorvane::detail::isKeptAcrossFork(mutex))
        noteTaken(mutex);
    return result;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    using namespace quorvane::testing;
    if (watching.load(std::memory_order_relaxed) && quorvane::detail::isKeptAcrossFork(mutex)) noteLetGo(mutex);
    return qvLibcMutexUnlock(mutex);
}
