#pragma once

// The scalp as the surface tables the GPU form of Flow walks on (header
// words 14 to 18 give the vertex positions, vertex normals, triangle
// records, vertex-to-triangle offsets and triangle list).

#include <quorvane/scalp/scalp_mesh.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::gpu {

std::shared_ptr<const std::vector<uint32_t>> flowScalpTables(const ScalpMesh& scalp);

}  // namespace quorvane::gpu
