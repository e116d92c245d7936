#include <quorvane/guides/guide.h>

#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>

namespace quorvane {

StrandRoot rootPolyline(std::vector<Vec3f>& points, const ScalpMesh& mesh) {
    const SurfacePoint closest = mesh.closestPoint(points.front());
    // A rigid move keeps the guide's shape.
    const Vec3f offset = closest.position - points.front();
    for (Vec3f& p : points) p = p + offset;
    return closest.root;
}

bool isTipFirst(const std::vector<Vec3f>& points, const ScalpMesh& mesh) {
    if (points.size() < 2) return false;
    const float dRoot = (mesh.closestPoint(points.front()).position - points.front()).length();
    const float dTip = (mesh.closestPoint(points.back()).position - points.back()).length();
    const float length = polylineLength(points.data(), points.size());
    return dRoot > 0.02f * length + dTip;
}

void rootOnMesh(GuideSet& set, const ScalpMesh& mesh) {
    if (mesh.triangles.empty()) return;
    for (Guide& guide : set.guides) {
        if (!guide.points.empty()) guide.root = rootPolyline(guide.points, mesh);
    }
}

void orientAndRoot(GuideSet& set, const ScalpMesh& mesh) {
    if (mesh.triangles.empty()) return;
    for (Guide& guide : set.guides) {
        if (guide.points.size() >= 2 && isTipFirst(guide.points, mesh))
            std::reverse(guide.points.begin(), guide.points.end());
    }
    rootOnMesh(set, mesh);
}

}  // namespace quorvane
