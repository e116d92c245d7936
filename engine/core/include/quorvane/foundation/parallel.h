#pragma once

// The engine's one data-parallel loop and the process-wide thread setting.
// oneTBB stays behind the out-of-line core so that it exists once and no
// public header pulls it in.

#include <cstddef>
#include <cstdint>

namespace quorvane {

// A function each thread that does the engine's work runs once, in normal
// context, before that work: a host gives its threads what a thread needs
// for its own (a crash reporter's signal stack). Loop chunks, a loop run
// inline, the engine's own threads and a host's evaluation threads call
// enterEngineThread; a thread runs a newly set hook again. Null sets none.
void setThreadEntryHook(void (*hook)());
void enterEngineThread();
// enterEngineThread for a thread that answers a shortage by taking no work
// (a thread of the engine's own as it starts): false, with nothing thrown,
// when there is no room for its thread-local data. A throw there would be
// the thread's first touch of the C++ runtime's own thread-local data,
// which a module that links the runtime in (the Python module) has made at
// that touch, and the loader ends the process where it cannot.
bool tryEnterEngineThread() noexcept;

namespace detail {

// Processes the half-open range [a, b); ctx is passed through unchanged.
using LoopFunction = void (*)(const void* ctx, std::size_t a, std::size_t b);

// The out-of-line loop: runs fn over [begin, end) in chunks, splitting only
// while a piece holds more than `grain` indices, inside the engine arena when
// one is set. `grain` should be at least 1; 0 is taken as 1.
void parallelRange(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx);

template <typename Body>
void parallelRangeThunk(const void* ctx, std::size_t a, std::size_t b) {
    const Body& body = *static_cast<const Body*>(ctx);
    for (std::size_t i = a; i < b; ++i) body(i);
}

}  // namespace detail

// Calls body(i) for every i in [begin, end). Ranges of no more than `grain`
// indices run in order on the calling thread with no task, lock or arena;
// larger ones are split into chunks that run in ascending order inside, in no
// fixed order between them. The body is used in place, never copied, and is
// called as a read-only object from several threads at once. Grain 0 counts
// as 1. An exception from the body reaches the caller.
template <typename Body>
inline void parallelRange(std::size_t begin, std::size_t end, const Body& body, std::size_t grain) {
    if (begin >= end) return;
    const std::size_t g = grain == 0 ? 1 : grain;
    if (end - begin <= g) {
        // The calling thread may be one the engine has not seen yet (a worker
        // of another library's pool): it runs the hook as a chunk's does.
        enterEngineThread();
        for (std::size_t i = begin; i < end; ++i) body(i);
        return;
    }
    detail::parallelRange(begin, end, g, &detail::parallelRangeThunk<Body>, static_cast<const void*>(&body));
}

// Limits every later loop of the process to n threads (0, or at least the
// hardware thread count, means all cores). Wins over QUORVANE_THREADS, which
// is then never read.
void setThreadCount(std::size_t n);

// The limit loops run under: the set count, or the hardware thread count.
std::size_t threadCount();

// Runs fn(ctx) bounded to n threads; used by hosts that run engine work on
// threads of their own. n 0, or at least the current limit, calls fn directly.
void runWithThreads(std::size_t n, void (*fn)(void* ctx), void* ctx);

// QUORVANE_THREADS as a count: 0 when unset, empty or not wholly a number.
// Changes no setting.
unsigned long threadCountFromEnvironment();

}  // namespace quorvane
