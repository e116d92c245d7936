#pragma once

#include <quorvane/foundation/vec.h>

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// Any Python object as a Vec3f: a Vec3, or a sequence (not str or bytes) of
// three items with a float conversion, each rounded to 32 bits. False when it
// is neither; an exception from the object's length query propagates.
bool tryReadVec3(pybind11::handle object, Vec3f& out);

}  // namespace quorvane::py_bind
