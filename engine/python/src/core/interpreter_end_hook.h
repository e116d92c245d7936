#pragma once

// A function of this module's run among the interpreter's last steps. The
// interpreter's table of such functions (Py_AtExit) has room for a few
// dozen, and a host may have filled it: the function then runs as the
// interpreter clears its own dictionary instead, a step before.

namespace quorvane::py_bind {

// With the lock, in the main interpreter. False with a Python error set when
// neither way could be taken.
bool runAtInterpreterEnd(void (*function)());

}  // namespace quorvane::py_bind
