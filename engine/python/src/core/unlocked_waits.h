#pragma once

// Calls that may wait run without the interpreter lock. What they wait for
// can be another Python thread of this process: a writer's temporary file it
// holds open, a target it is moving a file onto, a cache lock its evaluation
// holds. That thread needs the lock to finish (to close its writer, to return
// from its call), so a wait that kept the lock would last the whole bound of
// the wait and fail, and every other Python thread would stand still
// meanwhile. Whatever such a call reads while unlocked is its own: copied,
// or marked busy, before the lock goes.

#include "core/interpreter_unlock.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

namespace quorvane::py_bind {

// Runs `work` with the interpreter lock released and returns its result.
template <typename Work>
decltype(auto) withoutInterpreterLock(Work&& work) {
    InterpreterUnlock released;
    return std::forward<Work>(work)();
}

// Gives the interpreter lock up for a scope when this thread holds it: for
// a destructor that may wait (a writer collected unclosed still moves its
// file onto the target), which Python runs with the lock and C++ may run
// without it. It is kept when releaseInterpreter keeps it: while the
// interpreter finalizes no other Python thread runs that a wait could be for
// (and the interpreter is not asked whether this thread holds it then).
class LockReleasedIfHeld {
public:
    LockReleasedIfHeld() {
        if (!interpreterEnding() && lockHeldHere()) released_.emplace();
    }

private:
    std::optional<InterpreterUnlock> released_;
};

}  // namespace quorvane::py_bind
