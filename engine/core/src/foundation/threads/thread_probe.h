#pragma once

// Helpers of the thread tests: how many cores there are, and a loop body
// that records how many bodies run at once and on which threads.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

namespace quorvane::thread_testing {

inline std::size_t hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n <= 1 ? 1 : n;
}

// Each body stays busy for `busy`, so that no worker leaves and another
// joins midway through a loop.
struct ConcurrencyProbe {
    explicit ConcurrencyProbe(std::chrono::microseconds busyFor = std::chrono::microseconds(500)) : busy(busyFor) {}

    std::chrono::microseconds busy;
    mutable std::atomic<int> running{0};
    mutable std::atomic<int> peak{0};
    mutable std::mutex mutex;
    mutable std::set<std::thread::id> threads;

    void operator()(std::size_t) const {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(busy);
        --running;
    }
};

}  // namespace quorvane::thread_testing
