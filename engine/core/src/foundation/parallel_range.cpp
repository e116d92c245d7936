#include "thread_settings.h"

#include <quorvane/parallel.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

namespace quorvane {
namespace detail {

namespace {

// Isolated: a thread waiting for this loop's chunks runs none of an outer
// loop's tasks meanwhile. Without it, a loop run inside a one-time build or
// under a lock could have its waiting thread pick up an outer task that
// reaches the same build or lock, and deadlock.
void runLoop(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    oneapi::tbb::this_task_arena::isolate([&] {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(begin, end, grain),
            [fn, ctx](const oneapi::tbb::blocked_range<std::size_t>& r) {
                enterEngineThread();
                fn(ctx, r.begin(), r.end());
            },
            oneapi::tbb::auto_partitioner());
    });
}

}  // namespace

void parallelRange(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    ensureEnvironmentRead();
    if (begin >= end) return;
    // A grain of 0 would let the range split forever.
    if (grain == 0) grain = 1;

    std::shared_ptr<oneapi::tbb::task_arena> arena;
    {
        ThreadSettings& s = threadSettings();
        std::lock_guard<std::mutex> lock(s.mutex);
        arena = s.arena;
    }
    if (arena) {
        arena->initialize();
        arena->execute([&] { runLoop(begin, end, grain, fn, ctx); });
    } else {
        runLoop(begin, end, grain, fn, ctx);
    }
    // Dropping the last reference (the setting changed meanwhile) ends the old arena.
}

}  // namespace detail

void runWithThreads(std::size_t n, void (*fn)(void* ctx), void* ctx) {
    if (n == 0) {
        fn(ctx);
        return;
    }
    detail::ensureEnvironmentRead();
    std::size_t limit;
    {
        detail::ThreadSettings& s = detail::threadSettings();
        std::lock_guard<std::mutex> lock(s.mutex);
        limit = s.threads;
    }
    if (limit == 0) limit = detail::hardwareThreadCount();
    if (n >= limit) {
        fn(ctx);
        return;
    }
    oneapi::tbb::task_arena arena(static_cast<int>(n), 1u);
    arena.initialize();
    try {
        arena.execute([fn, ctx] { fn(ctx); });
    } catch (...) {
        arena.terminate();
        throw;
    }
    arena.terminate();
}

}  // namespace quorvane
