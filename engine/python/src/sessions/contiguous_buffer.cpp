/*
 * Holds a Python buffer from construction to destruction.
 */
#include "contiguous_buffer.h"

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

ContiguousBytes::ContiguousBytes(py::handle object) {
    if (!PyObject_CheckBuffer(object.ptr()))
        throw py::type_error("Object of type '" + std::string(Py_TYPE(object.ptr())->tp_name) +
                             "' is not an instance of 'buffer'");
    // When this throws, the destructor does not run, so no buffer is released that was never
    // obtained.
    if (PyObject_GetBuffer(object.ptr(), &buffer_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
        throw py::error_already_set();
}

// Releasing needs the interpreter lock.
ContiguousBytes::~ContiguousBytes() { PyBuffer_Release(&buffer_); }

}  // namespace quorvane::py_bind
