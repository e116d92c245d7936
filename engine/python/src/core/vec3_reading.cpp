/*
 * Turns a Python object into a Vec3f, telling an unsuitable object (false) from one whose own
 * length or item access failed (exception).
 */
#include "vec3_reading.h"

namespace quorvane::py_bind {

bool tryReadVec3(pybind11::handle object, Vec3f& out) {
    namespace py = pybind11;
    if (py::isinstance<Vec3f>(object)) {
        out = object.cast<const Vec3f&>();
        return true;
    }
    PyObject* raw = object.ptr();
    if (!PySequence_Check(raw) || PyUnicode_Check(raw) || PyBytes_Check(raw)) return false;
    const Py_ssize_t length = PySequence_Size(raw);
    if (length < 0) throw py::error_already_set();
    if (length != 3) return false;
    float values[3];
    for (Py_ssize_t i = 0; i < 3; ++i) {
        // The sequence's own failure is the caller's to see, not a non-number.
        PyObject* item = PySequence_GetItem(raw, i);
        if (item == nullptr) throw py::error_already_set();
        const double value = PyFloat_AsDouble(item);
        Py_DECREF(item);
        // -1.0 is also a legitimate item, so only a pending Python error marks a failure; clearing
        // it lets false return with none set.
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        values[i] = static_cast<float>(value);
    }
    // Written only once all three items have converted, so a false return leaves out as it was.
    out = Vec3f{values[0], values[1], values[2]};
    return true;
}

}  // namespace quorvane::py_bind
