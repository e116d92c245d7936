#pragma once

#include <quorvane/foundation/vec.h>

namespace quorvane {

// A 3x3 float matrix, nine entries row-major: row k gives output coordinate k.
// Default-constructed it is the identity, which is what every stored rotation
// of a transfer starts as.
struct Mat3f {
    float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    float& operator()(int row, int col) { return m[3 * row + col]; }
    float operator()(int row, int col) const { return m[3 * row + col]; }
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }

    static Mat3f identity() { return Mat3f(); }

    // Columns a, b, c.
    static Mat3f fromColumns(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
        Mat3f r;
        r.m[0] = a.x;
        r.m[1] = b.x;
        r.m[2] = c.x;
        r.m[3] = a.y;
        r.m[4] = b.y;
        r.m[5] = c.y;
        r.m[6] = a.z;
        r.m[7] = b.z;
        r.m[8] = c.z;
        return r;
    }

    Vec3f column(int c) const { return Vec3f(m[c], m[3 + c], m[6 + c]); }

    Mat3f transposed() const {
        Mat3f r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[3 * i + j] = m[3 * j + i];
        return r;
    }
};

inline bool operator==(const Mat3f& a, const Mat3f& b) {
    for (int i = 0; i < 9; ++i)
        if (a.m[i] != b.m[i]) return false;
    return true;
}
inline bool operator!=(const Mat3f& a, const Mat3f& b) { return !(a == b); }

// Row k of the matrix dotted with v, summed left to right.
inline Vec3f operator*(const Mat3f& a, const Vec3f& v) {
    return Vec3f(a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
                 a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z);
}

inline Mat3f operator*(const Mat3f& a, const Mat3f& b) {
    Mat3f r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}

}  // namespace quorvane
