/*
 * Finds whether a point lies too close to or below a mesh and pushes it out along the surface
 * normal. A distance field or the rest-pose helper answers first: 0 means clear, 1 means pushed,
 * and anything else falls through to a closest-point search on the mesh. A cursor carries the last
 * searched point and its distance, so a small move can skip the next search.
 */
#include <quorvane/collision/collision_surface.h>

#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/distance_field_cache.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

// The rest-pose helper is made only when no field came back. A null or empty mesh gives an empty
// surface, whose queries return false.
CollisionSurface makeCollisionSurface(const std::shared_ptr<const ScalpMesh>& mesh, float offset, float maxDepth,
                                      float band, const DistanceFieldSettings& settings) {
    CollisionSurface surface;
    if (!mesh || mesh->triangles.empty()) return surface;
    surface.mesh = mesh;
    surface.field = meshDistanceField(mesh, offset, band, settings);
    if (!surface.field) surface.restPose = RestPoseCollision::of(mesh, offset, maxDepth, band, settings);
    return surface;
}

bool pushOutOfMesh(const ScalpMesh& mesh, const Vec3f& point, float offset, float maxDepth, float reach,
                   Vec3f& displacement, CollisionInfo* info) {
    const SurfacePoint closest = mesh.closestPoint(point, reach);
    const bool found = closest.root.face >= 0;
    if (info) {
        // Set before the early return, so a miss still reports a distance of reach and a height of
        // minus infinity.
        info->distance = found ? 0.0f : reach;
        info->height = -std::numeric_limits<float>::infinity();
    }
    if (!found) return false;
    const Vec3f d = point - closest.position;
    const float h = dot(d, closest.normal);
    const float r = d.length();
    if (info) {
        info->height = h;
        info->distance = r;
    }
    if (h >= offset || h <= -maxDepth) return false;
    // Off to the side, past an open border of the mesh, rather than below it.
    if (info && info->lateralLimit > 0.0f && r > info->lateralLimit && r > 2.0f * std::fabs(h)) return false;
    // Brings the height up to offset exactly: with offset 0.1, a height of -0.5 gives a push of
    // 0.6, provided maxDepth is above 0.5.
    displacement = closest.normal * (offset - h);
    return true;
}

// A point that moved by s is at least D - s from the surface. With D 5, s 1 and reach 3, 4 exceeds
// 3 plus the small margin, so no search is needed. The margin grows with the coordinates to cover
// float rounding.
bool CollisionCursor::provesClear(const Vec3f& p, float reach) const {
    const float D = lastDistance;
    // Written as a negation so that a NaN distance also counts as unproven.
    if (!(reach < D)) return false;
    const float m = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    return D - (p - lastPoint).length() > reach + 1e-4f * (D + reach + m) + 1e-6f;
}

bool pushOutOfMesh(const ScalpMesh& mesh, const Vec3f& point, float offset, float maxDepth, float reach,
                   Vec3f& displacement, CollisionCursor& cursor) {
    if (cursor.provesClear(point, reach)) return false;
    float distance = 0.0f;
    const SurfacePoint closest = mesh.closestPoint(point, reach, &distance);
    // Stored before the miss returns, so misses help the next call too. The cursor does not record
    // its mesh, so it must stay with one.
    cursor.lastPoint = point;
    cursor.lastDistance = distance;
    if (closest.root.face < 0) return false;
    const float h = dot(point - closest.position, closest.normal);
    if (h >= offset || h <= -maxDepth) return false;
    displacement = closest.normal * (offset - h);
    return true;
}

bool pushOutWithField(const ScalpMesh& mesh, const MeshDistanceField* field, Vec3f& point, float offset, float maxDepth,
                      float reach, CollisionInfo* info) {
    if (field) {
        Vec3f push(0.0f, 0.0f, 0.0f);
        const int32_t answer = field->collide(point, offset, maxDepth, reach, push, info);
        if (answer == 0) return false;
        if (answer == 1) {
            point += push;
            return true;
        }
    }
    // The field gave no final answer; a fresh push keeps whatever it wrote out of the result.
    Vec3f push(0.0f, 0.0f, 0.0f);
    if (!pushOutOfMesh(mesh, point, offset, maxDepth, reach, push, info)) return false;
    point += push;
    return true;
}

bool CollisionSurface::query(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                             CollisionCursor& cursor, CollisionInfo* info) const {
    Vec3f push(0.0f, 0.0f, 0.0f);
    // Starts undecided, so a surface with neither helper goes straight to the mesh.
    int32_t answer = 2;
    if (restPose) {
        answer = restPose->query(point, offset, maxDepth, reach, push, cursor, info);
    } else if (field) {
        answer = field->collide(point, offset, maxDepth, reach, push, info);
    }
    if (answer == 0) return false;
    if (answer == 1) {
        displacement = push;
        return true;
    }
    if (!mesh) return false;
    return pushOutOfMesh(*mesh, point, offset, maxDepth, reach, displacement, info);
}

bool CollisionSurface::pushOut(Vec3f& point, float offset, float maxDepth, float reach, CollisionCursor& cursor,
                               CollisionInfo* info) const {
    Vec3f push(0.0f, 0.0f, 0.0f);
    if (!query(point, offset, maxDepth, reach, push, cursor, info)) return false;
    point += push;
    return true;
}

// Only the rest-pose helper can seed a cursor from a root; otherwise it starts at its defaults.
CollisionCursor CollisionSurface::cursorAt(const StrandRoot& root, const Vec3f& point) const {
    if (restPose) return restPose->cursorAt(root, point);
    return CollisionCursor();
}

}  // namespace quorvane
