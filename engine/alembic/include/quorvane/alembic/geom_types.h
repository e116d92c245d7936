#pragma once
// Small value types of the geometry schemas.
#include <cstdint>
#include <limits>
#include <string>

namespace quorvane::alembic {

// Per object, per curve or face, per point, per face corner; stored as the
// "geoScope" metadata.
enum class GeometryScope : uint8_t {
    Constant = 0,
    Uniform = 1,
    Varying = 2,
    Vertex = 3,
    FaceVarying = 4,
    Unknown = 127,
};

// "con", "uni", "var", "vtx", "fvr"; empty for Unknown.
const char* scopeToken(GeometryScope scope);
// An absent token reads as constant, an unrecognised one as Unknown.
GeometryScope scopeFromToken(const std::string& token);

struct Box3d {
    // Empty as the format writes it: min at the largest double, max at its
    // negation.
    double min[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max()};
    double max[3] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     -std::numeric_limits<double>::max()};

    bool isEmpty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
    void extendBy(double x, double y, double z) {
        const double p[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            if (p[i] < min[i]) min[i] = p[i];
            if (p[i] > max[i]) max[i] = p[i];
        }
    }
};

// 4 x 4 doubles with points as row vectors: translation in the last row and
// a child's world matrix is local * parent.
struct M44d {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static M44d identity() { return M44d(); }
    bool isIdentity() const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (m[r][c] != (r == c ? 1.0 : 0.0)) return false;
        return true;
    }
    M44d operator*(const M44d& o) const {
        M44d out;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out.m[r][c] = m[r][0] * o.m[0][c] + m[r][1] * o.m[1][c] + m[r][2] * o.m[2][c] + m[r][3] * o.m[3][c];
        return out;
    }
    bool operator==(const M44d& o) const {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (m[r][c] != o.m[r][c]) return false;
        return true;
    }
};

}  // namespace quorvane::alembic
