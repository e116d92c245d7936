#include <quorvane/foundation/parallel.h>

#include <atomic>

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
    void (*const hook)() = entryHook.load(std::memory_order_acquire);
    if (!hook) return;
    const unsigned generation = hookGeneration.load(std::memory_order_acquire);
    if (ranGeneration == generation) return;
    ranGeneration = generation;
    hook();
}

}  // namespace quorvane
