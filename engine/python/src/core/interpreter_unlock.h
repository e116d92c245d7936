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

// Notes that this module's binding registry is made in the running
// interpreter: from then on, the module's types belong to that interpreter,
// and once it ends (Py_FinalizeEx) a later one cannot load the module again
// (the registry outlives it, naming types that ended with it). Once, at the
// first import that gets that far. False with a Python error set when the
// end cannot be watched.
bool noteLoadingInterpreter();

// pybind11 keeps, for the thread that made its registry, the thread state it
// made it with, and takes the lock through that state on that thread: the
// main interpreter's, also while the thread holds the lock through a
// subinterpreter's. Forgotten (after the registry is made), pybind11 asks
// PyGILState_GetThisThreadState instead, which the module's link answers.
void forgetRegistryThreadState();

// Whether the interpreter the module was loaded by has ended. Every mark of
// the end here belongs to that interpreter: no later one loads the module.
bool loadingInterpreterEnded();

// Registers the end's mark with Python's atexit module; once, at import.
void watchInterpreterEnd();

// Whether the interpreter finalizes or is through, read from the runtime's
// own flags, never through a thread state: once it is, asking it whether
// this thread holds the lock is no longer safe.
bool interpreterEnding();

// Whether this thread holds the lock, through whichever of its thread states
// is current: a host's subinterpreter runs on a thread whose first state is
// the main interpreter's, and the interpreter's own check (PyGILState_Check)
// knows only that first one (it answers yes for every thread once a
// subinterpreter exists). Nor does the current state's thread id tell: a
// subinterpreter's runner lends the state made on the thread that created
// it. Safe to ask at any time: it reads the runtime's current state, never a
// thread state of this thread's that may be gone.
bool lockHeldHere();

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
    PyThreadState* outerState_;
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
//
// A thread takes it through its own thread state: the one its call into the
// engine gave the lock up with, or none where it holds the lock already.
// PyGILState_Ensure, which takes the state the thread first had, is left for
// the engine's own threads: inside a subinterpreter that state is the main
// interpreter's, and a thread that holds the lock through the
// subinterpreter's would wait for itself.
class InterpreterLockForCallable {
public:
    InterpreterLockForCallable();
    ~InterpreterLockForCallable();
    InterpreterLockForCallable(const InterpreterLockForCallable&) = delete;
    InterpreterLockForCallable& operator=(const InterpreterLockForCallable&) = delete;

private:
    enum class Taken { kHeldAlready, kOwnState, kEnsured };
    Taken taken_ = Taken::kHeldAlready;
    PyGILState_STATE state_{};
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
