#pragma once

// A mesh instanced on strands by the Instance and Scales nodes, in its own
// space (+Y along its length from the root, +X across, +Z up off the surface
// it lies on).

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane {

struct InstancePrototype {
    std::vector<Vec3f> points;
    std::vector<Vec3f> normals;       // one unit normal per point
    std::vector<uint32_t> triangles;  // point indices, three per triangle
    std::vector<Vec2f> uvs;           // one per point, or empty
    uint64_t hash = 0;                // content hash, never 0
    bool usable = false;              // has triangles; an unusable prototype counts as absent
};

}  // namespace quorvane
