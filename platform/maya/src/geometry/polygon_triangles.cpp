/*
 * Splits a polygon into triangles of corner positions, choosing between a plain fan and ear
 * clipping. The corners are first projected to 2D along the polygon's normal, so that one
 * signed-area test, turn, can answer every later question about convexity, containment and
 * crossing. Cheap exits come first: small, flat, fan-friendly or self-crossing polygons get the
 * fan. What remains is clipped ear by ear from a shrinking list of corner positions, with a fan
 * over the last corners.
 */
#include "geometry/polygon_triangles.h"

#include <cmath>
#include <cstddef>

namespace mayastandin {
namespace {

struct Flat {
    double x = 0.0, y = 0.0;
};

// Twice the signed area of a, b, c: positive when c lies left of the line from a to b. (0,0),
// (1,0), (0,1) gives 1.
double turn(const Flat& a, const Flat& b, const Flat& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Four corners give {0,1,2} and {0,2,3}; fewer than three give an empty list.
std::vector<std::array<int, 3>> fan(int n) {
    std::vector<std::array<int, 3>> out;
    for (int k = 1; k + 1 < n; ++k) out.push_back({0, k, k + 1});
    return out;
}

// The corners seen along the polygon's Newell normal, so it winds
// counter-clockwise; empty when the polygon has no area to see.
std::vector<Flat> flatten(const std::vector<MFloatPoint>& p) {
    const std::size_t n = p.size();
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const MFloatPoint &a = p[i], &b = p[(i + 1) % n];
        // Widened to double before the arithmetic, so float rounding does not build up in the
        // normal.
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negation so that a NaN length is refused too.
    if (!(length > 0.0) || !std::isfinite(length)) return {};
    nx /= length, ny /= length, nz /= length;
    // u across the normal along its smallest axis, v = n x u.
    double ux = 0.0, uy = 0.0, uz = 0.0;
    // Leaving out the smallest component keeps u from vanishing. A normal of (0,1,0) gives u =
    // (0,0,1) and v = (1,0,0).
    if (std::fabs(nx) <= std::fabs(ny) && std::fabs(nx) <= std::fabs(nz))
        uy = -nz, uz = ny;
    else if (std::fabs(ny) <= std::fabs(nz))
        ux = nz, uz = -nx;
    else
        ux = -ny, uy = nx;
    const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
    ux /= ul, uy /= ul, uz /= ul;
    const double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
    std::vector<Flat> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = {p[i].x * ux + p[i].y * uy + p[i].z * uz, p[i].x * vx + p[i].y * vy + p[i].z * vz};
    return out;
}

// True for a proper crossing alone; a zero turn means the segments merely touch or line up, and
// does not count.
bool crosses(const Flat& a, const Flat& b, const Flat& c, const Flat& d) {
    const double d1 = turn(a, b, c), d2 = turn(a, b, d), d3 = turn(c, d, a), d4 = turn(c, d, b);
    return ((d1 > 0.0) != (d2 > 0.0)) && d1 != 0.0 && d2 != 0.0 && ((d3 > 0.0) != (d4 > 0.0)) && d3 != 0.0 &&
           d4 != 0.0;
}

bool crossesItself(const std::vector<Flat>& p) {
    const std::size_t n = p.size();
    // Neighbouring edges share a corner, so j starts at i + 2 and the pair of first and last edge
    // is skipped. That start also keeps p[i + 1] in range.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j)
            if (!(i == 0 && j == n - 1) && crosses(p[i], p[i + 1], p[j], p[(j + 1) % n])) return true;
    return false;
}

}  // namespace

std::vector<std::array<int, 3>> polygonTriangles(const std::vector<MFloatPoint>& corners) {
    const int n = static_cast<int>(corners.size());
    if (n <= 3) return fan(n);
    const std::vector<Flat> p = flatten(corners);
    if (p.empty()) return fan(n);
    double area = 0.0;
    for (int i = 1; i + 1 < n; ++i) area += turn(p[0], p[i], p[i + 1]);
    if (!(area > 0.0)) return fan(n);
    bool fanInside = true;
    // The tolerance scales with the polygon, so corners in a straight line do not force clipping
    // through rounding.
    for (int k = 1; k + 1 < n && fanInside; ++k) fanInside = turn(p[0], p[k], p[k + 1]) >= -1e-9 * area;
    if (fanInside || crossesItself(p)) return fan(n);

    std::vector<int> left(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) left[static_cast<std::size_t>(i)] = i;
    // Reads left by reference, so each call sees the corners still unclipped. An ear must turn
    // strictly left and hold no other remaining corner, its border included.
    const auto earAt = [&](std::size_t at) {
        const std::size_t m = left.size();
        const int a = left[(at + m - 1) % m], b = left[at], c = left[(at + 1) % m];
        if (!(turn(p[a], p[b], p[c]) > 0.0)) return false;
        for (const int q : left) {
            if (q == a || q == b || q == c) continue;
            const Flat& r = p[q];
            // A corner where one of the ear's ends is (a polygon touching itself) does not block it.
            if ((r.x == p[a].x && r.y == p[a].y) || (r.x == p[c].x && r.y == p[c].y)) continue;
            if (turn(p[a], p[b], r) >= 0.0 && turn(p[b], p[c], r) >= 0.0 && turn(p[c], p[a], r) >= 0.0) return false;
        }
        return true;
    };
    std::vector<std::array<int, 3>> out;
    std::size_t at = 0;
    while (left.size() > 3) {
        const std::size_t m = left.size();
        // at runs on from the last ear, and tried ends the search after one full round.
        std::size_t tried = 0;
        while (tried < m && !earAt(at % m)) ++at, ++tried;
        if (tried == m) break;  // rounding left no ear: the rest is fanned
        at %= m;
        out.push_back({left[(at + m - 1) % m], left[at], left[(at + 1) % m]});
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
        // Steps back to the corner before the ear, whose neighbour has just changed. An L of
        // (2,0), (0,0), (0,2), (1,2), (1,1), (2,1) as z-up-to-x corners yields {5,0,1}, {1,2,3},
        // {1,3,4}, then {1,4,5} below.
        if (at > 0) --at;
    }
    for (std::size_t k = 1; k + 1 < left.size(); ++k) out.push_back({left[0], left[k], left[k + 1]});
    return out;
}

}  // namespace mayastandin
