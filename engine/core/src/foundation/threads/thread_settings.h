#pragma once

// Process-wide thread setting shared by the parallel loop and runWithThreads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <sys/types.h>

#include <oneapi/tbb/task_arena.h>

#include <quorvane/foundation/parallel.h>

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

// How many more threads the per-user process limit (RLIMIT_NPROC) lets this
// process start, counting every thread of its real user; SIZE_MAX without a
// limit (or for root, whom the kernel does not hold to it).
std::size_t startableThreadCount();
// The threads of the user's processes, as /proc lists them.
std::size_t countThreadsOfUser(uid_t user);
// The pool for `hardware` threads when only `startable` more may start,
// leaving a few to the host: at least 1 (the calling thread alone).
std::size_t poolSizeWithin(std::size_t hardware, std::size_t startable);
// poolSizeWithin for this process, worked out once; when it is below the
// hardware's count, TBB is held to it for the rest of the process (with a
// warning on stderr).
std::size_t poolLimit();

// The address space a worker takes when it starts: its stack and the malloc
// arena its first allocation makes (which maps twice its size for a moment
// to align it).
constexpr uint64_t kAddressSpacePerWorker = uint64_t(132) << 20;
// Left to the loops' own allocations before any worker is started for them:
// they grow while the workers start.
constexpr uint64_t kAddressSpaceKeptForWork = uint64_t(128) << 20;
// The tightest of the address-space and data limits and what the process
// holds against it; false without either limit.
bool addressSpaceLeft(uint64_t& left);
// The pool for `hardware` threads when `workers` have started already (and
// take nothing more) and `left` bytes of address space remain: at least 1.
std::size_t poolSizeForAddressSpace(std::size_t hardware, std::size_t workers, uint64_t left);
// Before a loop asks TBB for workers: under an address-space or data limit,
// holds the pool to the workers that have started and those the space left
// can take, since a worker that cannot map another one's stack throws out of
// its own thread and ends the process. Follows the limit both ways, so a
// limit raised later gives the threads back.
void fitPoolToAddressSpace();

// The pool's workers that have started and not ended, as counted by each
// worker's first entry into an arena of the engine's loops (noted there).
// Allocates nothing.
void noteWorkerStarted() noexcept;
std::size_t workersStarted() noexcept;
// Under an address-space or data limit, the address space the workers the
// pool may still start will map for their stacks (the stack oneTBB gives a
// worker and its guard), those its hold lets start with the room there is
// and as many again for the threads oneTBB starts past its limit; 0 without
// a limit, before the first loop and in a forked child. The memory rule counts it as taken, so that a block that
// would leave a worker no room for its stack is refused by name rather than
// the worker's start ending the process later. Allocates nothing.
uint64_t addressSpaceForWorkersToStart() noexcept;

// Applies QUORVANE_THREADS the first time it is called in the process,
// unless setThreadCount came first.
void ensureEnvironmentRead();

// Called in a process's first loop (never in a forked child): keeps oneTBB
// out of every child forked later, at its exit too. A child's exit would
// otherwise take the forking thread out of oneTBB's scheduler, under locks
// of the scheduler that the parent's workers may have held at the fork, and
// end the pool, detaching workers the child does not have.
void keepForkedChildrenOffTheScheduler();

// detail::parallelRange in a forked child: oneTBB's pool is not usable after
// a fork in a process that had workers (they are not in the child, and its
// scheduler waits for them), so a child runs its loops on worker threads of
// its own, made at its first loop, as wide as a fresh process's loops (the
// thread setting, else every hardware thread), and touches no TBB state.
// Chunks hold at most `grain` indices, each run once, in ascending order
// inside.
void runInForkedChild(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx);

// Bounds the loops this thread starts in a forked child to `cap` threads
// (0: no bound) and returns the bound it replaces: runWithThreads there.
std::size_t forkedChildWidthCap(std::size_t cap);

// The observers that ready the threads entering the engine's arenas, alive
// now: one for the engine arena and one for each living thread that ran a
// loop outside it.
std::size_t entryObserversAlive();

}  // namespace quorvane::detail
