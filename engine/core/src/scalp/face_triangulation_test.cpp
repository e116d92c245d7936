#include <quorvane/scalp/face_triangulation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Twice the signed area of a triangle in the plane with normal n.
double doubleArea(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& n) {
    return dot(cross(b - a, c - a), n);
}

// Whether p lies inside the face (even-odd rule in its plane, given as the
// two axes x and y).
bool insideFace(const std::vector<Vec3f>& face, const Vec3f& p, const Vec3f& x, const Vec3f& y) {
    bool inside = false;
    const double px = dot(p, x), py = dot(p, y);
    for (std::size_t i = 0, j = face.size() - 1; i < face.size(); j = i++) {
        const double ax = dot(face[i], x), ay = dot(face[i], y), bx = dot(face[j], x), by = dot(face[j], y);
        if ((ay > py) != (by > py) && px < (bx - ax) * (py - ay) / (by - ay) + ax) inside = !inside;
    }
    return inside;
}

std::vector<FaceCorners> fanOf(std::size_t n) {
    std::vector<FaceCorners> out;
    for (int32_t k = 1; k + 1 < int32_t(n); ++k) out.push_back({0, k, k + 1});
    return out;
}

struct FaceCase {
    const char* name;
    std::vector<Vec3f> corners;  // in the z = 0 plane, counter-clockwise
    double area;
    bool fanStays;  // the fan from corner 0 stays inside
};

// The face placed in a tilted plane, and wound either way.
std::vector<Vec3f> placed(const std::vector<Vec3f>& flat, bool tilted, bool clockwise) {
    std::vector<Vec3f> out;
    const Vec3f x = tilted ? Vec3f(0.6f, 0.0f, 0.8f) : Vec3f(1, 0, 0);
    const Vec3f y(0, 1, 0);
    for (const Vec3f& p : flat) out.push_back(x * p.x + y * p.y + Vec3f(0, 0, 5));
    if (clockwise) std::reverse(out.begin() + 1, out.end());
    return out;
}

TEST(FaceTriangulation, TrianglesStayInsideEveryFace) {
    std::vector<FaceCase> cases = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.5, true},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0, true},
        {"convex hexagon", {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {0, 2, 0}, {-1, 1, 0}}, 6.0, true},
        {"square with a corner on an edge", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 4.0, true},
        // The fan stays inside where corner 0 sees every other corner.
        {"L from its inner corner's opposite",
         {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
         3.0,
         true},
        {"L from a convex corner", {{2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}}, 3.0, false},
        {"L from its reflex corner", {{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, 3.0, true},
        {"arrow from a wing", {{0, 0, 0}, {4, 2, 0}, {0, 4, 0}, {1, 2, 0}}, 6.0, false},
        {"arrow from its tip", {{4, 2, 0}, {0, 4, 0}, {1, 2, 0}, {0, 0, 0}}, 6.0, true},
        {"comb",
         {{0, 0, 0},
          {5, 0, 0},
          {5, 2, 0},
          {4, 2, 0},
          {4, 1, 0},
          {3, 1, 0},
          {3, 2, 0},
          {2, 2, 0},
          {2, 1, 0},
          {1, 1, 0},
          {1, 2, 0},
          {0, 2, 0}},
         8.0,
         false},
        {"star",
         {{0, 3, 0},
          {-1, 1, 0},
          {-3, 1, 0},
          {-1.5f, -0.5f, 0},
          {-2, -3, 0},
          {0, -1.5f, 0},
          {2, -3, 0},
          {1.5f, -0.5f, 0},
          {3, 1, 0},
          {1, 1, 0}},
         0.0,
         false},
        // A hole written as part of the face through a bridge, as tools that
        // store no holes write it: two corners repeated, the hole wound the
        // other way. Its triangles stay out of the hole.
        {"square with a hole through a bridge",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}, {1, 1, 0}},
         12.0,
         false},
        {"two holes through bridges from one corner",
         {{0, 0, 0},
          {6, 0, 0},
          {6, 3, 0},
          {0, 3, 0},
          {0, 0, 0},
          {1, 1, 0},
          {1, 2, 0},
          {2, 2, 0},
          {2, 1, 0},
          {1, 1, 0},
          {0, 0, 0},
          {4, 1, 0},
          {4, 2, 0},
          {5, 2, 0},
          {5, 1, 0},
          {4, 1, 0}},
         16.0,
         false},
    };
    // A star of 600 corners: past any small bound on the corners clipped.
    FaceCase star{"600-corner star", {}, 0.0, false};
    for (int k = 0; k < 600; ++k) {
        const double angle = 2.0 * M_PI * k / 600.0, radius = k % 2 ? 1.0 : 3.0;
        star.corners.emplace_back(float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0.0f);
    }
    cases.push_back(star);
    for (const FaceCase& c : cases) {
        for (const bool tilted : {false, true}) {
            for (const bool clockwise : {false, true}) {
                const std::string label = std::string(c.name) + (tilted ? ", tilted" : "") + (clockwise ? ", cw" : "");
                const std::vector<Vec3f> face = placed(c.corners, tilted, clockwise);
                const std::vector<FaceCorners> triangles = triangulateFace(face);
                ASSERT_EQ(triangles.size(), face.size() - 2) << label;
                const Vec3f x = tilted ? Vec3f(0.6f, 0.0f, 0.8f) : Vec3f(1, 0, 0), y(0, 1, 0);
                const Vec3f n = cross(x, y) * (clockwise ? -1.0f : 1.0f);
                double sum = 0.0;
                for (const FaceCorners& t : triangles) {
                    const Vec3f &a = face[t[0]], &b = face[t[1]], &d = face[t[2]];
                    const double twice = doubleArea(a, b, d, n);
                    EXPECT_GE(twice, -1e-6) << label;  // the face's own winding
                    sum += 0.5 * std::fabs(twice);
                    if (twice > 1e-6) EXPECT_TRUE(insideFace(face, (a + b + d) / 3.0f, x, y)) << label;
                }
                // Together they cover the face once.
                double area = 0.0;
                for (std::size_t i = 1; i + 1 < face.size(); ++i)
                    area += 0.5 * doubleArea(face[0], face[i], face[i + 1], n);
                if (c.area > 0.0) EXPECT_NEAR(area, c.area, 1e-5) << label;
                EXPECT_NEAR(sum, area, 1e-5) << label;
                if (c.fanStays) EXPECT_EQ(triangles, fanOf(face.size())) << label;
            }
        }
    }
}

// Faces with no inside to keep to keep the fan: corners on one line, one
// place, or a face that crosses itself.
TEST(FaceTriangulation, FacesWithoutAnInsideKeepTheFan) {
    const std::vector<std::vector<Vec3f>> faces = {
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {-1, 1, 0}},
        {{0, 0, 0}, {std::nanf(""), 0, 0}, {1, 1, 0}, {0, 1, 0}},
    };
    for (const std::vector<Vec3f>& face : faces) EXPECT_EQ(triangulateFace(face), fanOf(face.size()));
}

// A face whose split would cost past the bound of one face is refused with
// its size and the bound: a flower of 10000 petals meeting at one place.
TEST(FaceTriangulation, AFaceTangledPastItsBoundIsRefused) {
    std::vector<Vec3f> face;
    const int petals = 10000;
    for (int i = 0; i < petals; ++i) {
        const double angle = 2.0 * M_PI * i / petals, width = M_PI / petals;
        face.emplace_back(float(std::cos(angle)), float(std::sin(angle)), 0.0f);
        face.emplace_back(float(std::cos(angle + width)), float(std::sin(angle + width)), 0.0f);
        face.emplace_back(0.0f, 0.0f, 0.0f);
    }
    try {
        triangulateFace(face);
        FAIL() << "no refusal";
    } catch (const FaceTriangulationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "a face of 30000 corners too tangled to split into triangles inside it within 139657216 steps");
    }
}

}  // namespace
}  // namespace quorvane
