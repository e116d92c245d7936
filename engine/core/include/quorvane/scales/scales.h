#pragma once

// The scales' geometry (scales): bent onto the skin, as one triangle mesh
// with one record per scale. Shared and immutable once built.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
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

class ScalpMesh;
class StrandSet;

// A scene mesh by name, or null when unknown; may be empty.
using PrototypeLookup = std::function<const InstancePrototype*(const std::string&)>;

struct ScaleMeshOptions {
    bool viewport = false;        // honours each Scales node's preview setting
    uint64_t triangleBudget = 0;  // auto scales turn into quads past it; 0: none
};

// The triangle budget past which a viewport build turns auto scales into quads.
inline constexpr uint64_t kViewportScaleTriangleBudget = 2000000;

// The colour a scale takes from its strand: point colours, strand colours,
// melanin, or the default hair colour, in that order of preference.
class ScaleColorSource {
public:
    explicit ScaleColorSource(const StrandSet& strands);
    // t is the share along the strand (over point indices, not arc length).
    Vec3f colorAt(std::size_t strand, float t) const;

private:
    const StrandSet& strands_;
    const float* point_[3] = {nullptr, nullptr, nullptr};
    const float* strand_[3] = {nullptr, nullptr, nullptr};
    const float* melanin_ = nullptr;
    const float* redness_ = nullptr;
};

// Rebuilds the scale mesh from one evaluation to the next, copying the
// vertices of scales whose inputs did not change. One build at a time.
class ScaleMeshCache {
public:
    struct Entry {
        uint64_t hash = 0;  // of the scale's inputs
        uint32_t firstVertex = 0;
        uint32_t vertexCount = 0;
    };

    // The new mesh, or null when the strands carry no scales.
    std::shared_ptr<const ScaleMesh> build(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                                           const PrototypeLookup& lookup, const ScaleMeshOptions& options);
    void clear();

    std::shared_ptr<const ScaleMesh> mesh;
    std::unordered_map<uint64_t, Entry, IdHash> entries;
    uint64_t scaleCount = 0;
    uint64_t rebuiltCount = 0;  // conformed, following their strand or bent
    uint64_t reusedCount = 0;   // copied from the previous mesh
    uint64_t quadCount = 0;
};

// Builds with a fresh cache.
std::shared_ptr<const ScaleMesh> buildScaleMesh(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                                                const PrototypeLookup& lookup, const ScaleMeshOptions& options);

// A strand polyline with arc lengths, tangents and reference axes carried
// along it without twist; the scales that follow or bend along it sample it.
class StrandRail {
public:
    struct Sample {
        Vec3f position;
        Vec3f tangent;
        Vec3f axis;
    };

    // At least two points; the reference is the placed instance's x axis.
    StrandRail(const Vec3f* points, std::size_t count, const Vec3f& reference);
    // Past the tip it runs straight on; before the root only when asked.
    Sample sample(float s, bool extrapolateBefore) const;

    std::vector<Vec3f> points;
    std::vector<Vec3f> tangents;
    std::vector<Vec3f> axes;
    std::vector<float> arc;
};

// v turned by the rotation that takes unit a onto unit b.
Vec3f rotateFromTo(const Vec3f& a, const Vec3f& b, const Vec3f& v);

}  // namespace quorvane
