#include "pool_warmup.h"

#include "thread_exit_notes.h"

#include <quorvane/foundation/parallel.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace quorvane::detail {

namespace {

// Long enough for a worker's start on a machine whose every core is busy.
constexpr std::chrono::milliseconds kWaitForWorkers{2000};

std::atomic<std::size_t> warmedWidth{1};
std::atomic<unsigned> warmingCount{0};
// Trivially destructible: they need no exit note themselves.
thread_local unsigned warmedIn = 0;
thread_local unsigned loopDepth = 0;

}  // namespace

InLoop::InLoop() { ++loopDepth; }
InLoop::~InLoop() { --loopDepth; }
bool InLoop::here() { return loopDepth != 0; }

std::size_t loopWidthHere() {
    const auto arena = static_cast<std::size_t>(std::max(1, oneapi::tbb::this_task_arena::max_concurrency()));
    const std::size_t allowed =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
    return std::max<std::size_t>(1, std::min(arena, allowed));
}

void warmPoolTo(std::size_t width) {
    if (InLoop::here()) return;
    std::size_t warmed = warmedWidth.load(std::memory_order_acquire);
    do {
        if (width <= warmed) return;
    } while (!warmedWidth.compare_exchange_weak(warmed, width, std::memory_order_acq_rel));
    const unsigned warming = warmingCount.fetch_add(1) + 1;
    std::atomic<std::size_t> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + kWaitForWorkers;
    const auto arrive = [&] {
        enterEngineThread();
        readyThreadExitNotes();
        if (warmedIn != warming) {
            warmedIn = warming;
            arrived.fetch_add(1);
        }
        // Each thread holds its chunk until every one has come, so that the
        // chunks are spread over all of them.
        while (arrived.load() < width && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    try {
        oneapi::tbb::this_task_arena::isolate([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<std::size_t>(0, width, 1),
                [&](const oneapi::tbb::blocked_range<std::size_t>&) { arrive(); },
                oneapi::tbb::simple_partitioner());
        });
    } catch (...) {
        // A worker that could not start: the loop that follows meets the
        // same refusal and goes on with the threads that did.
    }
}

}  // namespace quorvane::detail
