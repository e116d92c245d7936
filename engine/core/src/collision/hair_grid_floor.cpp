/*
 * Gives a hair grid layout its contact with the scalp surface: it starts a cursor at a strand's
 * root and pushes points out of the floor within the limits stored in the layout.
 */
#include <quorvane/collision/collision_info.h>
#include <quorvane/collision/hair_grid.h>

#include <limits>

namespace quorvane {

CollisionCursor HairGridLayout::floorCursorAt(const StrandRoot& root, const Vec3f& point) const {
    return floorCollider.cursorAt(root, point);
}

bool HairGridLayout::pushOutOfFloor(Vec3f& point, CollisionCursor& cursor) const {
    // The collider has no mesh when the layout carries floor field data instead, and the point
    // then stays where it is.
    if (!floorCollider.mesh) return false;
    CollisionInfo info;
    info.lateralLimit = floorLateralLimit;
    info.decideOutside = true;
    info.looseNormals = false;
    info.height = -std::numeric_limits<float>::infinity();
    info.distance = 0.0f;
    return floorCollider.pushOut(point, floorOffset, floorMaxDepth, floorReach, cursor, &info);
}

}  // namespace quorvane
