#pragma once

// The Python GroomData, CacheRef, CardBakeRef and GroomFile classes, the
// groom file functions and apply_guide_poses.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindGroomFile(pybind11::module_& module);

}  // namespace quorvane::py_bind
