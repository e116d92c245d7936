#pragma once

// A host viewport as the interactive tools see it: a world-to-clip matrix
// (16 numbers, rows first, points as row vectors, OpenGL clip space) and the
// port's size in pixels (origin bottom left, y up, no half-pixel offset),
// or host overrides where the host's matrix cannot be trusted.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane {

struct AlphaStamp;
class ScalpVisibility;

// The matrix part of a view: plain data, copied into brush closures.
struct ViewProjection {
    std::array<double, 16> matrix{};
    std::array<double, 16> inverse{};  // all zero when not invertible
    double width = 0.0;
    double height = 0.0;
    bool valid = false;  // a positive size
    bool invertible = false;

    ViewProjection() = default;
    ViewProjection(const std::array<double, 16>& matrixIn, double widthIn, double heightIn);

    // Fractional port pixels; fails only behind the camera.
    bool project(const Vec3f& point, float& x, float& y) const;
    // Whole pixels (truncated) of a point inside the view volume.
    bool pixel(const Vec3f& point, int& ix, int& iy) const;
    // The screen rectangle of a world box; fails when a corner is behind the
    // camera.
    bool pixelRect(const Vec3f& boxMin, const Vec3f& boxMax, float& minX, float& minY, float& maxX, float& maxY) const;
    bool unproject(double ndcX, double ndcY, double ndcZ, Vec3f& point) const;
};

// Whether a world box (min, max corners) can touch the brush circle.
using BrushReachFunction = std::function<bool(const Vec3f&, const Vec3f&)>;

struct ToolView {
    ViewProjection projection;
    std::function<bool(const Vec3f&, float&, float&)> projectFn;
    std::function<bool(float, float, Vec3f&, Vec3f&)> rayFn;
    std::function<bool(Vec3f&, Vec3f&, bool&)> cameraFn;
    bool hasCamera = false;
    Vec3f eye;            // for an orthographic view, on the near plane at the port's centre
    Vec3f viewDirection;  // unit, near plane toward far plane
    bool orthographic = false;

    ToolView() = default;
    ToolView(const std::array<double, 16>& matrix, double width, double height);

    // The matrix when valid, else the override.
    bool project(const Vec3f& point, float& x, float& y) const;
    // The override when set, else the matrix.
    bool ray(float x, float y, Vec3f& origin, Vec3f& direction) const;
    bool camera(Vec3f& eyeOut, Vec3f& direction, bool& ortho) const;
    // Near- and far-plane points under a pixel, from the matrix alone.
    bool pixelSegment(float x, float y, Vec3f& nearPoint, Vec3f& farPoint) const;
    // The world length at the point of a horizontal run of pixels from
    // (x, y); 0 when it cannot be told.
    float worldRadiusAt(const Vec3f& point, float x, float y, float pixels) const;

    BrushWeightFunction brushWeight(float x, float y, float radius, const BrushFalloff& falloff,
                                    std::shared_ptr<const ScalpVisibility> visibility, const AlphaStamp& alpha) const;
    // Empty without a valid projection: every box is then a candidate.
    BrushReachFunction brushReach(float x, float y, float radius) const;
};

// Change key of a projection: bit-identical matrices and sizes agree.
uint64_t viewProjectionHash(const ViewProjection& projection);

}  // namespace quorvane
