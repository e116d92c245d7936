#include "scale_faces.h"

namespace quorvane::maya {

std::vector<int> triangleScales(const ScaleMesh& mesh) {
    const size_t triangles = mesh.triangles.size() / 3;
    std::vector<int> owner(triangles, 0);
    for (size_t i = 0; i < mesh.scales.size(); ++i) {
        const ScaleMesh::Scale& scale = mesh.scales[i];
        const size_t end = std::min<size_t>(triangles, size_t(scale.firstTriangle) + scale.triangleCount);
        for (size_t t = scale.firstTriangle; t < end; ++t) owner[t] = static_cast<int>(i);
    }
    return owner;
}

}  // namespace quorvane::maya
