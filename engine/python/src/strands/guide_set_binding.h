#pragma once

// The Python Guide and GuideSet classes.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindGuideSet(pybind11::module_& module);

}  // namespace quorvane::py_bind
