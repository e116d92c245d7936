#include "pool_warmup.h"

#include <quorvane/foundation/parallel.h>

#include <oneapi/tbb/global_control.h>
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

namespace {

struct Warming {
    std::size_t width;
    unsigned number;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<std::size_t> arrived{0};

    static void arrive(const void* self, std::size_t, std::size_t) {
        auto& warming = *static_cast<Warming*>(const_cast<void*>(self));
        enterEngineThread();
        if (warmedIn == warming.number) return;
        warmedIn = warming.number;
        warming.arrived.fetch_add(1);
        // A thread holds its first chunk until every one has come, so that
        // the chunks are spread over all of them.
        while (warming.arrived.load() < warming.width && std::chrono::steady_clock::now() < warming.deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};

}  // namespace

void warmPoolTo(LoopRunner runLoop) {
    // Nor from a worker of a pool (a host's loop that runs the engine's):
    // its fellows are busy with their own chunks.
    if (InLoop::here() || oneapi::tbb::this_task_arena::current_thread_index() > 0) return;
    const std::size_t width = loopWidthHere();
    std::size_t warmed = warmedWidth.load(std::memory_order_acquire);
    do {
        if (width <= warmed) return;
    } while (!warmedWidth.compare_exchange_weak(warmed, width, std::memory_order_acq_rel));
    Warming warming{width, warmingCount.fetch_add(1) + 1, std::chrono::steady_clock::now() + kWaitForWorkers};
    runLoop(0, width, 1, &Warming::arrive, &warming);
}

}  // namespace quorvane::detail
