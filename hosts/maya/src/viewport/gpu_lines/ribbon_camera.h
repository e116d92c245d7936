#pragma once

// The camera ribbons face: the eye (perspective) or the unit direction
// towards the viewer (orthographic), the world size of a pixel at unit
// distance, and the view-projection the ribbons were faced for.

#include <maya/MMatrix.h>

#include <array>

namespace quorvane::maya {

struct RibbonCamera {
    std::array<float, 3> eye{};
    bool orthographic = false;
    float pixelSize = 0.0f;
    MMatrix viewProjection;
    int height = 0;
};

// Orthographic when |P[3][3] - 1| < 1e-9; the pixel size is
// 2 / (height x P[1][1]) with a height of at least 1 and P[1][1] > 0, else 0.
RibbonCamera ribbonCameraOf(const MMatrix& viewInverse, const MMatrix& projection, const MMatrix& viewProjection,
                            int height);

// The half width a point of `width` (0.01 without widths) keeps facing the
// camera at `distance` (1 orthographic): never under half a pixel.
float facingHalfWidth(float width, float widthScale, float pixelSize, float distance);

}  // namespace quorvane::maya
