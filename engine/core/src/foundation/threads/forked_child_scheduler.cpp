#include "thread_settings.h"

#include <quorvane/foundation/fork_guard.h>

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/task_arena.h>

#include <climits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

namespace quorvane::detail {

namespace {

// An arena of the engine's own, built in static storage and never destroyed:
// the pool stays in use to the end of every process the first loop ran in,
// so no exit ends it (in a child, ending it detaches workers the child does
// not have, which crashes it).
alignas(oneapi::tbb::task_arena) unsigned char heldPool[sizeof(oneapi::tbb::task_arena)];

#ifdef PTHREAD_KEYS_MAX
// On a thread of its own: the key oneTBB's first use there set, or -1.
long keyTheSchedulerSets() {
    long found = -1;
    oneapi::tbb::cache_aligned_allocator<char> allocator;
    allocator.deallocate(allocator.allocate(64), 64);
    std::vector<char> before(PTHREAD_KEYS_MAX);
    for (long k = 0; k < PTHREAD_KEYS_MAX; ++k)
        before[static_cast<std::size_t>(k)] = pthread_getspecific(static_cast<pthread_key_t>(k)) != nullptr;
    oneapi::tbb::this_task_arena::isolate([] {});
    int keys = 0;
    for (long k = 0; k < PTHREAD_KEYS_MAX; ++k) {
        if (before[static_cast<std::size_t>(k)] || !pthread_getspecific(static_cast<pthread_key_t>(k)))
            continue;
        found = k;
        ++keys;
    }
    return keys == 1 ? found : -1;
}
#endif

// The pthread key under which oneTBB keeps a thread's scheduler state, or -1
// when it cannot be told. oneTBB leaves a thread's state at that thread's
// exit, and the main thread's when the library is unloaded at process exit:
// in a forked child, whose forking thread took its state along, that exit
// takes the scheduler's locks, which one of the parent's workers may have
// held at the fork. A thread of the engine's own asks: the one key that
// oneTBB's first use on that thread sets (its allocator's key is set before
// the look, by an allocation).
long schedulerKey() {
#ifdef PTHREAD_KEYS_MAX
    long found = -1;
    try {
        std::thread probe([&found] {
            // An error here would end the process: the probe's thread has
            // nobody to hand it to.
            try {
                found = keyTheSchedulerSets();
            } catch (...) {
                found = -1;
            }
        });
        probe.join();
    } catch (const std::exception&) {
        // No thread to ask with (the user's process limit, or no room for a
        // thread's state): a child's exit goes through oneTBB as before.
        return -1;
    }
    return found;
#else
    return -1;
#endif
}

long heldKey = -1;

// The forking thread's scheduler state is the parent's: the child drops it
// unread, so no exit of the child goes through the scheduler.
void forgetSchedulerState(void*) { pthread_setspecific(static_cast<pthread_key_t>(heldKey), nullptr); }

}  // namespace

void keepForkedChildrenOffTheScheduler() {
    static const bool kept = [] {
        (new (heldPool) oneapi::tbb::task_arena(1, 1u))->initialize();
        heldKey = schedulerKey();
        if (heldKey >= 0) forgetInForkedChild(forgetSchedulerState, nullptr);
        return true;
    }();
    (void)kept;
}

}  // namespace quorvane::detail
