#pragma once

// Which scales and feathers' rachis go to Arnold: those whose points (and
// the scales' normals) are all finite, as a strand with a point that is not
// is left out of the curves. The choice is made on the first motion key and
// applied to every later key, so the keys keep one layout.

#include <quorvane/cards/layer_mesh.h>
#include <quorvane/scales/scales.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane::arnold {

// What of a mesh is kept: vertex, triangle (face) and scale indices of the
// mesh it was chosen on, in order, and the sizes of that mesh.
struct MeshSelection {
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> faces;
    std::vector<uint32_t> scales;
    std::size_t vertexCount = 0;
    std::size_t faceCount = 0;
    std::size_t scaleCount = 0;
    std::size_t left = 0;  // scales or feathers left out
};

// None when every scale is finite. Otherwise the scales whose triangles'
// points and normals are all finite, the triangles of no scale that are
// finite, and the vertices those triangles use.
std::optional<MeshSelection> finiteScales(const ScaleMesh& mesh);
// The selected part of a mesh of the same layout as the one it was chosen
// on; none when the layout differs.
std::optional<ScaleMesh> selectScales(const ScaleMesh& mesh, const MeshSelection& selection);

// None when every rachis point is finite. Otherwise the faces of the
// feathers (curve ids) whose points are all finite, and their vertices.
std::optional<MeshSelection> finiteRachis(const LayerMesh& mesh);
std::optional<LayerMesh> selectRachis(const LayerMesh& mesh, const MeshSelection& selection);

}  // namespace quorvane::arnold
