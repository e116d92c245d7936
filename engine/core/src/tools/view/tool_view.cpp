/*
 * Converts between world space and pixels, and recovers the camera from a projection matrix.
 * ViewProjection holds the matrix, its inverse and the viewport size; ToolView adds the eye and
 * view direction derived from them, or callbacks supplied by a host. Points are treated as row
 * vectors, with the translation in elements 12 to 14, and clip depth runs from -1 to 1. A matrix
 * with a usable size is enough to project, but going from pixels back to world space also needs
 * the inverse. Methods report failure by returning false, or a zero radius, so check that before
 * using their outputs.
 */
#include <quorvane/tools/tool_view.h>

#include <quorvane/foundation/hash.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

struct Clip {
    double x, y, z, w;
};

// Kept in double until after the divide by w, so that float rounding doesn't build up through the
// matrix product.
Clip toClip(const std::array<double, 16>& m, const Vec3f& p) {
    const double x = p.x, y = p.y, z = p.z;
    return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14], x * m[3] + y * m[7] + z * m[11] + m[15]};
}

// Cofactor inverse; false (and zeros) when the determinant is too small or
// not finite.
bool invert(const std::array<double, 16>& m, std::array<double, 16>& out) {
    // Built in a local array, so out is written only once the determinant has passed.
    std::array<double, 16> inv;
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    // Expands along the first row of m, reusing cofactors already computed for the first column of
    // the inverse. Dividing all of them by det then gives the inverse.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (!std::isfinite(det) || std::fabs(det) <= 1e-300) return false;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
    return true;
}

uint64_t doubleBits(double v) {
    uint64_t bits;
    // Copying the bytes reads the bits without breaking aliasing rules. Zero and negative zero
    // therefore give different bits.
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace

ViewProjection::ViewProjection(const std::array<double, 16>& matrixIn, double widthIn, double heightIn)
    : matrix(matrixIn), width(widthIn), height(heightIn) {
    // The two flags are separate because project() works with a singular matrix while unproject()
    // doesn't. A NaN size fails this test as well.
    valid = width > 0.0 && height > 0.0;
    invertible = invert(matrix, inverse);
}

bool ViewProjection::project(const Vec3f& point, float& x, float& y) const {
    const Clip c = toClip(matrix, point);
    // Only points at or behind the camera plane, or with a NaN w, are refused. Those outside the
    // frame still get coordinates, which brushes reaching over the border need.
    if (!(c.w > 1e-9)) return false;
    x = static_cast<float>((c.x / c.w * 0.5 + 0.5) * width);
    y = static_cast<float>((c.y / c.w * 0.5 + 0.5) * height);
    return true;
}

bool ViewProjection::pixel(const Vec3f& point, int& ix, int& iy) const {
    const Clip c = toClip(matrix, point);
    if (!(c.w > 1e-9)) return false;
    // Unlike project(), this demands that the point lie inside the view volume on all three axes.
    // Comparing against w before dividing also rejects NaN.
    if (!(std::fabs(c.x) <= c.w && std::fabs(c.y) <= c.w && std::fabs(c.z) <= c.w)) return false;
    // Inside the volume the pixels lie in [0, size], so the cast is defined.
    ix = static_cast<int>((c.x / c.w * 0.5 + 0.5) * width);
    iy = static_cast<int>((c.y / c.w * 0.5 + 0.5) * height);
    return true;
}

// Bounds the pixels of a world box by projecting its eight corners. With each w positive, the
// projected box lies within the span of its corners, so the rectangle encloses it. On false the
// outputs are only partly filled and must not be used.
bool ViewProjection::pixelRect(const Vec3f& boxMin, const Vec3f& boxMax, float& minX, float& minY, float& maxX,
                               float& maxY) const {
    minX = minY = FLT_MAX;
    maxX = maxY = -FLT_MAX;
    for (int i = 0; i < 8; ++i) {
        // Each bit of i picks min or max for one axis: i = 5 takes max x, min y and max z.
        const Vec3f corner((i & 1) ? boxMax.x : boxMin.x, (i & 2) ? boxMax.y : boxMin.y, (i & 4) ? boxMax.z : boxMin.z);
        float px, py;
        if (!project(corner, px, py)) return false;
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
    }
    return true;
}

// Carries a normalized device point through the inverse and divides by w. It doesn't check
// invertible, so the callers in this class's users do that first.
bool ViewProjection::unproject(double ndcX, double ndcY, double ndcZ, Vec3f& point) const {
    const auto& m = inverse;
    const double x = ndcX * m[0] + ndcY * m[4] + ndcZ * m[8] + m[12];
    const double y = ndcX * m[1] + ndcY * m[5] + ndcZ * m[9] + m[13];
    const double z = ndcX * m[2] + ndcY * m[6] + ndcZ * m[10] + m[14];
    const double w = ndcX * m[3] + ndcY * m[7] + ndcZ * m[11] + m[15];
    // w may be negative here, so only its size is tested; a zero or NaN w has no finite point.
    if (!(std::fabs(w) >= 1e-300)) return false;
    point = Vec3f(static_cast<float>(x / w), static_cast<float>(y / w), static_cast<float>(z / w));
    return true;
}

ToolView::ToolView(const std::array<double, 16>& matrix, double width, double height)
    : projection(matrix, width, height) {
    if (!projection.valid || !projection.invertible) return;
    const float cx = static_cast<float>(width * 0.5);
    const float cy = static_cast<float>(height * 0.5);
    const double ndcX = cx / width * 2.0 - 1.0;
    const double ndcY = cy / height * 2.0 - 1.0;
    Vec3f nearPoint, farPoint;
    // The view direction runs from the near to the far end of the ray through the viewport centre.
    // An early return leaves hasCamera unset, which camera() reports as failure.
    if (!projection.unproject(ndcX, ndcY, -1.0, nearPoint) || !projection.unproject(ndcX, ndcY, 1.0, farPoint)) return;
    const Vec3f d = farPoint - nearPoint;
    const float len = d.length();
    if (!(len >= 1e-12f)) return;
    viewDirection = d / len;
    const auto& inv = projection.inverse;
    // These four values are the inverse applied to clip point (0, 0, 1, 0). The eye of a
    // perspective view has clip x, y and w of zero, so this is the eye in homogeneous form.
    const double r0 = inv[8], r1 = inv[9], r2 = inv[10], r3 = inv[11];
    const double scale = std::max({std::fabs(r0), std::fabs(r1), std::fabs(r2), 1e-300});
    // Parallel rays meet at infinity, which shows as a w of zero. The test is relative to the
    // other components so that the scale of the matrix doesn't matter, and the tiny floor keeps an
    // eye at the world origin perspective.
    orthographic = std::fabs(r3) <= 1e-12 * scale;
    // An orthographic view has no finite eye, so the near point of the centre ray takes its place.
    eye = orthographic ? nearPoint
                       : Vec3f(static_cast<float>(r0 / r3), static_cast<float>(r1 / r3), static_cast<float>(r2 / r3));
    hasCamera = true;
}

bool ToolView::project(const Vec3f& point, float& x, float& y) const {
    // The matrix comes first and the host callback is the fallback. ray() and camera() do the
    // reverse and prefer their callbacks.
    if (projection.valid) return projection.project(point, x, y);
    if (projectFn) return projectFn(point, x, y);
    return false;
}

// Gives the near and far ends of the line seen through a pixel. nearPoint may already be written
// when the far end fails.
bool ToolView::pixelSegment(float x, float y, Vec3f& nearPoint, Vec3f& farPoint) const {
    if (!projection.valid || !projection.invertible) return false;
    const double ndcX = x / projection.width * 2.0 - 1.0;
    const double ndcY = y / projection.height * 2.0 - 1.0;
    return projection.unproject(ndcX, ndcY, -1.0, nearPoint) && projection.unproject(ndcX, ndcY, 1.0, farPoint);
}

bool ToolView::ray(float x, float y, Vec3f& origin, Vec3f& direction) const {
    if (rayFn) return rayFn(x, y, origin, direction);
    Vec3f nearPoint, farPoint;
    if (!pixelSegment(x, y, nearPoint, farPoint)) return false;
    const Vec3f d = farPoint - nearPoint;
    const float len = d.length();
    if (!(len >= 1e-12f)) return false;
    // The ray starts on the near plane, not at the eye, so distances along it are measured from
    // there.
    origin = nearPoint;
    direction = d / len;
    return true;
}

bool ToolView::camera(Vec3f& eyeOut, Vec3f& direction, bool& ortho) const {
    if (cameraFn) return cameraFn(eyeOut, direction, ortho);
    if (!hasCamera) return false;
    eyeOut = eye;
    direction = viewDirection;
    ortho = orthographic;
    return true;
}

// Converts a pixel radius at a point to world units. It sends a ray through the pixel shifted
// sideways by that radius, meets it with the plane through the point facing the camera, and
// measures the distance between the two. (x, y) should be the point's own pixel, or the offset is
// measured too. At ten pixels per unit in an orthographic view, 10 pixels give 1. Zero means that
// no radius could be found.
float ToolView::worldRadiusAt(const Vec3f& point, float x, float y, float pixels) const {
    Vec3f camEye, camDir;
    bool ortho = false;
    if (!camera(camEye, camDir, ortho)) return 0.0f;
    const Vec3f n = ortho ? camDir : (point - camEye).normalized();
    Vec3f origin, direction;
    if (!ray(x + pixels, y, origin, direction)) return 0.0f;
    const float denom = dot(direction, n);
    // A ray almost parallel to the plane would meet it at a huge or undefined distance.
    if (!(std::fabs(denom) >= 1e-9f)) return 0.0f;
    const float t = dot(point - origin, n) / denom;
    // The plane lies at or behind the ray's start, for example when the point is nearer than the
    // near plane.
    if (!(t > 0.0f)) return 0.0f;
    return (origin + direction * t - point).length();
}

uint64_t viewProjectionHash(const ViewProjection& projection) {
    uint64_t h = 0x8c20114765279cf1ull;
    // Hashes exact bits in a fixed order, so even a tiny camera change feeds a different value.
    // The size is included because the same matrix gives other pixels in another viewport.
    for (double v : projection.matrix) h = hashCombine(h, doubleBits(v));
    h = hashCombine(h, doubleBits(projection.width));
    h = hashCombine(h, doubleBits(projection.height));
    return h;
}

}  // namespace quorvane
