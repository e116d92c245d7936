#pragma once

// The scales' geometry (scales): bent onto the skin, as one triangle mesh
// with one record per scale. Shared and immutable once built.

#include <quorvane/instance_prototype.h>
#include <quorvane/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane {

struct ScaleMesh {
    // One scale of a ScaleMesh: its frame and its shader data.
    struct Scale {
        uint64_t id = 0;
        uint64_t strand = 0;
        uint64_t instance = 0;
        uint32_t prototype = 0;
        uint16_t variant = 0;
        int32_t material = -1;  // -1: the prototype's own
        uint32_t firstVertex = 0;
        uint32_t vertexCount = 0;
        uint32_t firstTriangle = 0;
        uint32_t triangleCount = 0;
        float random = 0.0f;
        Vec2f rootUv;
        Vec3f color;
        Vec3f x, y, z;  // the frame's axes, scaled
        Vec3f origin;
        bool quad = false;
    };

    std::vector<Vec3f> points;
    std::vector<Vec3f> normals;
    std::vector<Vec3f> tangents;
    std::vector<Vec2f> uvs;
    std::vector<Vec3f> colors;
    std::vector<uint32_t> triangles;  // three vertex indices per triangle
    std::vector<Scale> scales;
};

}  // namespace quorvane
