#include "pool_warmup.h"
#include "scheduler_errors.h"
#include "thread_local_data.h"
#include "thread_settings.h"

#include "foundation/text/diagnostic_line.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

namespace quorvane {
namespace detail {

namespace {

// Set on a thread that runs the engine's loops as their caller, not as a
// worker of the pool: its chunks are not a worker's. (Trivially
// destructible: it needs no exit note.)
thread_local bool callsLoops = false;

// One loop's finished chunks and the threads that ran them, so that a loop
// TBB could not give all its workers can still hand each index to its body
// exactly once.
struct LoopRecord {
    LoopFunction fn;
    const void* ctx;
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> done;
    std::set<std::thread::id> threads;
    // A body's failure, kept out of the scheduler's frames; once there is
    // one, the chunks not yet begun are passed over.
    SchedulerErrors bodyErrors;
    // A chunk a worker passed over for want of room for its thread-local
    // data: the calling thread runs it after the loop.
    std::atomic<bool> passedOver{false};

    void run(std::size_t a, std::size_t b) {
        if (bodyErrors.failed()) return;
        // Before anything touches the thread's own data, which the loader
        // would end the process making.
        if (!readyThreadLocalData()) {
            passedOver.store(true, std::memory_order_relaxed);
            return;
        }
        // Counted here too: a worker need not have entered an observed arena.
        if (!callsLoops) noteWorkerStarted();
        // The record's own entries allocate too: a shortage there is the
        // loop's, kept with the body's, and never thrown into the scheduler.
        bodyErrors.run([&] {
            const InLoop inLoop;
            enterEngineThread();
            fn(ctx, a, b);
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace_back(a, b);
            threads.insert(std::this_thread::get_id());
        });
    }

    // The indices no chunk ran, in ascending order, on this thread.
    void runTheRest(std::size_t begin, std::size_t end) {
        std::sort(done.begin(), done.end());
        std::size_t next = begin;
        for (const auto& chunk : done) {
            if (chunk.first > next) fn(ctx, next, chunk.first);
            next = std::max(next, chunk.second);
        }
        if (next < end) fn(ctx, next, end);
    }
};

// Held for the rest of the process: a worker that could not start (other
// processes of the user took the threads the pool was sized for) is not
// asked for again by every later loop.
void holdPoolTo(std::size_t threads, const char* reason) {
    static std::mutex mutex;
    static std::size_t held = SIZE_MAX;
    std::lock_guard<std::mutex> lock(mutex);
    threads = std::max<std::size_t>(threads, 1);
    if (threads >= held) return;
    held = threads;
    static BuiltOnce<std::vector<oneapi::tbb::global_control*>> controls;
    controls.get([] { return std::vector<oneapi::tbb::global_control*>(); })
        .push_back(new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, threads));
    char line[300];
    std::snprintf(line, sizeof line, "quorvane: a worker thread could not start (%s); running on %zu", reason, threads);
    writeDiagnosticLine(line);
}

// Isolated: a thread waiting for this loop's chunks runs none of an outer
// loop's tasks meanwhile. Without it, a loop run inside a one-time build or
// under a lock could have its waiting thread pick up an outer task that
// reaches the same build or lock, and deadlock.
void runLoop(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    LoopRecord record{fn, ctx, {}, {}, {}, {}};
    try {
        oneapi::tbb::this_task_arena::isolate([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<std::size_t>(begin, end, grain),
                [&record](const oneapi::tbb::blocked_range<std::size_t>& r) { record.run(r.begin(), r.end()); },
                oneapi::tbb::auto_partitioner());
        });
    } catch (const std::bad_alloc&) {
        // The scheduler's own tasks ran out of memory: the caller's
        // failure, never a thread that could not start.
        throw;
    } catch (const std::exception& error) {
        // A body's own failure is the caller's. Anything else came from the
        // scheduler starting threads (pthread_create refused under the
        // per-user process limit): the loop goes on with the threads that
        // did start, then on this one.
        record.bodyErrors.rethrowIfAny();
        holdPoolTo(record.threads.size(), error.what());
        record.runTheRest(begin, end);
        record.bodyErrors.rethrowIfAny();
        return;
    }
    record.bodyErrors.rethrowIfAny();
    if (record.passedOver.load()) record.runTheRest(begin, end);
}

// Has each thread that enters an arena of the engine's loops make its
// thread-local data as it enters, before it takes a task: a worker started
// in the middle of an evaluation would otherwise make it at its first
// chunk, wherever the memory then is.
std::atomic<std::size_t> entryObservers{0};

class ThreadEntryObserver final : public oneapi::tbb::task_scheduler_observer {
public:
    ThreadEntryObserver() { ++entryObservers; }
    explicit ThreadEntryObserver(oneapi::tbb::task_arena& arena) : task_scheduler_observer(arena) { ++entryObservers; }
    ~ThreadEntryObserver() override {
        observe(false);
        --entryObservers;
    }
    void on_scheduler_entry(bool worker) override {
        if (worker) noteWorkerStarted();
        (void)readyThreadLocalData();
    }
};

// Without room for one the workers make their data at their first chunk,
// which asks as this does. Deleting one is safe whether its arena lives or
// has ended (oneTBB detaches an ended arena's observers).
ThreadEntryObserver* observeEntries(ThreadEntryObserver* made) noexcept {
    if (!made) return nullptr;
    try {
        made->observe(true);
    } catch (...) {
        delete made;
        return nullptr;
    }
    return made;
}

// The arena of the calling thread's own (oneTBB gives each thread that
// runs a loop outside an arena one of its own), observed at its first loop.
// Its observer is the thread's, deleted as the thread ends: an outside
// thread that ran a loop kept one for good. A key's first values need no
// allocation to set.
pthread_key_t ownObserverKey;
bool ownObserverKeyMade = false;
pthread_once_t ownObserverKeyOnce = PTHREAD_ONCE_INIT;
thread_local bool ownArenaObserved = false;

void deleteOwnObserver(void* observer) { delete static_cast<ThreadEntryObserver*>(observer); }

void makeOwnObserverKey() {
    // The key's destructor, and every observer's code, are this program's or
    // module's: kept loaded for good, so that a thread ending after an
    // unload finds them there. (The program itself, named by no path, is
    // never unloaded.)
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&deleteOwnObserver), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
            0 ||
        !map || !map->l_name)
        return;
    if (map->l_name[0] != '\0' && !dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) return;
    ownObserverKeyMade = pthread_key_create(&ownObserverKey, &deleteOwnObserver) == 0;
}

// The pool's workers alive, each counted at its first entry into an arena
// of the engine's loops or its first chunk of one, and let go by its
// thread's end. A worker that has run none is not counted: what is sized by the count (the pool under an
// address-space limit, the room kept for the stacks still to start) then
// errs on the side of room.
std::atomic<std::size_t> workersAlive{0};
pthread_key_t workerKey;
bool workerKeyMade = false;
pthread_once_t workerKeyOnce = PTHREAD_ONCE_INIT;

void workerEnded(void*) { workersAlive.fetch_sub(1, std::memory_order_relaxed); }

void makeWorkerKey() {
    // Its destructor is this module's code, kept loaded only where the
    // observers' key could be made.
    pthread_once(&ownObserverKeyOnce, makeOwnObserverKey);
    if (ownObserverKeyMade) workerKeyMade = pthread_key_create(&workerKey, &workerEnded) == 0;
}

void observeOwnArena() noexcept {
    if (ownArenaObserved) return;
    ownArenaObserved = true;
    pthread_once(&ownObserverKeyOnce, makeOwnObserverKey);
    if (!ownObserverKeyMade) return;
    ThreadEntryObserver* observer = observeEntries(new (std::nothrow) ThreadEntryObserver());
    if (observer && pthread_setspecific(ownObserverKey, observer) != 0) delete observer;
}

// The engine arena, observed once for each one the setting makes; the
// observer of the arena it replaced goes with it.
void observeEngineArena(const std::shared_ptr<oneapi::tbb::task_arena>& arena) noexcept {
    struct Observed {
        std::mutex mutex;
        // Held weakly: a new arena made where an old one was is a new one.
        std::weak_ptr<oneapi::tbb::task_arena> arena;
        std::unique_ptr<ThreadEntryObserver> observer;
    };
    static BuiltOnce<Observed> made;
    Observed* observed = nullptr;
    try {
        observed = &made.get([] { return Observed(); });
    } catch (const std::bad_alloc&) {
        return;
    }
    const std::lock_guard<std::mutex> lock(observed->mutex);
    if (observed->arena.lock() == arena) return;
    observed->arena = arena;
    observed->observer.reset(observeEntries(new (std::nothrow) ThreadEntryObserver(*arena)));
}

}  // namespace

std::size_t entryObserversAlive() { return entryObservers.load(); }

void noteWorkerStarted() noexcept {
    pthread_once(&workerKeyOnce, makeWorkerKey);
    if (!workerKeyMade || pthread_getspecific(workerKey) != nullptr) return;
    // The first keys need no allocation to set; one that finds no room
    // leaves the worker uncounted.
    static char mark;
    if (pthread_setspecific(workerKey, &mark) == 0) workersAlive.fetch_add(1, std::memory_order_relaxed);
}

std::size_t workersStarted() noexcept { return workersAlive.load(std::memory_order_relaxed); }

void parallelRange(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    if (inForkedChild()) return runInForkedChild(begin, end, grain, fn, ctx);
    ensureEnvironmentRead();
    if (begin >= end) return;
    // A grain of 0 would let the range split forever.
    if (grain == 0) grain = 1;
    // The calling thread too: it runs chunks, and every one a worker passes
    // over.
    enterEngineThread();
    if (!InLoop::here()) callsLoops = true;
    fitPoolToAddressSpace();

    std::shared_ptr<oneapi::tbb::task_arena> arena;
    {
        ThreadSettings& s = threadSettings();
        std::lock_guard<std::mutex> lock(s.mutex);
        arena = s.arena;
    }
    if (arena) {
        arena->initialize();
        observeEngineArena(arena);
        SchedulerErrors errors;
        arena->execute([&] {
            warmPoolTo(runLoop);
            errors.run([&] { runLoop(begin, end, grain, fn, ctx); });
        });
        errors.rethrowIfAny();
    } else {
        observeOwnArena();
        warmPoolTo(runLoop);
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
    // A forked child's loops run on its own workers (see parallelRange),
    // bounded by the thread that asks.
    if (detail::inForkedChild()) {
        struct Bound {
            std::size_t before;
            ~Bound() { detail::forkedChildWidthCap(before); }
        } bound{detail::forkedChildWidthCap(n)};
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
    detail::SchedulerErrors errors;
    try {
        arena.execute([&errors, fn, ctx] { errors.run([fn, ctx] { fn(ctx); }); });
    } catch (...) {
        arena.terminate();
        throw;
    }
    arena.terminate();
    errors.rethrowIfAny();
}

}  // namespace quorvane
