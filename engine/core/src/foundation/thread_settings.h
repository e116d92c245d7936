#pragma once

// Process-wide thread setting shared by the parallel loop and runWithThreads.

#include <cstddef>
#include <memory>
#include <mutex>

#include <oneapi/tbb/task_arena.h>

namespace quorvane::detail {

struct ThreadSettings {
    std::mutex mutex;                                // guards threads and arena
    std::once_flag environmentOnce;                  // QUORVANE_THREADS is read at most once
    std::size_t threads = 0;                         // 0: all hardware threads
    std::shared_ptr<oneapi::tbb::task_arena> arena;  // null exactly when threads is 0
};

// Made on first use and never destroyed, so loops stay usable during exit.
ThreadSettings& threadSettings();

// What the platform reports, at least 1; asked afresh each time because the
// process affinity may change.
std::size_t hardwareThreadCount();

// Applies QUORVANE_THREADS the first time it is called in the process,
// unless setThreadCount came first.
void ensureEnvironmentRead();

}  // namespace quorvane::detail
