#pragma once

#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/transfer_matrix.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Which triangle of a mesh holds a UV: a uniform grid over the mesh's UV
// bounds, each cell listing the triangles whose UV box overlaps it. Built in
// full by the constructor and read-only afterwards, so lookups may run on any
// number of threads. It keeps its mesh alive.
class UvGrid {
public:
    // A null mesh, a mesh without triangles or with fewer than three corner
    // UVs per triangle gives an empty grid that answers every lookup with face -1.
    // A grid larger than the process can take (triangles whose UVs each
    // cover much of the layout) throws std::invalid_argument naming its size,
    // the mesh called by `name`; one whose allocation fails all the same
    // (an address-space limit taken up by blocks the process freed) throws
    // OutOfMemoryError naming the grid.
    explicit UvGrid(std::shared_ptr<const ScalpMesh> mesh, const std::string& name = "the scalp");

    // The triangle and barycentric (u, v) holding the UV; a UV at most 1e-4
    // (in barycentric terms) outside a triangle of its cell snaps onto it.
    StrandRoot lookup(float u, float v) const;
    StrandRoot lookup(const Vec2f& uv) const { return lookup(uv.x, uv.y); }

    bool empty() const { return resolution_ == 0; }
    const std::shared_ptr<const ScalpMesh>& mesh() const { return mesh_; }
    Vec2f uvMin() const { return uvMin_; }
    Vec2f uvMax() const { return uvMax_; }
    Vec2f cellsPerUnit() const { return cellsPerUnit_; }
    int32_t resolution() const { return resolution_; }
    // The triangles of cell (i along u, j along v), ascending.
    std::vector<int32_t> cell(int32_t i, int32_t j) const;

private:
    int32_t cellIndex(float x, float min, float perUnit) const;

    std::shared_ptr<const ScalpMesh> mesh_;
    Vec2f uvMin_;
    Vec2f uvMax_;
    Vec2f cellsPerUnit_;
    int32_t resolution_ = 0;
    // Cell c holds cellTriangles_[cellStart_[c] .. cellStart_[c + 1]).
    std::vector<uint64_t> cellStart_;
    std::vector<int32_t> cellTriangles_;
};

// An orthonormal frame at a root whose columns are the surface direction of
// increasing u, the normal crossed with it, and the normal; and the surface
// length one UV unit covers there.
struct UvFrame {
    bool ok = false;
    Mat3f frame;
    float density = 0.0f;
};

// Fails (ok false) off the mesh, without the triangle's corner UVs, on a
// triangle without UV or surface area, or where u runs along the normal.
UvFrame uvFrameAt(const ScalpMesh& mesh, const StrandRoot& root);

}  // namespace quorvane
