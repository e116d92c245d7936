#include "crash_thread_stacks.h"

#include <quorvane/foundation/parallel.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvane::maya {

namespace {

// A thread's stack, taken off and freed when the thread ends: left in
// place, a fault in a thread-exit destructor that runs after this one would
// run the handler on freed memory. Taken off only while it is still the
// thread's (another library may have put its own since), and kept rather
// than freed when that fails (the thread runs on it). A thread-local with a
// destructor keeps the plug-in's module loaded until its thread ends (the C
// library defers an unload for it), so the destructor is still there when a
// thread ends after the plug-in is unloaded.
struct ThreadStack {
    void* memory = nullptr;
    ~ThreadStack() {
        if (!memory) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0) return;
        if (current.ss_sp == memory && (current.ss_flags & SS_DISABLE) == 0) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            if (sigaltstack(&off, nullptr) != 0) return;
        }
        std::free(memory);
    }
};
thread_local ThreadStack threadStack;

// Gives each thread a stack as it joins the one arena it observes: a worker
// of the pool serves every arena, and its stack stays with it.
class CrashStackObserver final : public oneapi::tbb::task_scheduler_observer {
public:
    void on_scheduler_entry(bool) override { giveThreadCrashStack(); }
    // The arena observed (CurrentArena::key); never dereferenced.
    const void* arena = nullptr;
};

// The arena the calling thread runs in, for as long as this handle lives;
// its key is null when the thread runs in none. Attaching a handle is how
// oneTBB reaches an arena another library made; the scheduler's own arena
// behind it is the one thing that tells two arenas apart.
class CurrentArena final : public oneapi::tbb::task_arena {
public:
    CurrentArena() : task_arena(task_arena::attach{}) {}
    const void* key() const { return my_arena.load(std::memory_order_relaxed); }
};

// The observers, one per arena, under their mutex. Never destroyed: at the
// process's end oneTBB may be gone before a static's destructor would run.
std::mutex observersMutex;
std::vector<std::unique_ptr<CrashStackObserver>>* const observers =
    new std::vector<std::unique_ptr<CrashStackObserver>>();
std::atomic<bool> giving{false};

// oneTBB lets an observer go when its arena ends: such an observer is
// inactive, oneTBB no longer touches it, and a new arena may come at the
// same address. Called under observersMutex.
void dropEndedObservers() {
    observers->erase(std::remove_if(observers->begin(), observers->end(),
                                    [](const std::unique_ptr<CrashStackObserver>& o) { return !o->is_observing(); }),
                     observers->end());
}

// Observes the calling thread's arena unless it is observed already. A
// thread that runs in none is given its own (oneTBB's implicit arena) when
// `makeOne`, and is otherwise left. A default-made observer watches the
// arena of the thread that starts it: the one the handle is attached to.
// Threads already in the arena are told before their next task.
void observeCurrentArena(bool makeOne) {
    // The key stays the arena's while this thread runs in it.
    const void* key = CurrentArena().key();
    if (!key && !makeOne) return;
    std::lock_guard<std::mutex> lock(observersMutex);
    if (!giving.load()) return;
    dropEndedObservers();
    for (const auto& o : *observers)
        if (key && o->arena == key) return;
    auto observer = std::make_unique<CrashStackObserver>();
    observer->observe(true);
    observer->arena = key ? key : CurrentArena().key();
    observers->push_back(std::move(observer));
}

}  // namespace

bool threadHasCrashStack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

void giveThreadCrashStack() {
    if (threadHasCrashStack()) return;
    // A stack this thread had and lost to another library's is used again.
    if (!threadStack.memory) threadStack.memory = std::malloc(crashThreadStackBytes);
    if (!threadStack.memory) return;
    stack_t own{};
    own.ss_sp = threadStack.memory;
    own.ss_size = crashThreadStackBytes;
    sigaltstack(&own, nullptr);
}

void enterFromHost() noexcept {
    if (!giving.load(std::memory_order_acquire)) return;
    if (!tryEnterEngineThread()) return;
    try {
        observeCurrentArena(false);
    } catch (...) {
        // Out of memory or threads: the thread only goes without its stack.
    }
}

void startGivingThreadCrashStacks() {
    setThreadEntryHook(&giveThreadCrashStack);
    giving.store(true);
    observeCurrentArena(true);
}

void stopGivingThreadCrashStacks() {
    setThreadEntryHook(nullptr);
    std::lock_guard<std::mutex> lock(observersMutex);
    giving.store(false);
    // Stopping waits for a notification under way.
    for (const auto& o : *observers) o->observe(false);
    observers->clear();
}

std::size_t observedArenaCount() {
    std::lock_guard<std::mutex> lock(observersMutex);
    return static_cast<std::size_t>(
        std::count_if(observers->begin(), observers->end(), [](const auto& o) { return o->is_observing(); }));
}

bool currentArenaObserved() {
    const void* key = CurrentArena().key();
    std::lock_guard<std::mutex> lock(observersMutex);
    return key && std::any_of(observers->begin(), observers->end(),
                              [&](const auto& o) { return o->arena == key && o->is_observing(); });
}

}  // namespace quorvane::maya
