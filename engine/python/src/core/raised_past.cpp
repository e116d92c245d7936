#include "core/raised_past.h"

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

namespace {

// Tracebacks being freed on this thread (each nested one counts).
thread_local int tracebacksGoing = 0;
thread_local bool endRaised = false;

// The interpreter's traceback end this one hands over to (another module
// may have put its own there first).
destructor tracebackEnd = nullptr;

extern "C" void countedTracebackEnd(PyObject* traceback) {
    ++tracebacksGoing;
    tracebackEnd(traceback);
    --tracebacksGoing;
}

}  // namespace

bool endingWhileRaised() noexcept { return endRaised; }

InstanceEndScope::InstanceEndScope() noexcept : outer_(endRaised) {
    endRaised = PyErr_Occurred() != nullptr || tracebacksGoing > 0;
}

InstanceEndScope::~InstanceEndScope() { endRaised = outer_; }

void countTracebacksGoing() {
    if (tracebackEnd != nullptr) return;
    tracebackEnd = PyTraceBack_Type.tp_dealloc;
    PyTraceBack_Type.tp_dealloc = countedTracebackEnd;
}

}  // namespace quorvane::py_bind
