#pragma once

// The engine's exceptions never unwind through the scheduler's frames.
// oneTBB is a shared library on the process's shared C++ runtime: what it
// catches of a task's and throws again on the waiting thread, it catches and
// throws with that runtime. Where the engine links a runtime of its own (the
// Python module, which any program may embed, one linked with LLVM's libc++
// among them), that is not the runtime the engine threw with, and the process
// crashes in the rethrow. Whatever the engine hands the scheduler to run
// (a loop's body, an arena's or an isolated region's work) keeps its error
// here instead, in the engine's own frames, and the engine throws it again
// once the scheduler has returned.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace quorvane::detail {

class SchedulerErrors {
public:
    // Runs work, keeping the first exception any run throws.
    template <typename Work>
    void run(Work&& work) {
        try {
            std::forward<Work>(work)();
#ifdef __GLIBCXX__
        } catch (abi::__forced_unwind&) {
            // A thread being cancelled: not an error to keep, and it must go on.
            throw;
#endif
        } catch (...) {
            keep(std::current_exception());
        }
    }

    // Whether a run failed: the runs not yet begun have nothing left to do.
    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Throws the kept exception, if any, on the engine's side.
    void rethrowIfAny() const {
        if (failed()) std::rethrow_exception(error_);
    }

private:
    void keep(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.load(std::memory_order_relaxed)) return;
        error_ = std::move(error);
        failed_.store(true, std::memory_order_release);
    }

    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

}  // namespace quorvane::detail
