#pragma once

// Small scenes for the reference-view tests: a camera on +z looking at the
// origin, flat and spherical scalps, and synthetic striped photos.

#include <quorvane/photos/reference_views.h>

#include <cmath>
#include <vector>

namespace quorvane::test {

// Identity rotation: right +x, up +y, looking along -z from (0, 0, distance).
inline ReferenceCamera frontCamera(double focal, double width, double height, double distance = 5.0) {
    ReferenceCamera c;
    c.position = {0.0, 0.0, distance};
    c.focalPx = focal;
    c.width = width;
    c.height = height;
    return c;
}

// A square of side 2·half in the z = 0 plane, two triangles.
inline ScalpMesh squareScalp(float half) {
    return ScalpMesh({{-half, -half, 0.0f}, {half, -half, 0.0f}, {half, half, 0.0f}, {-half, half, 0.0f}},
                     {{{0, 1, 2}}, {{0, 2, 3}}});
}

inline ScalpMesh sphereScalp(float radius, int rings, int segments) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    const double pi = 3.14159265358979323846;
    for (int r = 0; r <= rings; ++r) {
        const double theta = pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2.0 * pi * s / segments;
            points.push_back({float(radius * std::sin(theta) * std::cos(phi)), float(radius * std::cos(theta)),
                              float(radius * std::sin(theta) * std::sin(phi))});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int a = r * segments + s, b = r * segments + (s + 1) % segments;
            const int c = a + segments, d = b + segments;
            // Counter-clockwise seen from outside: normals point out.
            triangles.push_back({{a, b, c}});
            triangles.push_back({{b, d, c}});
        }
    return ScalpMesh(std::move(points), std::move(triangles));
}

inline RefImage filledImage(int32_t width, int32_t height, int32_t channels, float value) {
    RefImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), value);
    return image;
}

// Grey stripes across u (so the hair runs along v) of the given period.
inline RefImage stripedImage(int32_t width, int32_t height, float period) {
    RefImage image = filledImage(width, height, 3, 0.0f);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float value = 0.5f + 0.3f * float(std::sin(2.0 * 3.14159265358979323846 * (x + 0.5) / period));
            for (int c = 0; c < 3; ++c) image.pixels[image.index(x, y, c)] = value;
        }
    return image;
}

// Every pixel pointing along +u at full strength.
inline std::shared_ptr<const OrientationField> uniformField(int32_t width, int32_t height) {
    auto field = std::make_shared<OrientationField>();
    field->width = width;
    field->height = height;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    field->angle.assign(n, 0.0f);
    field->confidence.assign(n, 1.0f);
    field->vectors.assign(2 * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) field->vectors[2 * i] = 1.0f;
    return field;
}

}  // namespace quorvane::test
