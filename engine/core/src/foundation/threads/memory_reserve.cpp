#include <quorvane/foundation/memory_reserve.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

namespace quorvane {

// The pools' release (named_cache.h), where the program has them: a program
// of this file alone (the thread_local exit test) has no pools to let go.
std::size_t releaseIdleArrays() noexcept __attribute__((weak));

namespace {

// Room for the destructors and the error answers of one failed call.
constexpr std::size_t kReserveBytes = std::size_t(16) << 20;

std::atomic<void*> reserve{nullptr};
std::new_handler previousHandler = nullptr;

void giveUpReserve() {
    // What the process keeps idle goes before anything fails: the arrays
    // the pools hold for reuse are made again on demand.
    if (releaseIdleArrays && releaseIdleArrays() != 0) return;
    // The first failure frees the reserve and lets the allocation try again:
    // what ran out may be a destructor's or an error answer's, which must
    // not throw. Only with the reserve gone does an allocation fail.
    if (void* block = reserve.exchange(nullptr)) {
        std::free(block);
        return;
    }
    // A handler the host installed before keeps its say.
    if (previousHandler) {
        previousHandler();
        return;
    }
    throw std::bad_alloc();
}

}  // namespace

void giveUpMemoryReserve() noexcept {
    if (void* block = reserve.exchange(nullptr)) std::free(block);
}

void holdMemoryReserve() noexcept {
    static std::once_flag installed;
    try {
        std::call_once(installed, [] { previousHandler = std::set_new_handler(giveUpReserve); });
    } catch (...) {
        return;
    }
    if (reserve.load(std::memory_order_acquire)) return;
    void* block = std::malloc(kReserveBytes);
    void* expected = nullptr;
    if (block && !reserve.compare_exchange_strong(expected, block)) std::free(block);
}

}  // namespace quorvane
