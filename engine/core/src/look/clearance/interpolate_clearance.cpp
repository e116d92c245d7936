// The host side of the Clearance kernel: the landed push-out queries of the
// scalp and its collider, behind the record the stage hands the engine.

#include "clearance_field_push.h"

#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/scalp/scalp_mesh.h>

namespace quorvane {

// Answers from the scalp mesh: 1 with the move in delta, or 0 with delta zero. probe goes in as
// what the caller knows and comes out with the height and distance found; without a scalp it is
// left as it came.
uint32_t InterpolateClearance::meshPush(const Vec3f& p, float offset, float maxDepth, float searchRadius,
                                        float (&probe)[2], Vec3f& delta) const {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    if (!scalp) return 0;
    CollisionInfo info = clearanceProbeInfo(gridStep, probe);
    Vec3f move(0.0f, 0.0f, 0.0f);
    const bool pushed = pushOutOfMesh(*scalp, p, offset, maxDepth, searchRadius, move, &info);
    // Written before the early return, since the kernel's skip test feeds on these numbers after a
    // refusal too.
    probe[0] = info.height;
    probe[1] = info.distance;
    if (!pushed) return 0;
    delta = move;
    return 1;
}

uint32_t InterpolateClearance::colliderPush(const Vec3f& p, float offset, float maxDepth, float searchRadius,
                                            float (&probe)[2], Vec3f& delta, CollisionCursor& cursor) const {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    if (!collider) return 0;
    CollisionInfo info = clearanceProbeInfo(gridStep, probe);
    Vec3f move(0.0f, 0.0f, 0.0f);
    const bool pushed = collider->query(p, offset, maxDepth, searchRadius, move, cursor, &info);
    probe[0] = info.height;
    probe[1] = info.distance;
    if (!pushed) return 0;
    delta = move;
    return 1;
}

// fieldPush takes p as it stands, with no mapping to a rest pose, so a collider that has one is
// left to colliderPush.
bool InterpolateClearance::walksField() const { return collider && !collider->restPose && collider->field; }

// Call only when walksField() holds, as collider and field are dereferenced here without a test.
// The kernel's hostFieldPush makes the same clearanceFieldPush call directly, so the two argument
// lists must stay alike.
uint32_t InterpolateClearance::fieldPush(const Vec3f& p, float offset, float maxDepth, float searchRadius,
                                         float (&probe)[2], Vec3f& delta, FieldWalk& walk) const {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    return clearanceFieldPush(*collider->field, collider->mesh.get(), gridStep, p, offset, maxDepth, searchRadius,
                              probe, delta, walk);
}

}  // namespace quorvane
