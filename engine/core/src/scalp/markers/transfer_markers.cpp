/*
 * Settles where the two sides of a marker pair lie on their meshes, preferring a root on the mesh
 * to the stored point, and refuses markers that coincide on one side.
 */
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer_markers.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvane {

Vec3f markerSidePosition(const StrandRoot& root, const Vec3f& point, const ScalpMesh& mesh) {
    return mesh.contains(root) ? mesh.positionAt(root) : point;
}

void checkMarkersApart(const std::vector<Vec3f>& positions, std::string_view side) {
    float largest = 0.0f;
    for (size_t i = 0; i < positions.size(); ++i)
        for (size_t j = i + 1; j < positions.size(); ++j)
            largest = std::max(largest, (positions[i] - positions[j]).length());
    // The tolerance follows the largest distance between two markers: 10 units apart gives 0.001.
    // If all markers coincide it is zero, and the inclusive comparison below still catches them.
    const float tolerance = 1e-4f * largest;
    for (size_t i = 0; i < positions.size(); ++i) {
        for (size_t j = i + 1; j < positions.size(); ++j) {
            if ((positions[i] - positions[j]).length() <= tolerance)
                throw std::invalid_argument("markers " + std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                                            " are at one point of the " + std::string(side) +
                                            " scalp: move or remove one");
        }
    }
}

namespace {

void snapSide(StrandRoot& root, Vec3f& point, const ScalpMesh& mesh) {
    // A valid root is kept, even if the stored point lies elsewhere. The second check is needed
    // because a mesh without faces yields no valid root, and the point must then stay as it was.
    if (!mesh.contains(root)) root = mesh.closestPoint(point).root;
    if (mesh.contains(root)) point = mesh.positionAt(root);
}

}  // namespace

std::vector<TransferMarker> snapTransferMarkers(const std::vector<TransferMarker>& markers, const ScalpMesh& oldMesh,
                                                const ScalpMesh& newMesh) {
    std::vector<TransferMarker> out = markers;
    for (TransferMarker& m : out) {
        snapSide(m.oldRoot, m.oldPoint, oldMesh);
        snapSide(m.newRoot, m.newPoint, newMesh);
    }
    return out;
}

}  // namespace quorvane
