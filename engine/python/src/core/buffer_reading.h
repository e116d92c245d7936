#pragma once

// Numeric buffers (numpy arrays, memoryviews, array.array, ArrayViews) read
// in one pass as doubles in row-major order.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace quorvane::py_bind {

// False for objects without the buffer protocol, bytes and bytearray, a
// refused request (the Python error is cleared) and unknown element formats.
bool tryReadNumericBuffer(pybind11::handle object, std::vector<double>& values,
                          std::vector<uint64_t>* shape = nullptr);

// The elements of a requested buffer, following its strides. False for an
// element format it does not know, unless the buffer holds no elements.
bool readBufferValues(const Py_buffer& buffer, std::vector<double>& values);

}  // namespace quorvane::py_bind
