#include "python_callback.h"

#include "core/interpreter_unlock.h"

#include <stdexcept>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

thread_local RaisedPastCall* innermostScope = nullptr;

// "<type>: <message>" on one line: the engine lists it among its errors.
std::string oneLine(const py::error_already_set& error) {
    std::string text = py::str(error.type().attr("__name__")).cast<std::string>();
    const std::string message = py::str(error.value()).cast<std::string>();
    if (!message.empty()) text += ": " + message;
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

SharedCallable shareCallable(py::object callable) {
    return SharedCallable(new py::object(std::move(callable)), [](py::object* held) {
        // Once the interpreter ends it is left: the process is ending, and
        // asking for the lock then would end this thread.
        try {
            const InterpreterLockForCallable lock;
            delete held;
        } catch (const std::runtime_error&) {
        }
    });
}

bool callbackAnswer(const py::object& answer) {
    if (answer.is_none()) return true;
    return answer.cast<bool>();
}

RaisedPastCall::RaisedPastCall() : outer_(innermostScope) { innermostScope = this; }

RaisedPastCall::~RaisedPastCall() { innermostScope = outer_; }

void RaisedPastCall::raiseIfAny() {
    if (!raised_) return;
    py::error_already_set error = std::move(*raised_);
    raised_.reset();
    throw error;
}

bool RaisedPastCall::stopping() { return innermostScope && innermostScope->raised_; }

bool callCallback(const SharedCallable& callable, const py::tuple& arguments) {
    RaisedPastCall* scope = innermostScope;
    if (scope && scope->raised_) return false;
    try {
        PyObject* answer = callFromEngine(callable->ptr(), arguments.ptr());
        if (!answer) throw py::error_already_set();
        return callbackAnswer(py::reinterpret_steal<py::object>(answer));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception) && scope) {
            scope->raised_ = std::move(error);
            return false;
        }
        throw std::runtime_error(oneLine(error));
    }
}

}  // namespace quorvane::py_bind
