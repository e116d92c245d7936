#pragma once

// Parts resolved on one pose of a scalp, answering which side of a part a
// rest-pose point lies on. Built once, shared as a pointer to const, read by
// many threads at once.

#include <quorvane/session/parts.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

struct PartLines {
    // One node of a part's tree over its rest-pose segments; node 0 is the root.
    struct SegmentNode {
        std::array<float, 3> min{};
        std::array<float, 3> max{};
        uint32_t first = 0;  // first point; the node holds segments first .. last - 1
        uint32_t last = 0;   // last point, inclusive
        uint32_t left = 0;   // 0 for a leaf
        uint32_t right = 0;
    };

    struct Side {
        int32_t side = 0;  // +1 right of the line seen from outside, -1 left, 0 beside an end or on it
        int32_t part = -1;
        uint64_t segment = 0;
        float distance = 0.0f;
    };

    // One entry per kept part (at least two points on the scalp), in order.
    std::vector<std::string> names;
    std::vector<std::vector<Vec3f>> restPoints;
    std::vector<std::vector<Vec3f>> normals;
    std::vector<std::vector<Vec3f>> lines;  // current pose
    std::vector<std::vector<SegmentNode>> trees;
    float extent = 0.0f;
    uint64_t contentHash = 0;  // the parts and the scalp's shape hash
    uint64_t restKey = 0;      // the parts and the scalp's shape key

    PartLines() = default;
    PartLines(const PartSet& parts, const ScalpMesh& scalp);

    bool empty() const { return names.empty(); }

    // The nearest segment of every part (or of the parts named `only`) to a
    // rest-pose point; allocates nothing.
    Side sideAt(const Vec3f& restPoint, const std::string& only = std::string()) const;
    // Unit direction away from the part on the side's side, in the current
    // pose; the zero vector when there is none.
    Vec3f awayFrom(const Side& side, const Vec3f& currentNormal) const;
    // Both sides lie across the same part.
    static bool separated(const Side& a, const Side& b);
};

std::shared_ptr<const PartLines> makePartLines(const PartSet& parts, const ScalpMesh& scalp);

}  // namespace quorvane
