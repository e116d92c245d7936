#pragma once

// Quaternions of the guide solver (four floats, w first) and the rest data
// one input frame's guides and scalp define for it: root frames, points in
// their root frames, rest lengths and the rest turn between segments.

#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class GuideSet;
class ScalpMesh;

using Quat = std::array<float, 4>;  // w, x, y, z

inline constexpr Quat kIdentityQuat{1.0f, 0.0f, 0.0f, 0.0f};

Quat quatMultiply(const Quat& a, const Quat& b);  // Hamilton product
Quat quatConjugate(const Quat& q);
// Zero stays the identity.
Quat quatNormalize(const Quat& q);
Vec3f quatRotate(const Quat& q, const Vec3f& v);
// The rotation of the frame whose columns are x, y, z; the identity for a
// zero result.
Quat quatFromAxes(const Vec3f& x, const Vec3f& y, const Vec3f& z);

struct RootFrame {
    Vec3f position{0.0f, 0.0f, 0.0f};
    Quat rotation = kIdentityQuat;
};

struct GuideFrames {
    std::vector<RootFrame> roots;      // per guide
    std::vector<Vec3f> localPoints;    // per point, in its root frame
    std::vector<float> restLengths;    // of the segment ending at the point; 0 at a root
    std::vector<Quat> restDarboux;     // identity at a root
    std::vector<float> lengthWeights;  // 1 / (4 max(L, 1e-4)^2); 0 at a root

    bool empty() const { return roots.empty() && localPoints.empty(); }
};

// The input must hold the simulated guides (pointCount points in all);
// rootCorner is per guide, -1 where the guide roots itself.
GuideFrames buildGuideFrames(const GuideSet& guides, const ScalpMesh* scalp, const std::vector<int32_t>& rootCorner,
                             std::size_t pointCount);

}  // namespace quorvane
