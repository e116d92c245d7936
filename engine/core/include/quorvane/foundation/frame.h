#pragma once

// Orientation along curves: frames at polyline points, the shortest rotation
// between two directions, and rotation-minimising frames.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

// An orthonormal frame at a curve point. As local axes x runs along normal,
// y along binormal and z along tangent, and (normal, binormal, tangent) is
// right-handed. Frames from degenerate input may hold zero vectors.
struct Frame {
    Vec3f tangent{0.0f, 0.0f, 1.0f};
    Vec3f normal{1.0f, 0.0f, 0.0f};
    Vec3f binormal{0.0f, 1.0f, 0.0f};  // tangent x normal

    Vec3f toWorld(const Vec3f& local) const { return normal * local.x + binormal * local.y + tangent * local.z; }
    Vec3f toLocal(const Vec3f& world) const {
        return Vec3f(dot(world, normal), dot(world, binormal), dot(world, tangent));
    }
};

// The shortest rotation from one unit direction onto another, computed once
// and applied to many vectors without square roots or trigonometry.
struct Rotation {
    enum Kind : int32_t { kIdentity = 0, kHalfTurn = 1, kGeneral = 2 };

    int32_t kind = kIdentity;
    // Half turn: a unit axis perpendicular to the source. General: the
    // unnormalised source x target, whose length is the sine of the angle.
    Vec3f axis{0.0f, 0.0f, 0.0f};
    float cosine = 1.0f;
    float invOnePlusCosine = 1.0f;

    Vec3f apply(const Vec3f& w) const {
        if (kind == kIdentity) return w;
        if (kind == kHalfTurn) return axis * (2.0f * dot(axis, w)) - w;
        // Rodrigues' formula with axis = sin(angle) * unit axis, since
        // sin^2 / (1 + cos) = 1 - cos.
        return (w * cosine + cross(axis, w)) + axis * (dot(axis, w) * invOnePlusCosine);
    }
};

// The rotation taking `from` onto `to`; a true rotation only for unit inputs.
Rotation rotateBetween(const Vec3f& from, const Vec3f& to);

// v turned by the rotation from `from` to `to`.
Vec3f rotateVectorBetween(const Vec3f& v, const Vec3f& from, const Vec3f& to);

// A unit vector perpendicular to v (the zero vector for the zero vector),
// crossed with the coordinate axis of v's smallest component.
Vec3f anyPerpendicular(const Vec3f& v);

// Unit tangent at point i: central difference inside, end segments at the
// ends. count must be at least 2 and i below count.
Vec3f polylineTangent(const Vec3f* points, std::size_t count, std::size_t i);

// Rotation-minimising frames by double reflection, one per point, the first
// normal taken from `up`. Replaces the content of `frames`.
void rotationMinimizingFramesInto(const Vec3f* points, std::size_t count, const Vec3f& up, std::vector<Frame>& frames);

std::vector<Frame> rotationMinimizingFrames(const Vec3f* points, std::size_t count, const Vec3f& up);

}  // namespace quorvane
