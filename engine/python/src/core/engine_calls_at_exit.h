#pragma once

// The process's exit while threads are still inside calls into the engine
// that gave the interpreter lock up (daemon threads evaluating when the
// script ends). The interpreter finalizes without waiting for them, and the
// exit that follows destroys the engine's process-wide objects (operator
// tables, the releaser that frees old results on its own thread) under the
// threads still using them. Such a call is counted for as long as it runs;
// the exit first lets the calls under way end (a call asks nothing more of
// the interpreter past its end: its callables are refused, a simulation
// without one stops at its next frame, and the thread then waits for the
// process's end outside the engine), then goes on as always: every exit
// function and destructor of the process and its libraries runs, with the
// script's status.

#include <Python.h>

namespace quorvane::py_bind {

// Arms the exit's wait at the interpreter's end; once, at import. Throws the
// Python error when the end cannot be watched.
void watchEngineCallsAtExit();

// Counts the call in, while this thread still holds the lock, then gives the
// lock up as releaseInterpreter does and answers what it answers.
PyThreadState* releaseForEngineCall();

// Counts the call out (its engine work is done, nothing of the engine's is
// read past this), then takes the lock back as takeInterpreterBack does when
// it was given up.
void takeBackAfterEngineCall(PyThreadState* saved);

}  // namespace quorvane::py_bind
