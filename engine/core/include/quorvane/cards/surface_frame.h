#pragma once

// Frames pinned to a root on the scalp, and the mapping that carries points
// and directions from the frame on one pose of a mesh to the frame at the
// same root on another pose of the same mesh.

#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// The zero frame (all components 0, not valid) stands for "no frame".
struct SurfaceFrame {
    Vec3f origin;
    Vec3f tangent;
    Vec3f normal;    // as passed in; unit when it comes from the scalp
    Vec3f binormal;  // tangent x normal
    bool valid = false;
};

// The corner (0..2) that starts the longest edge of the root's triangle;
// equal lengths keep the lower corner. 0 for a root off the mesh.
int32_t longestEdgeCorner(const ScalpMesh& mesh, const StrandRoot& root);

// A frame at `origin` with the given normal and the tangent taken from the
// hint with its normal component removed.
SurfaceFrame makeSurfaceFrame(const Vec3f& origin, const Vec3f& normal, const Vec3f& tangentHint);

// The frame at a root whose tangent follows the edge starting at `corner`
// (negative: the longest edge). The zero frame for a root off the mesh.
SurfaceFrame surfaceFrameAt(const ScalpMesh& mesh, const StrandRoot& root, int32_t corner = -1);

struct FrameMapping {
    SurfaceFrame from;
    SurfaceFrame to;

    // Either frame unusable, or both exactly equal (a NaN makes them differ).
    bool isIdentity() const {
        if (!from.valid || !to.valid) return true;
        return from.origin == to.origin && from.tangent == to.tangent && from.normal == to.normal &&
               from.binormal == to.binormal;
    }

    // The order of the sums is fixed so that results match to the bit.
    Vec3f mapPoint(const Vec3f& p) const {
        if (isIdentity()) return p;
        const Vec3f d = p - from.origin;
        const float a = dot(d, from.tangent);
        const float b = dot(d, from.normal);
        const float c = dot(d, from.binormal);
        return Vec3f(((a * to.tangent.x + to.origin.x) + b * to.normal.x) + c * to.binormal.x,
                     ((a * to.tangent.y + to.origin.y) + b * to.normal.y) + c * to.binormal.y,
                     ((a * to.tangent.z + to.origin.z) + b * to.normal.z) + c * to.binormal.z);
    }

    Vec3f mapVector(const Vec3f& v) const {
        if (isIdentity()) return v;
        const float a = dot(v, from.tangent);
        const float b = dot(v, from.normal);
        const float c = dot(v, from.binormal);
        return Vec3f((a * to.tangent.x + b * to.normal.x) + c * to.binormal.x,
                     (a * to.tangent.y + b * to.normal.y) + c * to.binormal.y,
                     (a * to.tangent.z + b * to.normal.z) + c * to.binormal.z);
    }
};

// The corner is chosen on `fromMesh` and fixes the tangent edge on both.
FrameMapping frameMappingAt(const ScalpMesh& fromMesh, const ScalpMesh& toMesh, const StrandRoot& root);

// What a host keeps per strand to rebuild its root frame on any pose: 32
// bytes, little-endian. A root off the mesh gives points 0, corner 3, u = v = 0.
struct RootBinding {
    int32_t point0 = 0;
    int32_t point1 = 0;
    int32_t point2 = 0;
    int32_t corner = 3;
    float u = 0.0f;
    float v = 0.0f;
    uint32_t reserved[2] = {0, 0};
};

static_assert(sizeof(RootBinding) == 32, "RootBinding is a 32-byte buffer record");

// Fills out[0 .. n) for the n strands (the caller sizes it) in blocks of
// 16384, in parallel, and returns the digest of the records and the count,
// never 0, so a host can compare digests instead of records.
uint64_t computeRootBindings(const StrandSet& strands, const ScalpMesh& mesh, RootBinding* out);

}  // namespace quorvane
