#pragma once

// The process's exit while threads are still inside calls into the engine
// that gave the interpreter lock up (daemon threads evaluating when the
// script ends). The interpreter finalizes without waiting for them, and the
// exit that follows destroys the engine's process-wide objects (operator
// tables, the releaser that frees old results on its own thread) under the
// threads still using them, so the process dies of a signal or hangs instead
// of giving the script's status. Such a call is counted for as long as it
// runs; an exit that still finds one flushes the C library's streams and ends
// the process at once with the status it was given, leaving those objects to
// the process's end. With none under way, the exit destroys them as always.

#include <Python.h>

namespace quorvane::py_bind {

// Arms the exit's check at the interpreter's end; once, at import.
void watchEngineCallsAtExit();

// Counts the call in, while this thread still holds the lock, then gives the
// lock up as releaseInterpreter does and answers what it answers.
PyThreadState* releaseForEngineCall();

// Counts the call out (its engine work is done, nothing of the engine's is
// read past this), then takes the lock back as takeInterpreterBack does when
// it was given up.
void takeBackAfterEngineCall(PyThreadState* saved);

}  // namespace quorvane::py_bind
