#pragma once

// Whether an address lies on the calling thread's own stack. The interpreter
// runs a thread's Python with the frame bookkeeping of its eval loop on that
// thread's stack, whichever thread state it runs under: a state lent by
// another thread (a subinterpreter's first state, which its runner borrows
// from the thread that made it) still points into the stack of the thread
// that runs it now, and into no other.

#include <cstdint>

namespace quorvane::py_bind {

// Reads this thread's stack bounds once, for the checks to come. The C
// library may allocate to find them: called where nothing unwinds (the start
// of a call, the import), so that a later check during an unwind reads the
// bounds it kept. Safe to call again.
void noteThreadStack();

enum class OnThisStack { kYes, kNo, kUnknown };

// Unknown when the bounds could not be read.
OnThisStack onThisThreadsStack(const void* address);

}  // namespace quorvane::py_bind
