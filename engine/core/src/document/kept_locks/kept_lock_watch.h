#pragma once

// A watch over the engine's kept locks (those that cross fork(), which the
// fork takes one after another) for the rule that none is taken while the
// same thread holds another. Only in the program that links
// kept_lock_watch.cpp, which stands in for the C library's mutex calls.

#include <cstddef>

namespace quorvane::testing {

struct KeptLockNesting {
    std::size_t takings = 0;        // takings of a kept lock seen
    std::size_t count = 0;          // takings of a kept lock while another was held
    const void* held = nullptr;     // in the first of them, the lock held
    const void* taken = nullptr;    // and the one taken
};

// Begins (or ends) watching afresh; the calling thread is taken to hold none.
void watchKeptLocks(bool on);

KeptLockNesting keptLockNesting();

}  // namespace quorvane::testing
