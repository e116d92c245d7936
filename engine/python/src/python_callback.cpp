/*
 * Shares a Python callable among C++ owners and turns its answer into a flag.
 */
#include "python_callback.h"

namespace quorvane::py_bind {

namespace py = pybind11;

SharedCallable shareCallable(py::object callable) {
    return SharedCallable(new py::object(std::move(callable)), [](py::object* held) {
        py::gil_scoped_acquire lock;
        delete held;
    });
}

bool callbackAnswer(const py::object& answer) {
    // None is caught before the cast, which would read it as false.
    if (answer.is_none()) return true;
    return answer.cast<bool>();
}

}  // namespace quorvane::py_bind
