#pragma once

// The mirror of a symmetric groom: a plane (x, y or z at a coordinate) or
// the scalp's own left-right topology.

#include <quorvane/scalp/scalp_mirror.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>

namespace quorvane {

class ScalpMesh;

struct SymmetryMap {
    int32_t axis = -1;  // 0 x, 1 y, 2 z; any other value: no plane
    float center = 0.0f;
    std::shared_ptr<const ScalpMirror> mirror;
    const ScalpMesh* scalp = nullptr;  // not owned

    bool active() const { return mirror != nullptr || static_cast<uint32_t>(axis) <= 2u; }
    // Through the mirror when there is one, else reflected in the plane.
    Vec3f mirrorPoint(const Vec3f& p) const;
    // Not normalised.
    Vec3f mirrorDirection(const Vec3f& at, const Vec3f& d) const;
};

}  // namespace quorvane
