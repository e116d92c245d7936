#include "alembic_unit.h"
#include "alembic_writer_holder.h"

#include <quorvane/alembic/error.h>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

PyObject* alembicError = nullptr;

}  // namespace

void bindAlembicError(py::module_& module) {
    // Registered after the core unit's translators, so tried before them.
    alembicError = py::register_exception<AlembicError>(module, "AlembicError", PyExc_RuntimeError).ptr();
}

py::handle alembicErrorClass() { return alembicError ? alembicError : PyExc_RuntimeError; }

void reportUnraisableClose(const char* what, const std::string& message) {
    py::error_scope pending;  // a Python error pending at collection is put back
    PyErr_SetString(alembicErrorClass().ptr(), message.c_str());
    const py::str context(std::string("closing an unclosed ") + what);
    PyErr_WriteUnraisable(context.ptr());
}

}  // namespace quorvane::py_bind
