#pragma once

// The clearance push of a collider without a rest pose: its field first, then
// its mesh for what the field leaves undecided, as the collider's own query
// asks them. Shared by InterpolateClearance::fieldPush and the Clearance
// kernel, which calls it without going through the clearance record.

#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "collision/distance_field_cells.h"

namespace quorvane {

// What the clearance asks of a surface: a lateral limit of `beside`, the
// loose corner normals the kernels' own field reads accept, and the probe's
// (height low, distance low) as the known answer.
inline CollisionInfo clearanceProbeInfo(float beside, const float (&probe)[2]) {
    CollisionInfo info;
    info.lateralLimit = beside;
    info.looseNormals = true;
    info.height = probe[0];
    info.distance = probe[1];
    return info;
}

// probe is (height low, distance low), in and out; beside is the lateral
// limit. delta is written only on a push (1).
inline uint32_t clearanceFieldPush(const MeshDistanceField& field, const ScalpMesh* mesh, float beside, const Vec3f& p,
                                   float offset, float maxDepth, float searchRadius, float (&probe)[2], Vec3f& delta,
                                   FieldWalk& walk) {
    CollisionInfo info = clearanceProbeInfo(beside, probe);
    Vec3f push(0.0f, 0.0f, 0.0f);
    // Most asks end where the brick or its cell clears the point: inline.
    int32_t answer = detail::clearedByBrick(field, p, offset, maxDepth, searchRadius, info, walk);
    if (answer < 0) answer = field.collideAlong(p, offset, maxDepth, searchRadius, push, info, walk);
    uint32_t r = 0;
    if (answer == 1) {
        delta = push;
        r = 1;
    } else if (answer == 2 && mesh && pushOutOfMesh(*mesh, p, offset, maxDepth, searchRadius, push, &info)) {
        delta = push;
        r = 1;
    }
    probe[0] = info.height;
    probe[1] = info.distance;
    return r;
}

}  // namespace quorvane
