#include "thread_settings.h"
#include "machine_memory.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/size_arithmetic.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::detail {

// The tightest of the address-space and data limits and what the process
// holds against it; false without either limit.
bool addressSpaceLeft(uint64_t& left) {
    rlimit as{}, dataLimit{};
    const bool asBound = ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
    const bool dataBound = ::getrlimit(RLIMIT_DATA, &dataLimit) == 0 && dataLimit.rlim_cur != RLIM_INFINITY;
    if (!asBound && !dataBound) return false;
    // Unread, the process holds nothing the limits count.
    uint64_t mapped = 0, data = 0;
    processMappedBytes(mapped, data);
    left = UINT64_MAX;
    const auto room = [](uint64_t bound, uint64_t used) { return bound > used ? bound - used : 0; };
    if (asBound) left = std::min<uint64_t>(left, room(as.rlim_cur, mapped));
    if (dataBound) left = std::min<uint64_t>(left, room(dataLimit.rlim_cur, data));
    return true;
}

namespace {

struct AddressSpacePool {
    std::mutex mutex;
    // The largest pool granted so far: TBB keeps every worker it started.
    std::atomic<std::size_t> granted{0};
    // 0: not held. Read without the lock by a loop of an unbounded process,
    // which then has nothing to change: the common case takes no lock.
    std::atomic<std::size_t> held{0};
    std::unique_ptr<oneapi::tbb::global_control> control;
};

// Set once the pool's record is made: the memory rule asks for it only
// then, since its making allocates.
std::atomic<bool> addressSpacePoolMade{false};

AddressSpacePool& addressSpacePool() {
    static BuiltOnce<AddressSpacePool> pool;
    AddressSpacePool& made = pool.get([] { return AddressSpacePool(); });
    addressSpacePoolMade.store(true, std::memory_order_release);
    return made;
}

}  // namespace

std::size_t poolSizeForAddressSpace(std::size_t hardware, std::size_t workers, uint64_t left) {
    hardware = std::max<std::size_t>(hardware, 1);
    const uint64_t spare = left > kAddressSpaceKeptForWork ? left - kAddressSpaceKeptForWork : 0;
    const uint64_t more = spare / kAddressSpacePerWorker;
    const uint64_t pool = uint64_t(workers) + 1 + more;
    return pool >= hardware ? hardware : static_cast<std::size_t>(pool);
}

void fitPoolToAddressSpace() {
    uint64_t left = 0;
    const bool bound = addressSpaceLeft(left);
    AddressSpacePool& pool = addressSpacePool();
    const std::size_t hardware = hardwareThreadCount();
    if (!bound) {
        // Unbounded loops may start every worker.
        pool.granted.store(hardware, std::memory_order_relaxed);
        if (pool.held.load(std::memory_order_acquire) == 0) return;
    }
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::size_t size = hardware;
    // With room for every worker even had none started, the count of those
    // that did cannot change the pool: a loop of a process with room to
    // spare reads only /proc/self/statm.
    if (bound) size = poolSizeForAddressSpace(hardware, 0, left);
    if (size < hardware) {
        // Workers TBB may have started: no more than it was ever allowed,
        // counted among oneTBB's own threads alone (the host's, an
        // interpreter's or a releaser's, are no workers: counted, they let
        // the pool start workers it had no room for).
        const std::size_t granted = pool.granted.load(std::memory_order_relaxed);
        const std::size_t allowed = granted == 0 ? 0 : granted - 1;
        const std::size_t workers = std::min(allowed, workersStarted());
        size = poolSizeForAddressSpace(hardware, workers, left);
        // With no room for a worker more, half the workers that started (and
        // the caller): oneTBB wakes a sleeping worker before it starts a new
        // one, but one only between tasks is neither asleep nor at work, and
        // waking for a pool as wide as its workers it starts new threads past
        // its limit. With as many asleep as it may wake it starts none.
        if (size <= workers + 1) size = std::min(size, workers / 2 + 1);
        // A hold raised lets oneTBB start workers at any later moment,
        // wherever the room then is, and it starts a new thread where one
        // of its own is only between tasks: a hold goes up only where the
        // room takes every worker of the raised pool as though none had
        // started.
        const std::size_t before = pool.held.load(std::memory_order_relaxed);
        if (before != 0 && size > before)
            size = std::max(before, std::min(size, poolSizeForAddressSpace(hardware, 0, left)));
    }
    const std::size_t wanted = size < hardware ? size : 0;
    if (wanted != pool.held) {
        // The new hold is in place before the old one goes; without room for
        // it the loop fails as any allocation would, under the old hold.
        std::unique_ptr<oneapi::tbb::global_control> control;
        if (wanted != 0)
            control = std::make_unique<oneapi::tbb::global_control>(
                oneapi::tbb::global_control::max_allowed_parallelism, wanted);
        pool.control.swap(control);
        pool.held.store(wanted, std::memory_order_release);
    }
    if (size > pool.granted.load(std::memory_order_relaxed)) pool.granted.store(size, std::memory_order_relaxed);
}

uint64_t addressSpaceForWorkersToStart() noexcept {
    // A forked child's loops run on workers of their own, sized apart.
    if (inForkedChild() || !addressSpacePoolMade.load(std::memory_order_acquire)) return 0;
    uint64_t left = 0;
    if (!addressSpaceLeft(left)) return 0;
    AddressSpacePool& pool = addressSpacePool();
    const std::size_t held = pool.held.load(std::memory_order_acquire);
    std::size_t size = held != 0 ? held : pool.granted.load(std::memory_order_relaxed);
    // The workers the next loop's hold still lets start: a hold the room
    // does not take is lowered there before any of them can.
    const std::size_t started = workersStarted();
    size = std::min(size, poolSizeForAddressSpace(size, started, left));
    if (size <= 1) return 0;
    // Those not yet started, and as many again as the pool is wide: oneTBB
    // starts a new thread where one of its own is only between tasks as work
    // comes (more often with loops of several threads, whose arenas the
    // workers move between), so the threads it keeps can pass its limit.
    const std::size_t toStart = (size - 1 > started ? size - 1 - started : 0) + (size - 1);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t guard = pageSize > 0 ? uint64_t(pageSize) : 4096;
    const uint64_t stack =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::thread_stack_size) + guard;
    return sizeProduct(uint64_t(toStart), stack);
}

}  // namespace quorvane::detail
