// The frame context's camera tuples and its world-to-pixel projection,
// both from the view and projection matrices the test set.

#include <maya/MFrameContext.h>

namespace MHWRender {

MDoubleArray MFrameContext::getTuple(TupleType type, MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    // Maya's row-vector matrices: the inverse view's rows are the camera's
    // right, up and back axes and its position; the camera looks down -Z.
    const MMatrix camera = view_.inverse();
    MDoubleArray tuple;
    auto row = [&](int r, double sign) {
        for (int c = 0; c < 3; ++c) tuple.append(sign * camera[r][c]);
    };
    switch (type) {
        case kViewPosition:
            row(3, 1.0);
            break;
        case kViewDirection:
            row(2, -1.0);
            break;
        case kViewUp:
            row(1, 1.0);
            break;
        case kViewRight:
            row(0, 1.0);
            break;
        default:
            if (status) *status = MStatus::kInvalidParameter;
    }
    return tuple;
}

MStatus MFrameContext::worldToViewport(const MPoint& p, double& x, double& y) const {
    const MMatrix m = view_ * projection_;
    double clip[4];
    for (int c = 0; c < 4; ++c) clip[c] = p.x * m[0][c] + p.y * m[1][c] + p.z * m[2][c] + p.w * m[3][c];
    x = originX_ + (clip[0] / clip[3] + 1.0) * 0.5 * width_;
    y = originY_ + (clip[1] / clip[3] + 1.0) * 0.5 * height_;
    return MStatus::kSuccess;
}

}  // namespace MHWRender
