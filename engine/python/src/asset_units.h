#pragma once

// The pieces of the asset binding unit that need no header of their own.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// frame_to_seconds, seconds_to_frame and the path functions.
void bindTimePathFunctions(pybind11::module_& module);
// LodCamera, LodSettings, LodPlan, plan_lod and apply_lod.
void bindLod(pybind11::module_& module);

}  // namespace quorvane::py_bind
