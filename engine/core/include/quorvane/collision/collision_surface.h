#pragma once

// One collider made ready for push-out queries: its own distance field when it
// is in its rest pose (or has none), a rest-pose collision when deformed, and
// the exact closest-point test for whatever those leave undecided.

#include <quorvane/collision/collision_info.h>
#include <quorvane/collision/rest_pose_collision.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <memory>

namespace quorvane {

class ScalpMesh;
class MeshDistanceField;

struct CollisionSurface {
    std::shared_ptr<const ScalpMesh> mesh;  // null only for an empty surface
    std::shared_ptr<const MeshDistanceField> field;
    std::shared_ptr<const RestPoseCollision> restPose;

    // Moves the point out of the zone -maxDepth < h < offset; true when moved.
    // The cursor is the strand's walk state (used by a rest-pose collision).
    bool pushOut(Vec3f& point, float offset, float maxDepth, float reach, CollisionCursor& cursor,
                 CollisionInfo* info) const;
    // As pushOut, writing the displacement instead (only when true).
    bool query(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
               CollisionCursor& cursor, CollisionInfo* info) const;
    CollisionCursor cursorAt(const StrandRoot& root, const Vec3f& point) const;
};

CollisionSurface makeCollisionSurface(const std::shared_ptr<const ScalpMesh>& mesh, float offset, float maxDepth,
                                      float band, const DistanceFieldSettings& settings);

// The exact test through the mesh's closest-point query; true when it wrote a
// displacement.
bool pushOutOfMesh(const ScalpMesh& mesh, const Vec3f& point, float offset, float maxDepth, float reach,
                   Vec3f& displacement, CollisionInfo* info);

// The same test that first asks the cursor whether its last query already
// proves the point clear within reach, and records its own query there.
bool pushOutOfMesh(const ScalpMesh& mesh, const Vec3f& point, float offset, float maxDepth, float reach,
                   Vec3f& displacement, CollisionCursor& cursor);

// The field first (may be null), then the exact test; true when moved.
bool pushOutWithField(const ScalpMesh& mesh, const MeshDistanceField* field, Vec3f& point, float offset, float maxDepth,
                      float reach, CollisionInfo* info);

}  // namespace quorvane
