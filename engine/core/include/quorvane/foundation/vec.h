#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

// The point and vector type of every strand, guide and mesh: three packed
// floats, so arrays of it are plain float triples.
struct Vec3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3f() = default;
    constexpr Vec3f(float xIn, float yIn, float zIn) : x(xIn), y(yIn), z(zIn) {}

    // (x*x + y*y) + z*z, summed in that order, in single precision.
    float length() const { return std::sqrt((x * x + y * y) + z * z); }

    // Below this length the squares of the components fall among a float's
    // subnormals (or to 0) and lose their bits: a mesh's edges of about 1e-10
    // units give cross products that short.
    static constexpr float kShortestPlainLength = 0x1p-60f;

    // length(), except that a vector whose squares overflow (beyond about
    // 1.8e19, as the cross product of a mesh's edges past about 4.3e9 units
    // is) or underflow (below about 1e-18) is measured divided by its largest
    // component: only a length past a float's range is infinite or 0. Equal
    // to length() wherever that lies between the two.
    float lengthWithoutOverflow() const {
        const float len = length();
        if (len >= kShortestPlainLength && len <= std::numeric_limits<float>::max()) return len;
        const float m = std::max(std::max(std::fabs(x), std::fabs(y)), std::fabs(z));
        if (!(m > 0.0f) || !(m <= std::numeric_limits<float>::max())) return len;
        return m * Vec3f(x / m, y / m, z / m).length();
    }

    // Three true divisions; the zero vector when every component is 0 or one
    // is NaN. A vector whose squares overflow (beyond about 1.8e19) or
    // underflow (below about 1e-18) is first divided by its largest
    // component, so it keeps its direction.
    Vec3f normalized() const {
        const float len = length();
        if (len >= kShortestPlainLength && len <= std::numeric_limits<float>::max())
            return Vec3f(x / len, y / len, z / len);
        if (len > 0.0f || (len == 0.0f && (x != 0.0f || y != 0.0f || z != 0.0f))) return normalizedPastOverflow();
        return Vec3f();
    }

    Vec3f& operator+=(const Vec3f& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    Vec3f& operator-=(const Vec3f& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    Vec3f& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vec3f& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

private:
    Vec3f normalizedPastOverflow() const {
        const float m = std::max(std::max(std::fabs(x), std::fabs(y)), std::fabs(z));
        if (!(m > 0.0f) || !(m <= std::numeric_limits<float>::max())) return Vec3f();
        const Vec3f v(x / m, y / m, z / m);
        const float len = v.length();
        return Vec3f(v.x / len, v.y / len, v.z / len);
    }
};

static_assert(sizeof(Vec3f) == 3 * sizeof(float), "Vec3f must be three packed floats");

inline Vec3f operator+(const Vec3f& a, const Vec3f& b) { return Vec3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec3f operator-(const Vec3f& a, const Vec3f& b) { return Vec3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vec3f operator-(const Vec3f& a) { return Vec3f(-a.x, -a.y, -a.z); }
inline Vec3f operator*(const Vec3f& a, float s) { return Vec3f(a.x * s, a.y * s, a.z * s); }
inline Vec3f operator*(float s, const Vec3f& a) { return Vec3f(a.x * s, a.y * s, a.z * s); }
inline Vec3f operator/(const Vec3f& a, float s) { return Vec3f(a.x / s, a.y / s, a.z / s); }
inline bool operator==(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Vec3f& a, const Vec3f& b) { return !(a == b); }

inline float dot(const Vec3f& a, const Vec3f& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Per coordinate std::min(a, b) and std::max(a, b), a first: the corners of
// a bounding box grown by b.
inline Vec3f componentMin(const Vec3f& a, const Vec3f& b) {
    return Vec3f(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}
inline Vec3f componentMax(const Vec3f& a, const Vec3f& b) {
    return Vec3f(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

// False when any coordinate is infinite or NaN.
inline bool isFinite(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Cosine and sine taken in double and rounded, so results match on every
// platform.
inline float cosOf(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }
inline float sinOf(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }

// Rodrigues' rotation of v about a unit axis, right-handed.
inline Vec3f rotateAxisAngle(const Vec3f& v, const Vec3f& axis, float angle) {
    const float c = cosOf(angle);
    const float s = sinOf(angle);
    const float d = ((axis.x * v.x + axis.y * v.y) + axis.z * v.z) * (1.0f - c);
    return Vec3f(((axis.y * v.z - axis.z * v.y) * s + v.x * c) + axis.x * d,
                 ((axis.z * v.x - axis.x * v.z) * s + v.y * c) + axis.y * d,
                 ((axis.x * v.y - axis.y * v.x) * s + v.z * c) + axis.z * d);
}

// (1 - u - v)·a + u·b + v·c, in this order of operations everywhere: the
// point at barycentric (u, v) of a triangle.
inline Vec3f barycentricMix(const Vec3f& a, const Vec3f& b, const Vec3f& c, float u, float v) {
    const float w = 1.0f - u - v;
    return a * w + b * u + c * v;
}

// A point of a 2D plane: a texture coordinate, or a point of a tube's
// cross-section (x across its width, y across its height).
struct Vec2f {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2f() = default;
    constexpr Vec2f(float xIn, float yIn) : x(xIn), y(yIn) {}
};

static_assert(sizeof(Vec2f) == 2 * sizeof(float), "Vec2f must be two packed floats");

inline Vec2f operator+(const Vec2f& a, const Vec2f& b) { return Vec2f(a.x + b.x, a.y + b.y); }
inline Vec2f operator-(const Vec2f& a, const Vec2f& b) { return Vec2f(a.x - b.x, a.y - b.y); }
inline Vec2f operator*(const Vec2f& a, float s) { return Vec2f(a.x * s, a.y * s); }
inline bool operator==(const Vec2f& a, const Vec2f& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Vec2f& a, const Vec2f& b) { return !(a == b); }

}  // namespace quorvane
