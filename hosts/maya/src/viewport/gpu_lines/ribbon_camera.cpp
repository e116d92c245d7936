#include "ribbon_camera.h"

#include <algorithm>
#include <cmath>

namespace quorvane::maya {

RibbonCamera ribbonCameraOf(const MMatrix& viewInverse, const MMatrix& projection, const MMatrix& viewProjection,
                            int height) {
    RibbonCamera camera;
    camera.orthographic = std::fabs(projection[3][3] - 1.0) < 1e-9;
    if (camera.orthographic) {
        const double x = viewInverse[2][0], y = viewInverse[2][1], z = viewInverse[2][2];
        const double length = std::sqrt(x * x + y * y + z * z);
        if (length > 0.0) camera.eye = {float(x / length), float(y / length), float(z / length)};
    } else {
        camera.eye = {float(viewInverse[3][0]), float(viewInverse[3][1]), float(viewInverse[3][2])};
    }
    camera.pixelSize = height >= 1 && projection[1][1] > 0.0 ? float(2.0 / (double(height) * projection[1][1])) : 0.0f;
    camera.viewProjection = viewProjection;
    camera.height = height;
    return camera;
}

float facingHalfWidth(float width, float widthScale, float pixelSize, float distance) {
    return std::max(0.5f * widthScale * width, 0.5f * pixelSize * distance);
}

}  // namespace quorvane::maya
