#include "tools_unit.h"
#include "core/held_init.h"

#include <quorvane/tools/tool_view.h>

#include <array>
#include <cmath>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kMatrixMessage = "a matrix is 16 numbers (4 rows of 4, rows first)";

// Flat numbers or rows of numbers, one level of nesting.
std::array<double, 16> readMatrix(py::handle matrix) {
    std::vector<double> numbers;
    for (py::handle item : py::iter(matrix)) {
        if (PySequence_Check(item.ptr()) && !py::isinstance<py::str>(item)) {
            for (py::handle element : py::iter(item)) numbers.push_back(element.cast<double>());
        } else {
            numbers.push_back(item.cast<double>());
        }
    }
    if (numbers.size() != 16) throw py::value_error(kMatrixMessage);
    std::array<double, 16> out{};
    for (int i = 0; i < 16; ++i) out[i] = numbers[i];
    return out;
}

Vec3f normalised(const Vec3f& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vec3f(v.x / length, v.y / length, v.z / length) : Vec3f(0.0f, 0.0f, 0.0f);
}

Vec3f cross3(const Vec3f& a, const Vec3f& b) {
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float dot3(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The row-vector world-to-clip matrix of a perspective look-at camera.
std::array<double, 16> lookAtMatrix(const Vec3f& eye, const Vec3f& target, double fov, double width, double height,
                                    const Vec3f& up, double nearPlane, double farPlane) {
    const Vec3f f = normalised(Vec3f(target.x - eye.x, target.y - eye.y, target.z - eye.z));
    const Vec3f s = normalised(cross3(f, up));
    const Vec3f u = cross3(s, f);
    const double view[4][4] = {{s.x, s.y, s.z, -dot3(s, eye)},
                               {u.x, u.y, u.z, -dot3(u, eye)},
                               {-f.x, -f.y, -f.z, dot3(f, eye)},
                               {0.0, 0.0, 0.0, 1.0}};
    const double t = std::tan(fov * M_PI / 360.0);
    const double aspect = width / height;
    double projection[4][4] = {};
    projection[0][0] = 1.0 / t / aspect;
    projection[1][1] = 1.0 / t;
    projection[2][2] = -(nearPlane + farPlane) / (farPlane - nearPlane);
    projection[2][3] = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
    projection[3][2] = -1.0;
    std::array<double, 16> m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += projection[r][k] * view[k][c];
            m[c * 4 + r] = sum;  // transposed: clip = [x y z 1] * M
        }
    return m;
}

}  // namespace

void bindToolView(py::module_& module) {
    py::class_<ToolView>(module, "ToolView",
                         "A view as the interactive tools read it: a world-to-clip matrix (Maya's convention: row "
                         "vectors, clip = [x y z 1] * M, rows first, OpenGL clip space) and the port's size in pixels "
                         "(origin bottom left); the camera is worked out from the matrix.")
        .def(initHeld([](py::object matrix, double width, double height) {
                 return ToolView(readMatrix(matrix), width, height);
             }),
             py::arg("matrix"), py::arg("width"), py::arg("height"))
        .def_static(
            "look_at",
            [](const Vec3f& eye, const Vec3f& target, double fov, double width, double height, const Vec3f& up,
               double nearPlane, double farPlane) {
                return ToolView(lookAtMatrix(eye, target, fov, width, height, up, nearPlane, farPlane), width, height);
            },
            py::arg("eye"), py::arg("target"), py::arg("fov") = 40.0, py::arg("width") = 800.0,
            py::arg("height") = 600.0, py::arg("up") = Vec3f(0.0f, 1.0f, 0.0f), py::arg("near") = 0.1,
            py::arg("far") = 1000.0,
            "A perspective camera at `eye` looking at `target`, vertical field of view `fov` degrees.")
        .def_property_readonly("matrix",
                               [](const ToolView& self) {
                                   py::list list;
                                   for (double v : self.projection.matrix) list.append(v);
                                   return list;
                               })
        .def_property_readonly("width", [](const ToolView& self) { return self.projection.width; })
        .def_property_readonly("height", [](const ToolView& self) { return self.projection.height; })
        .def_property_readonly(
            "eye", [](ToolView& self) -> Vec3f& { return self.eye; }, py::return_value_policy::reference_internal)
        .def_property_readonly(
            "view_direction", [](ToolView& self) -> Vec3f& { return self.viewDirection; },
            py::return_value_policy::reference_internal)
        .def_property_readonly("orthographic", [](const ToolView& self) { return self.orthographic; })
        .def(
            "project",
            [](const ToolView& self, const Vec3f& point) -> py::object {
                float x = 0.0f, y = 0.0f;
                if (!self.project(point, x, y)) return py::none();
                return py::make_tuple(static_cast<double>(x), static_cast<double>(y));
            },
            py::arg("point"), "Port pixels (x, y) of a world point, or None behind the camera.")
        .def(
            "ray",
            [](const ToolView& self, float x, float y) -> py::object {
                Vec3f origin, direction;
                if (!self.ray(x, y, origin, direction)) return py::none();
                return py::make_tuple(origin, direction);
            },
            py::arg("x"), py::arg("y"), "(origin, unit direction) of the ray under a pixel, or None.");
}

}  // namespace quorvane::py_bind
