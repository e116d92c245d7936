#pragma once

// The pieces of the core binding unit, registered by bindCore in this order.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindVersionFunctions(pybind11::module_& module);  // parse_version, compare_versions
void bindErrorClasses(pybind11::module_& module);      // the engine's error classes
void bindHashFunctions(pybind11::module_& module);     // hash64, keep_at_density
void bindVec3(pybind11::module_& module);              // Vec3 and its implicit conversion
void bindVectorFunctions(pybind11::module_& module);   // rotate_axis_angle, smoothstep, expression_functions
void bindStrandRoot(pybind11::module_& module);
void bindRamp(pybind11::module_& module);
void bindMapRef(pybind11::module_& module);            // MapSource, MapComponent, MapRef
void bindFrames(pybind11::module_& module);            // Frame and the frame functions
void bindArrayView(pybind11::module_& module);

}  // namespace quorvane::py_bind
