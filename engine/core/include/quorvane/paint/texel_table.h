#pragma once

// The scalp under every texel of a painted map: which triangle and surface
// point each texel centre stands for, a grid over the covered texels for
// brushes, neighbours across UV seams for smoothing and the gutter around
// the charts for 8-bit images. Built once per scalp shape and image size,
// shared and never changed.

#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Welded points, the triangle across every edge and the UV chart of every
// triangle, over one scalp shape.
struct SurfaceTopology {
    std::vector<Vec3f> points;
    std::vector<std::array<int32_t, 3>> triangles;
    std::vector<uint32_t> weldedPoint;
    // Entry j: across the edge from corner j to corner (j + 1) mod 3, -1 at a border.
    std::vector<std::array<int32_t, 3>> edgeNeighbours;
    // A triangle standing for the chart; all 0 without corner UVs.
    std::vector<int32_t> charts;

    uint64_t byteSize() const;
};

std::shared_ptr<const SurfaceTopology> buildSurfaceTopology(const ScalpMesh& scalp);
// Shared through a process-wide cache keyed on the scalp's shape.
std::shared_ptr<const SurfaceTopology> surfaceTopologyFor(const ScalpMesh& scalp);

enum class TexelKind : uint8_t { None = 0, Interior = 1, Seam = 2 };

struct TexelTable {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<StrandRoot> roots;  // (-1, 0, 0) where nothing covers the texel
    std::vector<uint8_t> kinds;     // TexelKind
    std::vector<Vec3f> positions;
    uint64_t coveredCount = 0;
    Vec3f gridOrigin;
    float cellSize = 1.0f;
    std::array<int32_t, 3> gridSize = {0, 0, 0};
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellTexels;
    std::shared_ptr<const SurfaceTopology> topology;
    std::vector<uint32_t> seamTexels;
    std::vector<int32_t> seamNeighbours;  // 8 per seam texel
    std::vector<uint32_t> gutterTexels;
    std::vector<uint32_t> gutterSources;

    uint64_t texelCount() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
    uint64_t byteSize() const;
    // The grid cell of a point, clamped into the grid.
    std::array<int32_t, 3> cellOf(const Vec3f& p) const;
    // Eight texel indices, (-1, -1), (0, -1), (1, -1), (-1, 0), (1, 0),
    // (-1, 1), (0, 1), (1, 1), or -1.
    std::array<int64_t, 8> neighbours(uint64_t texel) const;
    // The texel at (dx, dy) from a covered texel, followed over the surface.
    int64_t texelAcrossSeam(const SurfaceTopology& topology, const std::vector<Vec2f>& uvs, uint64_t texel, int32_t dx,
                            int32_t dy) const;
};

// Throws std::invalid_argument for a size below 1 or a scalp without UVs.
std::shared_ptr<const TexelTable> texelTableFor(const ScalpMesh& scalp, int32_t width, int32_t height);

// The steps of a build, in order.
void rasterizeTexels(TexelTable& table, const ScalpMesh& scalp);
void buildTexelGrid(TexelTable& table);
void findSeamTexels(TexelTable& table, const ScalpMesh& scalp);
void buildGutter(TexelTable& table);

// Least-squares weights of p on a triangle; false when it is degenerate.
bool barycentricInTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c, float& b0, float& b1,
                           float& b2);

}  // namespace quorvane
