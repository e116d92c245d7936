#pragma once

// The last per-guide stage of a substep: the follow-the-leader length pass,
// the push out of the scalp and the colliders with friction, a second length
// pass from the first contact on, and velocities from the substep's motion.

#include "guide_frames.h"

#include <quorvane/collision/collision_surface.h>

#include <cstdint>
#include <vector>

namespace quorvane {

struct FinishCollider {
    const CollisionSurface* surface = nullptr;
    float friction = 0.0f;  // friction factor per substep
};

// What the solver hands the stage for one guide.
struct FinishGuide {
    std::size_t count = 0;
    Vec3f* predicted = nullptr;          // n, solved; entry 0 the animated root
    const Vec3f* start = nullptr;        // n, positions at the substep's start
    const float* restLengths = nullptr;  // n
    const Quat* orientations = nullptr;  // n, for a segment of no length
    const float* stretch = nullptr;      // n stretch factors, or null for `stretchFactor`
    const float* invMass = nullptr;      // n, or null while the per-point table is off
    float stretchFactor = 1.0f;
    std::vector<Vec3f>* corrections = nullptr;  // n + 1, zeros on entry
    Vec3f* positions = nullptr;                 // n, written
    Vec3f* velocities = nullptr;                // n, written from entry 1
};

struct FinishCollision {
    // Rest-pose mode when restScalp is set: points are carried into the rest
    // pose through the root frames and pushed out of the rest scalp there.
    const CollisionSurface* restScalp = nullptr;
    RootFrame restRoot;
    RootFrame rootFrame;  // the animated root frame at the substep's end
    const CollisionSurface* scalp = nullptr;
    CollisionCursor scalpCursor;
    std::vector<FinishCollider> colliders;
    float frictionFactor = 0.0f;
    float offset = 0.0f;
    float band = 0.0f;   // the guide's own
    float reach = 0.0f;  // the guide's own
    float dt = 1.0f;
};

void finishGuide(const FinishGuide& guide, FinishCollision& collision);

}  // namespace quorvane
