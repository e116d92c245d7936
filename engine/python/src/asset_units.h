#pragma once

// The pieces of the asset binding unit that are plain module functions.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// frame_to_seconds, seconds_to_frame and the path functions.
void bindTimePathFunctions(pybind11::module_& module);

}  // namespace quorvane::py_bind
