#pragma once

// Meshes drawn through a view's camera into a depth buffer and a coverage
// raster, and the exact Euclidean distance maps of rasters.

#include <quorvane/photos/reference_image.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstdint>
#include <vector>

namespace quorvane {

struct ProjectedVertex {
    float u = 0.0f;
    float v = 0.0f;
    float depth = 0.0f;
    // 1 when the vertex lies in front of the camera.
    uint8_t projected = 0;
};
using ProjectedMesh = std::vector<ProjectedVertex>;

ProjectedMesh projectMesh(const ScalpMesh& mesh, const ReferenceCamera& camera);

// Draws every triangle whose three vertices projected, keeping the nearest
// depth per pixel centre, in bands of 16 rows. The caller fills depth with
// +infinity and coverage (optional) with 0 beforehand.
void rasterizeDepth(const ScalpMesh& mesh, const ProjectedMesh& projected, int32_t width, int32_t height,
                    std::vector<float>& depth, std::vector<uint8_t>* coverage);

// Distance in pixels from each pixel to the nearest set pixel (0 on set
// pixels); about 1e5 everywhere when none is set.
std::vector<float> distanceTransform(const std::vector<uint8_t>& raster, int32_t width, int32_t height);
// From each covered pixel to the nearest uncovered one (0 on uncovered).
std::vector<float> insideDistance(const std::vector<uint8_t>& coverage, int32_t width, int32_t height);

}  // namespace quorvane
