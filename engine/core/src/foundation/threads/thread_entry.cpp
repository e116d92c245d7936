#include "thread_exit_notes.h"
#include "thread_local_data.h"

#include <quorvane/foundation/parallel.h>

#include <atomic>
#include <new>

namespace quorvane {

namespace {

std::atomic<void (*)()> entryHook{nullptr};
// Counts the hooks set, so that a thread that ran an earlier one runs the new.
std::atomic<unsigned> hookGeneration{0};
thread_local unsigned ranGeneration = 0;

}  // namespace

void setThreadEntryHook(void (*hook)()) {
    entryHook.store(hook);
    hookGeneration.fetch_add(1);
}

void enterEngineThread() {
    // Before anything of the thread's own is touched, its thread-local data
    // is made, now, while there is room, never at a first touch deep in the
    // work: without room for it the thread takes no work, and says so
    // (std::bad_alloc).
    if (!detail::readyThreadLocalData()) throw std::bad_alloc();
    // A thread's first use of the engine makes its thread-local block and its
    // list of exit notes: for a thread of the engine's own that is as it
    // starts, while the memory its start found is there.
    detail::readyThreadExitNotes();
    void (*const hook)() = entryHook.load(std::memory_order_acquire);
    if (!hook) return;
    const unsigned generation = hookGeneration.load(std::memory_order_acquire);
    if (ranGeneration == generation) return;
    ranGeneration = generation;
    hook();
}

bool tryEnterEngineThread() noexcept {
    if (!detail::readyThreadLocalData()) return false;
    // The data is there now: what the entry throws past this point is thrown
    // as any error is.
    try {
        enterEngineThread();
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace quorvane
