#include "crash_thread_stacks.h"

#include <quorvane/foundation/parallel.h>

#include <oneapi/tbb/task_scheduler_observer.h>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>

namespace quorvane::maya {

namespace {

// Frees a thread's stack when the thread ends. The destructor is the C
// library's free, not a function of the plug-in: a thread may end after the
// plug-in is unloaded.
pthread_key_t stackKey;
bool hasStackKey = false;
std::once_flag stackKeyOnce;

void makeStackKey() { hasStackKey = pthread_key_create(&stackKey, &std::free) == 0; }

// Gives each worker of the pool a stack as it joins: workers are shared by
// every arena, and a stack stays with its thread.
class CrashStackObserver final : public oneapi::tbb::task_scheduler_observer {
public:
    void on_scheduler_entry(bool) override { giveThreadCrashStack(); }
};

CrashStackObserver* observer = nullptr;

}  // namespace

bool threadHasCrashStack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

void giveThreadCrashStack() {
    if (threadHasCrashStack()) return;
    std::call_once(stackKeyOnce, makeStackKey);
    // Without the key the stack could not be freed with its thread.
    if (!hasStackKey) return;
    void* memory = std::malloc(crashThreadStackBytes);
    if (!memory) return;
    stack_t own{};
    own.ss_sp = memory;
    own.ss_size = crashThreadStackBytes;
    if (sigaltstack(&own, nullptr) != 0) {
        std::free(memory);
        return;
    }
    if (pthread_setspecific(stackKey, memory) != 0) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
}

void startGivingThreadCrashStacks() {
    setThreadEntryHook(&giveThreadCrashStack);
    if (observer) return;
    observer = new CrashStackObserver;
    observer->observe(true);
}

void stopGivingThreadCrashStacks() {
    setThreadEntryHook(nullptr);
    if (!observer) return;
    observer->observe(false);
    delete observer;
    observer = nullptr;
}

}  // namespace quorvane::maya
