#pragma once

// Carrying another groom's strands and guides onto this groom's scalp: the
// roots cleared ("world"), or each strand moved rigidly onto the closest
// surface point or onto the point with the same UV, turned so it keeps its
// attitude to the surface.

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::reference {

// Its own namespace: the binding records here are the re-rooting's alone,
// apart from the surface frame's binding of the same name.

// A uniform grid over the UV box of one mesh; each cell lists the triangles
// whose UV box touches it. Triangles with a non-finite corner UV are left
// out, and a mesh without a whole set of corner UVs gives an empty grid in
// which every lookup fails.
class UvTriangleGrid {
public:
    explicit UvTriangleGrid(const ScalpMesh& mesh);

    // The triangle holding the UV with barycentric (u, v) in it; face -1 and
    // (0, 0) outside the layout. The first triangle in cell order wins.
    StrandRoot find(float u, float v) const;
    // The cell column (axis 0, along u) or row (axis 1) of a coordinate.
    std::size_t cellIndex(float x, int axis) const;
    std::size_t cellsPerSide() const { return n_; }
    // What its cells hold of the heap.
    uint64_t heldBytes() const;

private:
    const ScalpMesh* mesh_;
    float uMin_ = 0.0f;
    float vMin_ = 0.0f;
    float uMax_ = 0.0f;
    float vMax_ = 0.0f;
    std::size_t n_ = 0;
    std::vector<std::vector<int32_t>> cells_;  // column + row * n
};

// Where one strand or guide goes; points move by turn * (p - from) + to.
struct RootBinding {
    bool bound = true;
    StrandRoot root;
    Vec3f from;
    Vec3f to;
    std::array<float, 9> turn{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // row by row

    Vec3f transform(const Vec3f& p) const;
};

// Tangent (where u grows), unit normal and bitangent at a root.
struct UvSurfaceFrame {
    Vec3f tangent;
    Vec3f normal;
    Vec3f bitangent;
};
UvSurfaceFrame uvSurfaceFrame(const ScalpMesh& mesh, const StrandRoot& root);

// The inputs of one re-rooting. `scalp` is not null and has triangles; the
// grid is needed in UV mode only.
struct RootBinder {
    std::shared_ptr<const ScalpMesh> fileScalp;  // where incoming roots are defined; may be null
    bool uvMode = false;
    std::shared_ptr<const UvTriangleGrid> grid;
    std::shared_ptr<const ScalpMesh> scalp;

    // p1 is the second point (the first again for a single point).
    RootBinding bind(const StrandRoot& root, const Vec3f& p0, const Vec3f& p1) const;
};

// Roots cleared to face -1, (0, 0); shapes untouched and shared.
std::shared_ptr<const StrandSet> unrootedStrands(const std::shared_ptr<const StrandSet>& strands);
std::shared_ptr<const GuideSet> unrootedGuides(const std::shared_ptr<const GuideSet>& guides);

// Strands or guides that find no place on the scalp are left out; null when
// no guide is left.
std::shared_ptr<const StrandSet> rebindStrands(const std::shared_ptr<const StrandSet>& strands,
                                               const RootBinder& binder);
std::shared_ptr<const GuideSet> rebindGuides(const std::shared_ptr<const GuideSet>& guides, const RootBinder& binder);

}  // namespace quorvane::reference
