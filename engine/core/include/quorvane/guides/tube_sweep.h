#pragma once

#include <quorvane/guides/tube.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <vector>

namespace quorvane {

// A tube laid along a guide: per point the section's width and height axes
// in world space, on the guide's rotation-minimising frames.
struct TubeSweep {
    TubeProfile profile;
    std::vector<Vec3f> points;
    std::vector<Vec3f> widthAxes;   // width direction times the half-width
    std::vector<Vec3f> heightAxes;  // height direction times the half-height
    Vec3f rootWidthAxis;
    Vec3f rootHeightAxis;
    Vec3f rootTangent;
    float rootWidth = 0.0f;
    float rootHeight = 0.0f;

    // The section point (u, v) at a point, or at a place t along the guide.
    // Both need a sweep of two points or more.
    Vec3f pointAt(std::size_t index, float u, float v) const;
    Vec3f pointAt(float t, float u, float v) const;

    // A world point in the root section's unit coordinates; `along` receives
    // its distance along the root tangent.
    Vec2f rootLocal(const Vec3f& p, float* along = nullptr) const;

    // Turns the root section so its tangent becomes `direction`; a direction
    // that is zero, not finite or nearly opposite changes nothing.
    void alignRoot(const Vec3f& direction);
};

TubeSweep sweepTube(const Vec3f* points, std::size_t count, const Vec3f& frameUp, const TubeProfile& profile,
                    float widthScale);

// A section-plane point (x along the untwisted width direction) in the
// section's unit coordinates, and back.
Vec2f sectionToUnit(const TubeSection& section, float x, float y, float scale);
Vec3f sectionOffset(const TubeSection& section, float u, float v, float scale);

}  // namespace quorvane
