/*
 * Turns an M3dView into the projections that brushes and guide picking work with. Both builders
 * first install functions that ask Maya, then read the view's matrices into a ViewProjection and
 * compare it with worldToView at sample points unprojected from the matrix itself. toolView adds
 * an agreeing matrix beside its hooks, whereas selectionProjector also swaps its projecting
 * function for the matrix's own. The matrix is read once, at the time of the call, so results have
 * to be built again when the view changes.
 */
#include "view_tools.h"

#include <maya/MDagPath.h>
#include <maya/MFnCamera.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MVector.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::maya {

namespace {

// Maya's own projection into whole port pixels.
bool mayaPixel(const M3dView& view, const Vec3f& p, float& x, float& y) {
    // x and y are written on success alone; on failure the caller's values stay as they were.
    short sx = 0, sy = 0;
    if (!view.worldToView(MPoint(p.x, p.y, p.z, 1.0), sx, sy)) return false;
    x = static_cast<float>(sx);
    y = static_cast<float>(sy);
    return true;
}

// Maya's port pixels are shorts; a float outside their range (a debug pixel
// far off the port) would not convert, so it lands on the nearest edge.
short portShort(float value) { return static_cast<short>(std::clamp(value, -32768.0f, 32767.0f)); }

bool mayaRay(const M3dView& view, float x, float y, Vec3f& origin, Vec3f& direction) {
    // NaN has to be refused before portShort, since std::clamp passes it through and its
    // conversion to short is undefined. Other values lose their fraction: 100.7 asks for pixel
    // 100.
    if (std::isnan(x) || std::isnan(y)) return false;
    MPoint nearPoint, farPoint;
    if (!view.viewToWorld(portShort(x), portShort(y), nearPoint, farPoint)) return false;
    // Far minus near points away from the viewer. Normalising in double before narrowing to float
    // keeps the direction's length close to 1.
    const MVector d = (farPoint - nearPoint).normal();
    origin = Vec3f(static_cast<float>(nearPoint.x), static_cast<float>(nearPoint.y), static_cast<float>(nearPoint.z));
    direction = Vec3f(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
    return true;
}

bool mayaCamera(const M3dView& view, Vec3f& eye, Vec3f& direction, bool& orthographic) {
    MDagPath camera;
    if (!view.getCamera(camera)) return false;
    MStatus status;
    MFnCamera fn(camera, &status);
    // A constructor cannot return a failure, so the status is what tells whether the function set
    // accepted the path.
    if (!status) return false;
    orthographic = fn.isOrtho();
    const MPoint e = fn.eyePoint(MSpace::kWorld);
    const MVector d = fn.viewDirection(MSpace::kWorld).normal();
    eye = Vec3f(static_cast<float>(e.x), static_cast<float>(e.y), static_cast<float>(e.z));
    direction = Vec3f(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
    return true;
}

// modelView x projection, rows first; invalid when a matrix cannot be read.
ViewProjection viewProjectionOf(const M3dView& view) {
    MMatrix modelView, projection;
    if (!view.modelViewMatrix(modelView) || !view.projectionMatrix(projection)) return ViewProjection();
    // Points are row vectors, so modelView has to be on the left: world to camera first, then
    // camera to clip space.
    const MMatrix m = modelView * projection;
    std::array<double, 16> rows{};
    // Element (r, c) goes to index r * 4 + c, so the translation row starts at index 12.
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) rows[r * 4 + c] = m(r, c);
    return ViewProjection(rows, static_cast<double>(view.portWidth()), static_cast<double>(view.portHeight()));
}

// The near and far points under a pixel, from the matrix alone.
bool segmentUnder(const ViewProjection& projection, float x, float y, Vec3f& nearPoint, Vec3f& farPoint) {
    ToolView matrixOnly;
    matrixOnly.projection = projection;
    return matrixOnly.pixelSegment(x, y, nearPoint, farPoint);
}

// t = 0 gives a and t = 1 gives b. The steps are even in world distance, not on screen: with
// planes at 0.1 and 1000, t = 0.001 on the centre ray is about 1.1 from the eye and t = 0.3 about
// 300.
Vec3f along(const Vec3f& a, const Vec3f& b, float t) {
    return Vec3f(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
}

// Takes two depths on the centre ray, so a matrix that fits near the camera but not further off is
// refused. worldToView gives whole pixels and the matrix fractions, so an exact match cannot be
// asked for: 320.0 against 321 passes, against 322 fails.
bool toolViewAgrees(const M3dView& view, const ViewProjection& projection) {
    Vec3f nearPoint, farPoint;
    const float cx = static_cast<float>(0.5 * projection.width), cy = static_cast<float>(0.5 * projection.height);
    if (!segmentUnder(projection, cx, cy, nearPoint, farPoint)) return false;
    for (float t : {0.001f, 0.3f}) {
        const Vec3f q = along(nearPoint, farPoint, t);
        float sx = 0.0f, sy = 0.0f, fx = 0.0f, fy = 0.0f;
        // A point that either side cannot project counts as disagreement, which leaves the tools
        // on the hooks.
        if (!mayaPixel(view, q, sx, sy) || !projection.project(q, fx, fy)) return false;
        if (std::fabs(fx - sx) > 1.5f || std::fabs(fy - sy) > 1.5f) return false;
    }
    return true;
}

// Exact whole pixels and the same answer on what is seen, at three pixels.
bool selectionAgrees(const M3dView& view, const ViewProjection& projection) {
    // Fractions of the port: at 640 x 480 the probes are (320, 240), (134.4, 369.6) and (531.2,
    // 148.8), so an error that vanishes at the centre can still show at the other two.
    static const float probes[3][2] = {{0.5f, 0.5f}, {0.21f, 0.77f}, {0.83f, 0.31f}};
    for (const auto& probe : probes) {
        Vec3f nearPoint, farPoint;
        const float px = probe[0] * static_cast<float>(projection.width);
        const float py = probe[1] * static_cast<float>(projection.height);
        if (!segmentUnder(projection, px, py, nearPoint, farPoint)) return false;
        for (float t : {0.001f, 0.05f, 0.3f}) {
            const Vec3f q = along(nearPoint, farPoint, t);
            float sx = 0.0f, sy = 0.0f;
            const bool seen = mayaPixel(view, q, sx, sy);
            int ix = 0, iy = 0;
            const bool inside = projection.pixel(q, ix, iy);
            // A point that both reject is agreement and has no pixels to compare; one that a
            // single side rejects would make picks differ from Maya's.
            if (seen != inside) return false;
            if (seen && (static_cast<float>(ix) != sx || static_cast<float>(iy) != sy)) return false;
        }
    }
    return true;
}

}  // namespace

ToolView toolView(const M3dView& view) {
    ToolView result;
    // The hooks capture the view by value, so they stay usable after the caller's reference is
    // gone.
    result.projectFn = [view](const Vec3f& p, float& x, float& y) { return mayaPixel(view, p, x, y); };
    result.rayFn = [view](float x, float y, Vec3f& origin, Vec3f& direction) {
        return mayaRay(view, x, y, origin, direction);
    };
    result.cameraFn = [view](Vec3f& eye, Vec3f& direction, bool& ortho) {
        return mayaCamera(view, eye, direction, ortho);
    };
    const ViewProjection projection = viewProjectionOf(view);
    // Validity and invertibility are checked first because the probes unproject pixels through the
    // matrix.
    if (projection.valid && projection.invertible && toolViewAgrees(view, projection)) result.projection = projection;
    return result;
}

SelectionProjector selectionProjector(const M3dView& view) {
    SelectionProjector result;
    result.project = [view](const Vec3f& p, float pixel[2]) { return mayaPixel(view, p, pixel[0], pixel[1]); };
    const ViewProjection projection = viewProjectionOf(view);
    // Returning here keeps the Maya projection set above together with a default projection, so
    // the two members change as a pair.
    if (!projection.valid || !projection.invertible || !selectionAgrees(view, projection)) return result;
    result.projection = projection;
    result.project = pixelProjector(projection);
    return result;
}

}  // namespace quorvane::maya
