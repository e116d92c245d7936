#pragma once

// The interpreter the Python benchmarks share, with the built module on its
// path; it stays up for the whole run.

#include <pybind11/embed.h>

inline pybind11::module_& quorvaneCore() {
    namespace py = pybind11;
    static py::scoped_interpreter interpreter;
    static py::module_ module = [] {
        py::module_::import("sys").attr("path").attr("insert")(0, QUORVANE_PYTHON_MODULE_DIR);
        return py::module_::import("quorvane_core");
    }();
    return module;
}
