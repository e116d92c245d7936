// The extension's one export. Written out rather than through PYBIND11_MODULE
// so that test builds can claim another interpreter version.

#include "interpreter_version.h"
#include "module_body.h"

#include <quorvane/foundation/memory_reserve.h>

#include <Python.h>

#include <exception>

#define QUORVANE_PY_TEXT2(x) #x
#define QUORVANE_PY_TEXT(x) QUORVANE_PY_TEXT2(x)
#ifndef QUORVANE_PYTHON_BUILD_VERSION
#define QUORVANE_PYTHON_BUILD_VERSION QUORVANE_PY_TEXT(PY_MAJOR_VERSION) "." QUORVANE_PY_TEXT(PY_MINOR_VERSION)
#endif

extern "C" PYBIND11_EXPORT PyObject* PyInit_quorvane_core() {
    const char* build = QUORVANE_PYTHON_BUILD_VERSION;
    const char* runtime = Py_GetVersion();
    if (!quorvane::py_bind::interpreterFitsBuild(build, runtime)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                     "incompatible: %s.",
                     build, runtime);
        return nullptr;
    }
    // A failed allocation in the engine raises MemoryError instead of ending
    // the interpreter in a destructor that allocates.
    quorvane::holdMemoryReserve();
    pybind11::detail::get_internals();
    static PyModuleDef definition;
    auto module = pybind11::module_::create_extension_module("quorvane_core", nullptr, &definition);
    try {
        quorvane::py_bind::initModule(module);
        return module.release().ptr();
    } catch (pybind11::error_already_set& error) {
        pybind11::raise_from(error, PyExc_ImportError, "initialization failed");
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ImportError, error.what());
        return nullptr;
    }
}
