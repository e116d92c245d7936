#pragma once

// Helpers of the thread tests: how many cores there are, and a loop body
// that records how many bodies run at once and on which threads.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace quorvane::thread_testing {

inline std::size_t hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n <= 1 ? 1 : n;
}

// Undoes, while it lives, what a shell or a CI job may have limited before
// the tests ran (QUORVANE_THREADS, a taskset): a test that counts the
// pool's workers sizes it from every core. The variable goes from the
// environment, so that a death test's child, run afresh, reads none either.
class OnEveryCoreWithNoThreadSetting {
public:
    OnEveryCoreWithNoThreadSetting() {
        if (const char* set = std::getenv("QUORVANE_THREADS")) setting_ = set, hadSetting_ = true;
        ::unsetenv("QUORVANE_THREADS");
        CPU_ZERO(&before_);
        keptBefore_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0;
        cpu_set_t every;
        CPU_ZERO(&every);
        const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
        for (long cpu = 0; cpu < configured && cpu < CPU_SETSIZE; ++cpu) CPU_SET(static_cast<int>(cpu), &every);
        // Refused where a cpuset allows fewer: the process keeps what it has.
        ::sched_setaffinity(0, sizeof every, &every);
    }
    ~OnEveryCoreWithNoThreadSetting() {
        if (keptBefore_) ::sched_setaffinity(0, sizeof before_, &before_);
        if (hadSetting_) ::setenv("QUORVANE_THREADS", setting_.c_str(), 1);
    }
    OnEveryCoreWithNoThreadSetting(const OnEveryCoreWithNoThreadSetting&) = delete;
    OnEveryCoreWithNoThreadSetting& operator=(const OnEveryCoreWithNoThreadSetting&) = delete;

    // How many cores the process may run on now (fewer where a cpuset
    // holds it).
    static std::size_t cores() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return hardwareThreads();
        const int count = CPU_COUNT(&allowed);
        return count <= 1 ? 1 : static_cast<std::size_t>(count);
    }

private:
    std::string setting_;
    bool hadSetting_ = false;
    cpu_set_t before_;
    bool keptBefore_ = false;
};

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
