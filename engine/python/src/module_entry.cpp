// The extension's one export. Written out rather than through PYBIND11_MODULE
// so that test builds can claim another interpreter version.

#include "core/interpreter_unlock.h"
#include "interpreter_version.h"
#include "module_body.h"

#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/foundation/parallel.h>

#include <Python.h>

#include <exception>
#include <new>

namespace {

bool inSubinterpreter() {
#if PY_VERSION_HEX >= 0x03090000
    return PyThreadState_GetInterpreter(PyThreadState_Get()) != PyInterpreterState_Main();
#else
    return PyThreadState_Get()->interp != PyInterpreterState_Main();
#endif
}

}  // namespace

#define QUORVANE_PY_TEXT2(x) #x
#define QUORVANE_PY_TEXT(x) QUORVANE_PY_TEXT2(x)
#ifndef QUORVANE_PYTHON_BUILD_VERSION
#define QUORVANE_PYTHON_BUILD_VERSION QUORVANE_PY_TEXT(PY_MAJOR_VERSION) "." QUORVANE_PY_TEXT(PY_MINOR_VERSION)
#endif

#ifdef QUORVANE_PYTHON_ENTRY_HOOK
// A test build's note that the module's entry was reached.
extern "C" void QUORVANE_PYTHON_ENTRY_HOOK();
#endif

extern "C" PYBIND11_EXPORT PyObject* PyInit_quorvane_core() {
#ifdef QUORVANE_PYTHON_ENTRY_HOOK
    QUORVANE_PYTHON_ENTRY_HOOK();
#endif
    const char* build = QUORVANE_PYTHON_BUILD_VERSION;
    const char* runtime = Py_GetVersion();
    if (!quorvane::py_bind::interpreterFitsBuild(build, runtime)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                     "incompatible: %s.",
                     build, runtime);
        return nullptr;
    }
    // pybind11 keeps one registry of the module's types for the process and
    // makes it through the main interpreter's thread state: made from a
    // subinterpreter, it would wait for the lock the thread holds through
    // that interpreter's. Once the main interpreter has the module, a
    // subinterpreter's import shares it without coming here.
    if (inSubinterpreter()) {
        PyErr_SetString(PyExc_ImportError,
                        "quorvane_core cannot be imported first in a subinterpreter: its binding library (pybind11) "
                        "registers the module's types through the main interpreter; import quorvane_core in the "
                        "main interpreter first");
        return nullptr;
    }
    // The registry outlives the interpreter that made it, and names types
    // that ended with it.
    if (quorvane::py_bind::loadingInterpreterEnded()) {
        PyErr_SetString(PyExc_ImportError,
                        "quorvane_core cannot be loaded again after the Python interpreter that loaded it ended "
                        "(Py_FinalizeEx): its binding library (pybind11) keeps that interpreter's types for the "
                        "process; load it in a new process");
        return nullptr;
    }
    // The importing thread's notes for the ends of its thread_local objects
    // are made before any work, while the memory is there, and its
    // thread-local data; without room for that the import fails.
    if (!quorvane::tryEnterEngineThread()) {
        PyErr_NoMemory();
        return nullptr;
    }
    // A failed allocation in the engine raises MemoryError instead of ending
    // the interpreter in a destructor that allocates.
    quorvane::holdMemoryReserve();
    if (!quorvane::py_bind::noteLoadingInterpreter()) return nullptr;
    pybind11::detail::get_internals();
    quorvane::py_bind::forgetRegistryThreadState();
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
