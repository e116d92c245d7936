/*
 * Builds a tangent, binormal and normal at a strand root on a triangle mesh, and pairs the frames
 * of one root on two meshes. The tangent follows one triangle edge, so both frames of a pair must
 * use the same corner: frameMappingAt picks it once on the source mesh and passes it to both
 * lookups. A root whose face is outside the mesh gives a default SurfaceFrame.
 */
#include <quorvane/surface_frame.h>

#include <quorvane/frame.h>
#include <quorvane/scalp_mesh.h>

#include <cmath>

namespace quorvane {

namespace {

bool onMesh(const ScalpMesh& mesh, const StrandRoot& root) {
    return root.face >= 0 && static_cast<size_t>(root.face) < mesh.triangles.size();
}

}  // namespace

int32_t longestEdgeCorner(const ScalpMesh& mesh, const StrandRoot& root) {
    if (!onMesh(mesh, root)) return 0;
    const ScalpMesh::Triangle& tri = mesh.triangles[static_cast<size_t>(root.face)];
    float best = -1.0f;
    int32_t result = 0;
    // Corner c stands for the edge from c to c + 1, with 2 wrapping to 0: edge lengths 3, 5 and 4
    // give corner 1.
    for (int32_t c = 0; c < 3; ++c) {
        const float length = (mesh.points[tri[(c + 1) % 3]] - mesh.points[tri[c]]).length();
        if (length > best) {  // strict: equal lengths keep the lower corner
            best = length;
            result = c;
        }
    }
    return result;
}

SurfaceFrame makeSurfaceFrame(const Vec3f& origin, const Vec3f& normal, const Vec3f& tangentHint) {
    SurfaceFrame frame;
    frame.origin = origin;
    frame.normal = normal;
    // Taking out the part along the normal relies on a unit normal: hint (1, 1, 0) with normal (0,
    // 1, 0) leaves tangent (1, 0, 0) and binormal (0, 0, 1).
    const float along = dot(tangentHint, normal);
    const Vec3f t(tangentHint.x - normal.x * along, tangentHint.y - normal.y * along, tangentHint.z - normal.z * along);
    const float length = t.length();
    frame.tangent = length > 1e-9f ? Vec3f(t.x / length, t.y / length, t.z / length) : anyPerpendicular(normal);
    frame.binormal = cross(frame.tangent, normal);
    frame.valid = isFinite(frame.origin) && isFinite(frame.tangent) && isFinite(frame.normal) &&
                  isFinite(frame.binormal) && normal.length() > 0.5f;
    return frame;
}

SurfaceFrame surfaceFrameAt(const ScalpMesh& mesh, const StrandRoot& root, int32_t corner) {
    if (!onMesh(mesh, root)) return SurfaceFrame();
    if (corner < 0) corner = longestEdgeCorner(mesh, root);
    corner %= 3;
    const ScalpMesh::Triangle& tri = mesh.triangles[static_cast<size_t>(root.face)];
    const Vec3f hint = mesh.points[tri[(corner + 1) % 3]] - mesh.points[tri[corner]];
    const Vec3f normal = mesh.normalAt(root);
    const Vec3f origin = barycentricMix(mesh.points[tri[0]], mesh.points[tri[1]], mesh.points[tri[2]], root.u, root.v);
    return makeSurfaceFrame(origin, normal, hint);
}

FrameMapping frameMappingAt(const ScalpMesh& fromMesh, const ScalpMesh& toMesh, const StrandRoot& root) {
    // The longest edge may be a different one on each mesh, and choosing per mesh would then turn
    // one tangent against the other.
    const int32_t corner = longestEdgeCorner(fromMesh, root);
    FrameMapping mapping;
    mapping.from = surfaceFrameAt(fromMesh, root, corner);
    mapping.to = surfaceFrameAt(toMesh, root, corner);
    return mapping;
}

}  // namespace quorvane
