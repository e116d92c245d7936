#pragma once

// The pieces of the Alembic unit, registered by bindAlembic in this order.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

void bindAlembicError(pybind11::module_& module);
void bindAlembicWriters(pybind11::module_& module);  // curves, Unreal groom
void bindAlembicReaders(pybind11::module_& module);  // frames, the curve functions, the mesh reader
void bindAlembicMeshWriter(pybind11::module_& module);
void bindGroomScene(pybind11::module_& module);
void bindSimulationCaches(pybind11::module_& module);

}  // namespace quorvane::py_bind
