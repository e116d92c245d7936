#pragma once

// The Python SurfacePoint and ScalpMesh classes and subdivide_scalp.

#include <quorvane/scalp/scalp_mesh.h>

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvane::py_bind {

using ScalpMeshClass = pybind11::class_<ScalpMesh, std::shared_ptr<ScalpMesh>>;

void bindSurfacePoint(pybind11::module_& module);
void bindScalpMesh(pybind11::module_& module);
// The three zero-copy views, in their order.
void addScalpMeshViews(ScalpMeshClass& cls);
// Replaces the corner UVs; views taken of the old ones keep them alive.
void replaceCornerUvs(ScalpMesh& mesh, std::vector<ScalpMesh::Uv> uvs);
// The scalp an engine call reads, or keeps, past the interpreter lock: a copy,
// so that the caller's mesh (its mutators, its writable views) may change in
// another thread meanwhile. Null stays null.
std::shared_ptr<const ScalpMesh> scalpForCall(const ScalpMesh* source);

}  // namespace quorvane::py_bind
