#include "thread_settings.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quorvane {
namespace detail {

ThreadSettings& threadSettings() {
    static ThreadSettings* const settings = new ThreadSettings();
    return *settings;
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
