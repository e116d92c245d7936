/*
 * Registers the frame type with its conversions, and the engine's free functions on frames and
 * directions. Python gets frames as objects of its own, whose vectors it can change in place.
 */
#include "core_units.h"
#include "held_init.h"
#include "value_casters.h"

#include <quorvane/foundation/frame.h>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindFrames(py::module_& module) {
    // Fields read as Vec3 views into the frame, so v = f.tangent; v.x = 5
    // changes the frame.
    py::class_<Frame>(module, "Frame", "An orthonormal frame at a curve point: tangent, normal, binormal.")
        .def(initHeld<Frame>())
        .def_readwrite("tangent", &Frame::tangent)
        .def_readwrite("normal", &Frame::normal)
        .def_readwrite("binormal", &Frame::binormal)
        .def("to_world", &Frame::toWorld, py::arg("local"))
        .def("to_local", &Frame::toLocal, py::arg("world"));
    // The default initial_normal becomes a Python object while this def runs, so bindVec3 has to
    // come before bindFrames.
    module.def(
        "rotation_minimizing_frames",
        [](const std::vector<Vec3f>& points, const Vec3f& initialNormal) {
            py::list frames;
            for (const Frame& frame : rotationMinimizingFrames(points.data(), points.size(), initialNormal)) {
                // The cast copies each frame, so the list does not depend on the engine's result,
                // which ends with the loop.
                frames.append(py::cast(frame));
            }
            return frames;
        },
        py::arg("points"), py::arg("initial_normal") = Vec3f(1.0f, 0.0f, 0.0f),
        "Rotation-minimizing frames along a polyline (double reflection).");
    module.def("any_perpendicular", &anyPerpendicular, py::arg("v"));
    module.def("rotate_between", &rotateVectorBetween, py::arg("v"), py::arg("from_dir"), py::arg("to_dir"));
}

}  // namespace quorvane::py_bind
