#pragma once

// The Python Scale and ScaleMesh classes, the scale mesh build, the
// prototype name functions and the scale map bake.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindScaleMesh(pybind11::module_& module);

}  // namespace quorvane::py_bind
