#include <quorvane/scalp/face_triangulation.h>

#include <cmath>
#include <cstddef>

namespace quorvane {
namespace {

struct Point2 {
    double x = 0.0, y = 0.0;
};

double orient(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Clipping every ear tests the remaining corners against it: past this many
// corners the work grows too fast for a file's face, which keeps the fan.
constexpr std::size_t kMostClippedCorners = 512;

std::vector<FaceCorners> fan(std::size_t n) {
    std::vector<FaceCorners> out;
    for (std::size_t k = 1; k + 1 < n; ++k) out.push_back({0, static_cast<int32_t>(k), static_cast<int32_t>(k + 1)});
    return out;
}

// The corners in the face's plane (along its Newell normal), turned so that
// the face winds counter-clockwise; empty for a face without an area.
std::vector<Point2> inPlane(const std::vector<Vec3f>& corners, double& area) {
    const std::size_t n = corners.size();
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3f& a = corners[i];
        const Vec3f& b = corners[(i + 1) % n];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0.0) || !std::isfinite(length)) return {};
    nx /= length, ny /= length, nz /= length;
    // u: any direction across the normal; v = n x u, so (u, v, n) turns right-handed.
    double ux = 0.0, uy = 0.0, uz = 0.0;
    if (std::fabs(nx) <= std::fabs(ny) && std::fabs(nx) <= std::fabs(nz)) {
        uy = -nz, uz = ny;
    } else if (std::fabs(ny) <= std::fabs(nz)) {
        ux = nz, uz = -nx;
    } else {
        ux = -ny, uy = nx;
    }
    const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
    ux /= ul, uy /= ul, uz /= ul;
    const double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
    std::vector<Point2> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = corners[i].x, y = corners[i].y, z = corners[i].z;
        out[i] = {x * ux + y * uy + z * uz, x * vx + y * vy + z * vz};
    }
    area = 0.0;
    for (std::size_t i = 0; i < n; ++i) area += orient(out[0], out[i], out[(i + 1) % n]);
    return area > 0.0 ? out : std::vector<Point2>();
}

bool insideOrOn(const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
    return orient(a, b, p) >= 0.0 && orient(b, c, p) >= 0.0 && orient(c, a, p) >= 0.0;
}

bool segmentsCross(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const double d1 = orient(a, b, c), d2 = orient(a, b, d), d3 = orient(c, d, a), d4 = orient(c, d, b);
    return ((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) && ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0));
}

bool crossesItself(const std::vector<Point2>& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours through the last edge
            if (segmentsCross(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
        }
    return false;
}

}  // namespace

std::vector<FaceCorners> triangulateFace(const std::vector<Vec3f>& corners) {
    const std::size_t n = corners.size();
    if (n <= 3 || n > kMostClippedCorners) return fan(n);
    double area = 0.0;
    const std::vector<Point2> p = inPlane(corners, area);
    if (p.empty()) return fan(n);
    // A fan triangle turned against the face (beyond the rounding of a
    // convex face's corners) is one that leaves it.
    const double tolerance = 1e-9 * area;
    bool fanInside = true;
    for (std::size_t k = 1; k + 1 < n && fanInside; ++k) fanInside = orient(p[0], p[k], p[k + 1]) >= -tolerance;
    if (fanInside || crossesItself(p)) return fan(n);

    std::vector<int32_t> left(n);
    for (std::size_t i = 0; i < n; ++i) left[i] = static_cast<int32_t>(i);
    std::vector<FaceCorners> out;
    out.reserve(n - 2);
    const auto isEar = [&](std::size_t at) {
        const std::size_t m = left.size();
        const int32_t a = left[(at + m - 1) % m], b = left[at], c = left[(at + 1) % m];
        if (!(orient(p[a], p[b], p[c]) > 0.0)) return false;
        for (const int32_t q : left) {
            if (q == a || q == b || q == c) continue;
            // A corner at the same place as one of the ear's (a face that
            // touches itself) does not block it.
            const Point2& r = p[q];
            if ((r.x == p[a].x && r.y == p[a].y) || (r.x == p[c].x && r.y == p[c].y)) continue;
            if (insideOrOn(r, p[a], p[b], p[c])) return false;
        }
        return true;
    };
    std::size_t at = 0;
    while (left.size() > 3) {
        const std::size_t m = left.size();
        std::size_t tried = 0;
        while (tried < m && !isEar(at % m)) ++at, ++tried;
        if (tried == m) break;  // rounding left no ear: the rest takes the fan
        at %= m;
        out.push_back({left[(at + m - 1) % m], left[at], left[(at + 1) % m]});
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
        at = at == 0 ? 0 : at - 1;
    }
    for (std::size_t k = 1; k + 1 < left.size(); ++k) out.push_back({left[0], left[k], left[k + 1]});
    return out;
}

}  // namespace quorvane
