#pragma once

// One polygon mesh from a list of feather layers: tubes that close to a point
// at their last sample, or flat ribbons, with face-varying UVs.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct FeatherLayer;
class StrandSet;

struct LayerMesh {
    std::vector<Vec3f> positions;
    std::vector<int32_t> faceSizes;    // 4 a quad, 3 a tip triangle
    std::vector<int32_t> faceIndices;  // per corner: vertex index
    std::vector<float> us;
    std::vector<float> vs;
    std::vector<int32_t> uvIndices;  // per corner: UV index
    std::vector<float> vertexCurveIds;
    std::vector<float> vertexGroupIds;
    std::vector<int32_t> faceCurveIds;
    uint64_t curveCount = 0;  // curves that made geometry
};

// Curve ids are offset per layer by a multiple of 4,194,304 past the largest
// id of the layers before, so the ids of different layers never meet. Null
// layers are skipped.
LayerMesh buildLayerMesh(const std::vector<std::shared_ptr<const FeatherLayer>>& layers);

// One colour per vertex of a feather layer mesh: the colour of the shaft
// strand whose rounded "featherId" is the vertex's rounded curve id, from the
// colorR/G/B point channels at its first point or else the strand channels;
// the default colour elsewhere.
std::vector<Vec3f> featherShaftColors(const StrandSet& strands, const LayerMesh& mesh, const Vec3f& defaultColor);

}  // namespace quorvane
