#include "thread_settings.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>

namespace quorvane {
namespace detail {

namespace {

// The engine arena the parent had, held by the child for good: dropping the
// last reference to an arena the parent's loops ran in would end it in
// oneTBB, under locks a thread of the parent may have held at the fork.
alignas(std::shared_ptr<oneapi::tbb::task_arena>) unsigned char parentArena[sizeof(
    std::shared_ptr<oneapi::tbb::task_arena>)];

void holdParentArena(void* settings) {
    // Into storage that is never destroyed: a grandchild's copy overwrites
    // the child's without dropping its reference.
    new (parentArena) std::shared_ptr<oneapi::tbb::task_arena>(static_cast<ThreadSettings*>(settings)->arena);
}

}  // namespace

ThreadSettings& threadSettings() {
    static BuiltOnce<ThreadSettings> settings;
    return settings.getAllocated([] {
        auto* made = new ThreadSettings();
        // A forked child keeps the setting; the lock is held only to read or
        // replace it (and to make or drop an arena, which a child's loops
        // never enter).
        keepAcrossFork(made->mutex, holdParentArena, made);
        return made;
    });
}

std::size_t hardwareThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::min(n <= 1 ? std::size_t(1) : static_cast<std::size_t>(n), poolLimit());
}

namespace {

void applyThreadCount(std::size_t n) {
    ThreadSettings& s = threadSettings();
    const std::size_t hardware = hardwareThreadCount();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.threads = (n == 0 || n >= hardware) ? 0 : n;
    // A loop still running keeps its own reference to the old arena.
    s.arena.reset();
    if (s.threads != 0) {
        s.arena = std::make_shared<oneapi::tbb::task_arena>(static_cast<int>(s.threads), 1u);
    }
}

}  // namespace

void ensureEnvironmentRead() {
    // Before the first loop can ask TBB for workers.
    poolLimit();
    // A forked child's loops never reach TBB, so it starts no pool.
    if (!inForkedChild()) keepForkedChildrenOffTheScheduler();
    std::call_once(threadSettings().environmentOnce, [] {
        const unsigned long n = threadCountFromEnvironment();
        if (n != 0) applyThreadCount(static_cast<std::size_t>(n));
    });
}

}  // namespace detail

unsigned long threadCountFromEnvironment() {
    const char* text = std::getenv("QUORVANE_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0') return 0;
    return n;
}

void setThreadCount(std::size_t n) {
    detail::ThreadSettings& s = detail::threadSettings();
    // An explicit setting wins: the environment is never read after it.
    std::call_once(s.environmentOnce, [] {});
    detail::applyThreadCount(n);
}

std::size_t threadCount() {
    detail::ensureEnvironmentRead();
    detail::ThreadSettings& s = detail::threadSettings();
    std::size_t threads;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        threads = s.threads;
    }
    return threads != 0 ? threads : detail::hardwareThreadCount();
}

}  // namespace quorvane
