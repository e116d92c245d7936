#include "thread_settings.h"

#include "foundation/text/diagnostic_line.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/standard_streams.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

// Threads the host may still want to start itself (an interpreter's, a
// viewport's) while the engine's pool is running.
constexpr std::size_t kThreadsLeftToTheHost = 2;

// The real user's "Uid:" and "Threads:" from one /proc/<pid>/status text.
bool statusOfUser(const std::string& path, uid_t user, std::size_t& threads) {
    std::FILE* file = readAboveStandardStreams(path.c_str());
    if (!file) return false;
    char line[256];
    bool mine = false;
    std::size_t count = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "Uid:", 4) == 0) mine = std::strtoul(line + 4, nullptr, 10) == user;
        if (std::strncmp(line, "Threads:", 8) == 0) count = std::strtoul(line + 8, nullptr, 10);
    }
    std::fclose(file);
    threads = count;
    return mine;
}

std::size_t computePoolLimit() {
    const std::size_t startable = startableThreadCount();
    const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t pool = poolSizeWithin(hardware, startable);
    if (pool < hardware) {
        // TBB cannot report a worker it failed to start: the process would
        // end in std::terminate. The pool never asks for more than may start.
        // (A forked child's loops never reach TBB, whose state there is the
        // parent's.)
        if (!inForkedChild()) {
            static oneapi::tbb::global_control* const control =
                new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, pool);
            (void)control;
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "quorvane: the per-user process limit (RLIMIT_NPROC) lets this process start %zu more "
                      "threads; running %zu of %zu",
                      startable, pool, hardware);
        writeDiagnosticLine(line);
    }
    return pool;
}

}  // namespace

std::size_t countThreadsOfUser(uid_t user) {
    std::size_t total = 0;
    std::vector<std::string> names;
    listFolder("/proc", names);
    for (const std::string& name : names) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::size_t threads = 0;
        if (statusOfUser("/proc/" + name + "/status", user, threads)) total += threads;
    }
    return total;
}

std::size_t startableThreadCount() {
    const std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
    // The kernel does not hold root to the limit.
    const uid_t user = ::getuid();
    if (user == 0) return unlimited;
    const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = std::max<std::size_t>(countThreadsOfUser(user), 1);
    return cap > used ? cap - used : 0;
}

std::size_t poolSizeWithin(std::size_t hardware, std::size_t startable) {
    hardware = std::max<std::size_t>(hardware, 1);
    // The calling thread is the pool's first: the rest are workers to start.
    if (startable <= kThreadsLeftToTheHost) return 1;
    const std::size_t workers = startable - kThreadsLeftToTheHost;
    return workers >= hardware - 1 ? hardware : workers + 1;
}

std::size_t poolLimit() {
    // Made once, through a once flag rather than a static's guard: a child
    // forked while another thread lists /proc for the limit would wait on
    // that guard for ever, where the flag's wait begins again in the child
    // (which sets no worker limit of its own). A second making would set
    // oneTBB's limit twice and say so twice, so no thread makes it beside
    // another. A throwing making leaves none; the next call makes it.
    static std::once_flag once;
    static std::atomic<std::size_t> limit{0};
    std::call_once(once, [] { limit.store(computePoolLimit(), std::memory_order_release); });
    return limit.load(std::memory_order_acquire);
}

}  // namespace quorvane::detail
