#pragma once

#include <quorvane/foundation/parallel.h>

#include <cstddef>

namespace quorvane::detail {

// Before a loop runs in the arena the caller is in, as wide as it may be
// there (the calling thread among them): the first time the pool reaches that width, starts
// its workers and has each make what it holds per thread (its thread-local
// block, its list of exit notes, the host's entry hook) while the memory is
// there. oneTBB starts a worker only when work reaches it, at any later
// point of a loop, and the C library ends the process when a thread cannot
// have its thread-local block or its exit note: a limit lowered after the
// first loop then finds the workers made. Waits a bounded time for workers
// that are slow to start; the loop then goes on with those it has. `runLoop`
// runs the warming's chunks as any loop's, so that a worker that cannot
// start holds the pool as it would there.
using LoopRunner = void (*)(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx);
void warmPoolTo(LoopRunner runLoop);

// The threads a loop in the caller's arena may have at once.
std::size_t loopWidthHere();

// Marks the calling thread as running a loop's chunks while it lives: a loop
// nested in a loop does not wait for workers its outer loop holds.
class InLoop {
public:
    InLoop();
    ~InLoop();
    InLoop(const InLoop&) = delete;
    InLoop& operator=(const InLoop&) = delete;
    static bool here();
};

}  // namespace quorvane::detail
