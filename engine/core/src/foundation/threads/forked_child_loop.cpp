#include "thread_local_data.h"
#include "thread_settings.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane::detail {

namespace {

// One loop: its range cut into `chunks` pieces of at most `grain` indices,
// handed out in ascending order to whichever thread asks next.
struct ChildLoop {
    std::size_t begin = 0;
    std::size_t size = 0;
    std::size_t chunks = 0;
    std::size_t batch = 1;  // chunks taken at once, so that tiny grains cost few hand-outs
    std::size_t width = 1;  // threads at most, the caller's among them
    LoopFunction fn = nullptr;
    const void* ctx = nullptr;
    std::atomic<std::size_t> next{0};
    // Changed under the pool's lock, read without it by a caller waiting.
    std::atomic<std::size_t> joined{1};    // threads taking its chunks; the caller is one
    std::atomic<std::size_t> finished{0};  // chunks run or skipped
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // the first failure (under the pool's lock)

    std::size_t chunkStart(std::size_t k) const {
        const std::size_t base = size / chunks, extra = size % chunks;
        return begin + k * base + std::min(k, extra);
    }
    bool handedOut() const { return next.load(std::memory_order_relaxed) >= chunks; }
    bool done() const { return finished.load() == chunks && joined.load() == 0; }
};

// A short while a thread keeps asking before it sleeps: an evaluation runs
// loop after loop, each often shorter than a sleeping thread takes to wake.
constexpr auto kSpinFor = std::chrono::microseconds(50);

// The width of the loops this thread starts when a host bounded it
// (runWithThreads), or the loop whose chunk it runs was bounded; 0 for none.
thread_local std::size_t tWidthCap = 0;

// Worker threads of the child's own, made at its first loop: oneTBB's
// workers stayed in the parent, and its scheduler in the child waits for
// them. A thread waiting for its loop takes only that loop's chunks, never
// another's, so a loop run under a lock or inside a one-time build cannot
// have its thread pick up work that reaches the same lock.
class ChildPool {
public:
    // At most `most` workers, started as the loops ask for them.
    explicit ChildPool(std::size_t most) : most_(most) {}

    // Starts workers until `wanted` (within the most) serve the pool.
    void grow(std::size_t wanted) {
        const std::lock_guard<std::mutex> lock(growing_);
        wanted = std::min(wanted, most_);
        while (started_ < wanted) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (...) {
                // The user's process limit, or no room for a thread's state:
                // the loops run on the threads that started.
                return;
            }
            ++started_;
        }
        // Each has made its arena by now: what the next loop finds left is
        // what the started workers leave.
        while (ready_.load() < started_.load()) std::this_thread::yield();
    }
    std::size_t started() const { return started_.load(); }
    bool full() const { return started_.load() >= most_; }

    void run(ChildLoop& loop) {
        std::size_t sleepers;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(&loop);
            sleepers = sleeping_;
        }
        posted_.fetch_add(1);
        // Only as many as could take a chunk; the spinning ones see it anyway.
        const std::size_t helpers = std::min(loop.width, loop.chunks) - 1;
        for (std::size_t i = 0; i < std::min(helpers, sleepers); ++i) wake_.notify_one();
        takeChunks(loop);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --loop.joined;
            drop(loop);
        }
        const auto until = std::chrono::steady_clock::now() + kSpinFor;
        while (!loop.done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&loop] { return loop.done(); });
        if (loop.error) std::rethrow_exception(loop.error);
    }

private:
    // Runs chunks of the loop until none is left to take; the count of
    // those it ran or skipped is added under the lock.
    void takeChunks(ChildLoop& loop) {
        std::size_t done = 0;
        const std::size_t capBefore = tWidthCap;
        tWidthCap = loop.width;
        for (;;) {
            const std::size_t first = loop.next.fetch_add(loop.batch, std::memory_order_relaxed);
            if (first >= loop.chunks) break;
            const std::size_t last = std::min(loop.chunks, first + loop.batch);
            for (std::size_t k = first; k < last; ++k) {
                ++done;
                if (loop.failed.load(std::memory_order_relaxed)) continue;
                try {
                    enterEngineThread();
                    loop.fn(loop.ctx, loop.chunkStart(k), loop.chunkStart(k + 1));
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    if (!loop.error) loop.error = std::current_exception();
                    loop.failed.store(true, std::memory_order_relaxed);
                }
            }
        }
        tWidthCap = capBefore;
        const std::lock_guard<std::mutex> lock(mutex_);
        loop.finished += done;
    }

    // Under the lock: a loop with nothing left to hand out leaves the queue.
    void drop(ChildLoop& loop) {
        const auto at = std::find(waiting_.begin(), waiting_.end(), &loop);
        if (at != waiting_.end()) waiting_.erase(at);
    }

    // Under the lock: the oldest loop that still hands out chunks and has
    // room for one more thread.
    ChildLoop* open() {
        for (ChildLoop* loop : waiting_)
            if (!loop->handedOut() && loop->joined < loop->width) return loop;
        return nullptr;
    }

    void serve() {
        // Its thread-local data first, before it takes any work: without
        // room for it the worker takes none, and the loops run on the others.
        const bool usable = readyThreadLocalData();
        // The thread's malloc arena is made at its first allocation, which
        // is made here: its room is taken before the pool is grown again.
        std::free(std::malloc(1));
        ++ready_;
        if (!usable) return;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ChildLoop* loop = open();
            if (!loop) {
                const uint64_t seen = posted_.load();
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kSpinFor;
                while (posted_.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                lock.lock();
                ++sleeping_;
                wake_.wait(lock, [&] { return (loop = open()) != nullptr; });
                --sleeping_;
            }
            ++loop->joined;
            lock.unlock();
            takeChunks(*loop);
            lock.lock();
            --loop->joined;
            if (loop->handedOut()) drop(*loop);
            if (loop->done()) finished_.notify_all();
        }
    }

    std::mutex growing_;
    const std::size_t most_;
    std::atomic<std::size_t> started_{0};
    std::atomic<std::size_t> ready_{0};  // started workers past their first allocation
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<ChildLoop*> waiting_;
    std::size_t sleeping_ = 0;         // workers waiting on wake_ (under the lock)
    std::atomic<uint64_t> posted_{0};  // loops posted so far
};

// The pool of this process, made at its first loop; a grandchild forgets
// its parent's (those threads are not in it) and makes its own. Never
// destroyed: its threads wait on it to the end of the process.
std::atomic<ChildPool*> gPool{nullptr};
std::atomic<bool> gForgetRegistered{false};
std::mutex gMaking;

// The most workers of the child's loops: as a fresh process's pool, the
// user's process limit leaves a few threads to the host.
std::size_t childWorkersAtMost() {
    const std::size_t pool = poolSizeWithin(hardwareThreadCount(), startableThreadCount());
    return pool > 1 ? pool - 1 : 0;
}

// The workers the child's loops may have now: under an address-space or
// data limit each worker's stack and arena leave the loops room for their
// own work (a child started under a limit would otherwise spend all of it
// on workers and fail its first allocation), and a limit raised later gives
// the workers back.
std::size_t childWorkersWanted(std::size_t started) {
    uint64_t left = 0;
    if (!addressSpaceLeft(left)) return SIZE_MAX;
    const std::size_t pool = poolSizeForAddressSpace(hardwareThreadCount(), started, left);
    return pool > 1 ? pool - 1 : 0;
}

void forgetPool(void*) {
    gPool.store(nullptr, std::memory_order_relaxed);
    remakeInPlace(gMaking);
}

ChildPool& childPool() {
    if (ChildPool* pool = gPool.load(std::memory_order_acquire)) return *pool;
    if (!gForgetRegistered.exchange(true)) forgetInForkedChild(forgetPool, nullptr);
    // Built before it is shared, so that its threads start once.
    const std::lock_guard<std::mutex> lock(gMaking);
    if (ChildPool* pool = gPool.load(std::memory_order_acquire)) return *pool;
    ChildPool* made = new ChildPool(childWorkersAtMost());
    gPool.store(made, std::memory_order_release);
    return *made;
}

// As wide as a fresh process's loops: the thread setting, else every
// hardware thread, within a host's bound.
std::size_t loopWidth() {
    ensureEnvironmentRead();
    std::size_t width;
    {
        ThreadSettings& s = threadSettings();
        const std::lock_guard<std::mutex> lock(s.mutex);
        width = s.threads;
    }
    if (width == 0) width = hardwareThreadCount();
    if (tWidthCap != 0) width = std::min(width, tWidthCap);
    return std::max<std::size_t>(width, 1);
}

}  // namespace

void runInForkedChild(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    if (begin >= end) return;
    if (grain == 0) grain = 1;
    const std::size_t size = end - begin;
    const std::size_t width = loopWidth();
    if (width == 1 || size <= grain) {
        // As a chunk on a worker would, in the pieces a wider loop cuts.
        enterEngineThread();
        for (std::size_t at = begin; at < end;) {
            const std::size_t next = at + std::min(grain, end - at);
            fn(ctx, at, next);
            at = next;
        }
        return;
    }
    ChildLoop loop;
    loop.begin = begin;
    loop.size = size;
    loop.chunks = size / grain + (size % grain != 0);
    loop.batch = std::max<std::size_t>(1, loop.chunks / (width * 64));
    loop.width = width;
    loop.fn = fn;
    loop.ctx = ctx;
    ChildPool& pool = childPool();
    if (!pool.full()) pool.grow(childWorkersWanted(pool.started()));
    pool.run(loop);
}

std::size_t forkedChildWidthCap(std::size_t cap) { return std::exchange(tWidthCap, cap); }

}  // namespace quorvane::detail
