#include "reference_unit.h"

#include <quorvane/photos/camera_solve.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The number a camera key (or an item of its sequence) holds. A value that
// does not convert is the binding library's failed conversion, a
// RuntimeError, in words naming the key: pybind11's own names only the C++
// type.
double numberAt(const char* key, py::handle value) {
    py::detail::make_caster<double> caster;
    if (caster.load(value, true)) return static_cast<double>(caster);
    PyErr_Clear();  // an int past a double's range leaves its OverflowError
    if (PyLong_Check(value.ptr()))
        throw std::runtime_error(std::string("camera '") + key +
                                 "' is a finite number, not an int past the range of a double");
    throw std::runtime_error(std::string("camera '") + key + "' is a number, not " + Py_TYPE(value.ptr())->tp_name);
}

// The items of a camera key that holds a list (of numbers, or of rows). A
// value that is no list at all fails as a number that does not convert does.
py::iterator itemsOf(const char* key, py::handle sequence) {
    PyObject* items = PyObject_GetIter(sequence.ptr());
    if (items != nullptr) return py::reinterpret_steal<py::iterator>(items);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw std::runtime_error(std::string("camera '") + key + "' is a list of numbers, not " +
                             Py_TYPE(sequence.ptr())->tp_name);
}

std::vector<double> numbers(const char* key, py::handle sequence) {
    std::vector<double> out;
    for (py::handle item : itemsOf(key, sequence)) out.push_back(numberAt(key, item));
    return out;
}

// A short row or position is the caller's fault, raised as the engine's
// vector subscript check would.
double at(const std::vector<double>& values, std::size_t i) {
    if (i >= values.size()) throw py::index_error("invalid vector subscript");
    return values[i];
}

}  // namespace

CameraDict readCameraDict(py::handle object) {
    const py::dict dict = py::dict(py::reinterpret_borrow<py::object>(object));
    CameraDict out;
    ReferenceCamera& camera = out.camera;
    if (dict.contains("width")) camera.width = numberAt("width", dict["width"]);
    if (dict.contains("height")) camera.height = numberAt("height", dict["height"]);
    if (dict.contains("matrix")) {
        const std::vector<double> m = numbers("matrix", dict["matrix"]);
        if (m.size() != 16) throw py::value_error("camera matrix: 16 numbers");
        for (int i = 0; i < 3; ++i) {
            Vec3d axis{m[4 * i], m[4 * i + 1], m[4 * i + 2]};
            const double len = length(axis);
            if (len > 0.0) axis = axis * (1.0 / len);
            camera.rotation(0, i) = axis.x;
            camera.rotation(1, i) = axis.y;
            camera.rotation(2, i) = axis.z;
        }
        camera.position = {m[12], m[13], m[14]};
    } else {
        const py::object rows = dict["rotation"];
        std::vector<std::vector<double>> rotation;
        for (py::handle row : itemsOf("rotation", rows)) rotation.push_back(numbers("rotation", row));
        if (rotation.size() != 3) throw py::value_error("camera rotation: 3x3");
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) camera.rotation(r, c) = at(rotation[r], c);
        const std::vector<double> position = numbers("position", dict["position"]);
        camera.position = {at(position, 0), at(position, 1), at(position, 2)};
    }
    if (dict.contains("focal_px")) {
        camera.focalPx = numberAt("focal_px", dict["focal_px"]);
    } else if (dict.contains("focal_mm")) {
        out.focalInMm = true;
        out.focalMm = numberAt("focal_mm", dict["focal_mm"]);
        out.apertureIn = numberAt("aperture_in", dict["aperture_in"]);
        camera.focalPx = focalMmToPixels(out.focalMm, camera.width, out.apertureIn);
    } else {
        throw py::value_error("camera: focal_px, or focal_mm and aperture_in");
    }
    return out;
}

void settleCameraWidth(CameraDict& camera, const RefImage& photo, const RefImage& mask) {
    ReferenceCamera& c = camera.camera;
    if (!(c.width > 0.0)) {
        const RefImage& sized = photo.valid() ? photo : mask;
        c.width = sized.width;
        c.height = sized.height;
    }
    if (camera.focalInMm) c.focalPx = focalMmToPixels(camera.focalMm, c.width, camera.apertureIn);
}

py::dict cameraResultDict(const ReferenceCamera& camera, double rms, const std::vector<double>& errors, bool ok,
                          const std::string& error) {
    py::dict dict;
    dict["ok"] = ok;
    dict["error"] = error;
    py::list rows;
    for (int r = 0; r < 3; ++r) {
        py::list row;
        for (int c = 0; c < 3; ++c) row.append(camera.rotation(r, c));
        rows.append(row);
    }
    dict["rotation"] = rows;
    py::list position;
    position.append(camera.position.x);
    position.append(camera.position.y);
    position.append(camera.position.z);
    dict["position"] = position;
    dict["focal_px"] = camera.focalPx;
    dict["width"] = camera.width;
    dict["height"] = camera.height;
    dict["rms"] = rms;
    py::list list;
    for (double e : errors) list.append(e);
    dict["errors"] = list;
    return dict;
}

}  // namespace quorvane::py_bind
