#pragma once

// The interpreter lock given up for a call into the engine and taken again
// at its end, as pybind11's gil_scoped_release does, with one difference: a
// thread that asks for the lock once the interpreter shuts down is ended by
// the interpreter, and that thread exit unwinds this C++ frame through
// destructors that may not throw, so the whole process aborts (a daemon
// thread inside an evaluation when the script ends). Such a thread is one
// the interpreter no longer runs, so it waits instead for the process to
// end, which is then under way.
//
// Being asked for the lock must never overlap the interpreter's last steps:
// a function of Python's atexit module (which runs before those steps)
// marks the end and then lets every thread already asking have the lock;
// a thread that would ask after the mark does not.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// Registers the end's mark with Python's atexit module; once, at import.
void watchInterpreterEnd();

// Whether the interpreter's end is marked or under way: what no longer
// releases or asks for the lock.
bool interpreterEnding();

// Takes the lock back for `saved`, or, once the interpreter ends, waits
// for the process's end without returning.
void takeInterpreterBack(PyThreadState* saved);

class InterpreterUnlock {
public:
    // While the interpreter ends, the lock is kept: a thread that runs then
    // is the one ending it, or one that will not be let back in.
    InterpreterUnlock() {
        if (!interpreterEnding()) saved_ = PyEval_SaveThread();
    }
    ~InterpreterUnlock() {
        if (saved_) takeInterpreterBack(saved_);
    }
    InterpreterUnlock(const InterpreterUnlock&) = delete;
    InterpreterUnlock& operator=(const InterpreterUnlock&) = delete;

private:
    PyThreadState* saved_ = nullptr;
};

// The lock taken by a thread that calls Python from inside the engine (a
// feed, a progress callable, the release of a kept callable). Once the
// interpreter ends it is refused with an error the engine's call ends
// with, rather than the interpreter ending a thread of the engine's pool.
class InterpreterLockForCallable {
public:
    InterpreterLockForCallable();
    ~InterpreterLockForCallable();
    InterpreterLockForCallable(const InterpreterLockForCallable&) = delete;
    InterpreterLockForCallable& operator=(const InterpreterLockForCallable&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace quorvane::py_bind
