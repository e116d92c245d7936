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
// a thread that would ask after the mark does not, but while the thread that
// marked it is inside a call of its own (from an atexit function that runs
// after the mark).

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// Registers the end's mark with Python's atexit module; once, at import.
void watchInterpreterEnd();

// Whether the interpreter finalizes or is through, read from the runtime's
// own flags, never through a thread state: once it is, asking it whether
// this thread holds the lock is no longer safe.
bool interpreterEnding();

// Gives the lock up for a call into the engine and answers the thread state
// to take it back with, or keeps it and answers null: while the interpreter
// finalizes, or once its end is marked, for every thread but the one that
// marked it. That one still runs the atexit functions registered before
// this module's, which may call into the engine as at any other time: the
// interpreter cannot finalize while it is inside a call, so the threads the
// call waits for (callables of its own, another writer's) may have the lock.
PyThreadState* releaseInterpreter();

// Takes the lock back for what releaseInterpreter answered, or, for another
// thread once the interpreter ends, waits for the process's end without
// returning.
void takeInterpreterBack(PyThreadState* saved);

// Also notes, for the callables the call runs on this thread, whether it
// gave the lock up: a thread that did not still holds it.
class InterpreterUnlock {
public:
    InterpreterUnlock();
    ~InterpreterUnlock();
    InterpreterUnlock(const InterpreterUnlock&) = delete;
    InterpreterUnlock& operator=(const InterpreterUnlock&) = delete;

private:
    PyThreadState* saved_;
    int outer_;
};

// Calls a Python callable from a thread inside the engine (the caller holds
// the lock) and answers its result, null with the Python error set. Should
// the callable outlast the end's wait and ask for the lock while the
// interpreter finalizes, the interpreter ends the thread by unwinding its
// frames, which would run the engine's destructors without the lock; the
// thread waits for the process's end there instead.
PyObject* callFromEngine(PyObject* callable, PyObject* arguments);

// The lock taken by a thread that calls Python from inside the engine (a
// feed, a progress callable, the release of a kept callable). Once the
// interpreter ends it is refused with an error the engine's call ends
// with, rather than the interpreter ending a thread of the engine's pool;
// the refusal touches nothing of the interpreter's, which may be gone.
class InterpreterLockForCallable {
public:
    InterpreterLockForCallable();
    ~InterpreterLockForCallable();
    InterpreterLockForCallable(const InterpreterLockForCallable&) = delete;
    InterpreterLockForCallable& operator=(const InterpreterLockForCallable&) = delete;

private:
    PyGILState_STATE state_;
    int outer_;
};

// What a callable the engine calls on the thread that holds the lock (a
// brush's weight, a lasso's projector, a lookup) goes through. Its Python
// may let the lock go, and the interpreter finalize meanwhile: it is called
// through callFromEngine, so that the thread the interpreter then ends never
// unwinds the engine's frames, and one asked for once the interpreter is
// through is refused as InterpreterLockForCallable refuses it.
pybind11::object callHoldingLock(const pybind11::handle& callable, const pybind11::tuple& arguments);

}  // namespace quorvane::py_bind
