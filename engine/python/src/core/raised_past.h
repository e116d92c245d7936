#pragma once

// Whether an instance ends because a Python error was raised past it: the
// function that made it raised, a generator holding it was closed by
// GeneratorExit. Two ways show that as its end begins: an error pending
// (pybind11 sets it aside before it runs the C++ destructor, so only the end
// itself sees it), and a mark a going traceback left on it: a frame an error
// left keeps its locals for the traceback, which frees them only once the
// error was handled (the end of the except clause, a generator's close
// clearing its GeneratorExit), when no error is pending any more; as it goes
// it marks the writers that frame held (itself, or within whatever it held,
// as the collector follows it), and the mark stays until the writer ends,
// however much later something else lets it go. An instance that merely ends
// meanwhile (collected by a cycle collection a local's end ran, dropped by a
// weak reference's callback) was not left by that error.

#include <Python.h>

namespace quorvane::py_bind {

// For the C++ object whose instance's end runs now on this thread (its
// destructor): whether that end began while an error was raised past it.
bool endingWhileRaised() noexcept;

// Around one instance's end (instance_ends.cpp): what endingWhileRaised
// answers meanwhile, and after it, what it answered before.
class InstanceEndScope {
public:
    explicit InstanceEndScope(PyObject* self) noexcept;
    ~InstanceEndScope();
    InstanceEndScope(const InstanceEndScope&) = delete;
    InstanceEndScope& operator=(const InstanceEndScope&) = delete;

private:
    bool outer_;
};

// A bound type whose instances' end asks endingWhileRaised (a writer's): a
// going traceback notes the instances of such types (and their subclasses)
// alone. Once for each type, the interpreter lock held.
void noteEndThatAsks(PyTypeObject* type);

// Has the interpreter's tracebacks note, as they go, the instances (of
// `instances`, pybind11's base of every bound type) their frames hold: once
// for the process, the interpreter lock held.
void noteTracebacksGoing(PyTypeObject* instances);

}  // namespace quorvane::py_bind
