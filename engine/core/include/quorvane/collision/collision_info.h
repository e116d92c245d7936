#pragma once

// Records shared by every maker of distance fields and every push-out query.

#include <cstdint>

namespace quorvane {

// What every maker of distance fields and collision surfaces passes on.
struct DistanceFieldSettings {
    float cellSize = 0.0f;  // 0 or below: chosen from the mesh
    int32_t nearCells = 4;  // width, in cells, of the sampled band around the surface
};

// In and out record of one push-out query. A query answers 0 (clear),
// 1 (pushed, displacement written) or 2 (undecided: fall back to a more
// exact method).
struct CollisionInfo {
    // in: above 0, refuses a push whose closest surface point lies off to the
    // side farther than this and farther than twice the absolute height
    float lateralLimit = 0.0f;
    // in: decide by an exact search what the samples leave undecided, and
    // answer a point outside the field's grid as clear
    bool decideOutside = false;
    // in: accept corner normals up to about 26 degrees apart instead of 2.6
    bool looseNormals = false;
    // out: signed height above the closest surface point (or a lower bound);
    // -infinity when nothing was found
    float height = 0.0f;
    // out: distance to that surface point, or a lower bound of it
    float distance = 0.0f;
};

}  // namespace quorvane
