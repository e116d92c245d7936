#pragma once

// Geometry instanced on strands: prototype and material names and one record
// per instance saying on which strand (by id) it sits, where along it, and how
// it is oriented and sized. It travels with its strands as a shared value.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <quorvane/foundation/vec.h>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// How an instance's +Y axis is oriented.
enum class InstanceOrient : uint8_t {
    Strand = 0,  // along the strand where it sits
    Up = 1,      // world up (0, 1, 0)
    Root = 2,    // along the strand's first segment
    Random = 3,  // along the instance's own direction
};

class InstanceSet {
public:
    struct Instance {
        uint32_t prototype = 0;
        uint64_t strand = 0;  // id of the strand it sits on
        uint64_t id = 0;      // seeds its random choices
        float t = 1.0f;       // fraction of the strand's length, 0 root, 1 tip
        InstanceOrient orient = InstanceOrient::Strand;
        Vec3f direction{0.0f, 1.0f, 0.0f};
        float spin = 0.0f;
        float scale = 1.0f;
        float offset = 0.0f;
        bool scaleByWidth = false;
        bool pinToRest = false;
        float restDistance = -1.0f;  // below 0: unknown, t is used
        bool fitStrand = false;
        float aspect = 1.0f;
        float restLength = -1.0f;  // below 0: unknown, the length now is used
        bool onSkin = false;       // a scale lying on the skin at the root
        bool conform = true;
        uint8_t preview = 0;  // 0 auto, 1 meshes, 2 quads
        uint16_t variant = 0;
        int32_t material = -1;  // -1: the prototype's own
        float lift = 0.0f;
        float tile = 0.0f;
        float stack = 0.0f;
        bool aimRoot = false;
        bool followStrand = false;
        bool deform = false;     // bent along its strand
        uint8_t deformAxis = 1;  // prototype axis laid along the strand: 0 x, 1 y, 2 z

        bool meshed() const { return onSkin || deform; }
    };

    // An instance placed on concrete strands: three axes scaled by its size.
    struct Placed {
        uint32_t prototype = 0;
        uint64_t id = 0;
        uint64_t index = 0;  // in instances
        Vec3f x;
        Vec3f y;
        Vec3f z;
        Vec3f origin;
        bool onSkin = false;
        bool meshed = false;
        float distance = 0.0f;  // arc length from the root

        // Row-major, rows (x, 0), (y, 0), (z, 0), (origin, 1).
        std::array<float, 16> matrix() const {
            return {x.x, x.y, x.z, 0.0f, y.x, y.y, y.z, 0.0f, z.x, z.y, z.z, 0.0f, origin.x, origin.y, origin.z, 1.0f};
        }
    };

    std::vector<std::string> prototypes;
    std::vector<std::string> materials;
    bool hideStrands = false;  // the strands only lay scales out and are not drawn
    std::vector<Instance> instances;

    // Index of the first equal name, appending it when missing.
    uint32_t prototypeIndex(const std::string& name);
    int32_t materialIndex(const std::string& name);

    // Appends other's instances with their prototype and material indices
    // remapped onto this set's names.
    void append(const InstanceSet& other);

    uint64_t contentHash() const;

    bool hasMeshedInstances() const;
    bool hasScales() const;
    // Some placement uses distances or lengths measured on the rest pose.
    bool needsRest() const;

    // The instances placed on final strands, one per instance whose strand is present.
    std::vector<Placed> resolve(const StrandSet& strands, const ScalpMesh* scalp) const;
};

// The hash the Instance node compares instances by (with seed 0).
uint64_t hashInstance(uint64_t seed, const InstanceSet::Instance& instance);

// Names separated by commas or white space; a text holding none gives itself.
std::vector<std::string> splitNameList(const std::string& text);

}  // namespace quorvane
