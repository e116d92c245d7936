#pragma once

// The Python Texture class, load_texture and file_stamp.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindTexture(pybind11::module_& module);

}  // namespace quorvane::py_bind
