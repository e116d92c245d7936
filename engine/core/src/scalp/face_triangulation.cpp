#include <quorvane/scalp/face_triangulation.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace quorvane {
namespace {

struct Point2 {
    double x = 0.0, y = 0.0;
};

bool samePlace(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

double orient(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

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

// What one face may cost: every corner tested against a triangle and every
// pair of edges tested for a crossing is one step, an edge kept in a cell of
// the grid (memory held until the face is done) sixteen. The grid below keeps
// the steps near the number of corners for faces as files hold them; a face
// tangled past this (thousands of corners heaped on one place, or many
// thousands of long spikes crowded together) is refused rather than left to
// run for minutes or to fill the memory.
constexpr uint64_t kStepsPerFace = uint64_t(1) << 24;
constexpr uint64_t kStepsPerCorner = 4096;
constexpr uint64_t kStepsPerKeptEdge = 16;

class Steps {
public:
    explicit Steps(std::size_t corners)
        : corners_(corners), left_(kStepsPerFace + kStepsPerCorner * static_cast<uint64_t>(corners)), bound_(left_) {}
    void spend(uint64_t steps) {
        if (steps > left_) {
            throw FaceTriangulationError("a face of " + std::to_string(corners_) +
                                         " corners too tangled to split into triangles inside it within " +
                                         std::to_string(bound_) + " steps");
        }
        left_ -= steps;
    }

private:
    std::size_t corners_;
    uint64_t left_;
    uint64_t bound_;
};

// A uniform grid over the face's box, about one cell per corner and cells
// about square however long the box, holding indices (of corners or of
// edges) in the cells they reach.
class Grid {
public:
    explicit Grid(const std::vector<Point2>& p) {
        x0_ = x1_ = p[0].x, y0_ = y1_ = p[0].y;
        for (const Point2& q : p) {
            x0_ = std::min(x0_, q.x), x1_ = std::max(x1_, q.x);
            y0_ = std::min(y0_, q.y), y1_ = std::max(y1_, q.y);
        }
        const double n = static_cast<double>(p.size()), w = x1_ - x0_, h = y1_ - y0_;
        // A box infinite both ways has no aspect (inf / inf): square cells,
        // never a NaN cell count.
        const double aspect = w > 0.0 && h > 0.0 && !std::isnan(w / h) ? w / h : 1.0;
        columns_ = static_cast<std::size_t>(std::clamp(std::sqrt(n * aspect), 1.0, n));
        rows_ = static_cast<std::size_t>(std::clamp(n / static_cast<double>(columns_), 1.0, n));
        cells_.resize(columns_ * rows_);
    }
    // The cell of a point.
    std::vector<int32_t>& at(const Point2& q) { return cells_[row(q.y) * columns_ + column(q.x)]; }
    // Cells the segment a-b passes through.
    template <typename Visit>
    void alongSegment(const Point2& a, const Point2& b, Visit&& visit) {
        const Point2 corners[2] = {a, b};
        walk(corners, 2, visit);
    }
    // Cells the triangle a, b, c reaches into.
    template <typename Visit>
    void inTriangle(const Point2& a, const Point2& b, const Point2& c, Visit&& visit) {
        const Point2 corners[3] = {a, b, c};
        walk(corners, 3, visit);
    }
    std::vector<std::vector<int32_t>>& cells() { return cells_; }

private:
    // Column by column, the rows between the lowest and the highest the
    // shape's edges reach within the column, with a margin for rounding at
    // the cells' edges.
    template <typename Visit>
    void walk(const Point2* p, int count, Visit& visit) {
        double lo = p[0].x, hi = p[0].x;
        for (int k = 1; k < count; ++k) lo = std::min(lo, p[k].x), hi = std::max(hi, p[k].x);
        const double width = (x1_ - x0_) / static_cast<double>(columns_), margin = 1e-9 * (y1_ - y0_);
        for (std::size_t i = column(lo), last = column(hi); i <= last; ++i) {
            const double from = std::max(lo, x0_ + width * static_cast<double>(i));
            const double to = std::min(hi, x0_ + width * static_cast<double>(i + 1));
            double ya = HUGE_VAL, yb = -HUGE_VAL;
            for (int k = 0; k < count; ++k) {
                const Point2 &u = p[k], &v = p[(k + 1) % count];
                const double ul = std::min(u.x, v.x), uh = std::max(u.x, v.x);
                if (uh < from || ul > to) continue;
                if (!(uh > ul)) {
                    ya = std::min({ya, u.y, v.y}), yb = std::max({yb, u.y, v.y});
                    continue;
                }
                for (const double x : {std::max(ul, from), std::min(uh, to)}) {
                    const double y = u.y + (v.y - u.y) * (x - u.x) / (v.x - u.x);
                    ya = std::min(ya, y), yb = std::max(yb, y);
                }
            }
            // A column the shape reaches only through rounding at its edge.
            if (!(ya <= yb)) ya = yb = p[0].y;
            for (std::size_t j = row(ya - margin), end = row(yb + margin); j <= end; ++j)
                visit(cells_[j * columns_ + i]);
        }
    }
    static std::size_t cell(double v, double lo, double hi, std::size_t count) {
        if (!(hi > lo)) return 0;
        const double f = (v - lo) / (hi - lo) * static_cast<double>(count);
        if (!(f > 0.0)) return 0;
        if (!(f < static_cast<double>(count))) return count - 1;
        return static_cast<std::size_t>(f);
    }
    std::size_t column(double x) const { return cell(x, x0_, x1_, columns_); }
    std::size_t row(double y) const { return cell(y, y0_, y1_, rows_); }

    double x0_ = 0.0, x1_ = 0.0, y0_ = 0.0, y1_ = 0.0;
    std::size_t columns_ = 1, rows_ = 1;
    std::vector<std::vector<int32_t>> cells_;
};

bool segmentsCross(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const double d1 = orient(a, b, c), d2 = orient(a, b, d), d3 = orient(c, d, a), d4 = orient(c, d, b);
    return ((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) && ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0));
}

// Whether two edges cross inside both; edges that only touch, as a face that
// touches itself does at a corner or along a bridge, do not.
bool crossesItself(const std::vector<Point2>& p, Steps& steps) {
    const std::size_t n = p.size();
    Grid grid(p);
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 &a = p[i], &b = p[(i + 1) % n];
        grid.alongSegment(a, b, [&](std::vector<int32_t>& cell) {
            steps.spend(kStepsPerKeptEdge);
            cell.push_back(static_cast<int32_t>(i));
        });
    }
    for (const std::vector<int32_t>& cell : grid.cells()) {
        if (cell.size() > 1) steps.spend(cell.size() * (cell.size() - 1) / 2);
        for (std::size_t s = 0; s < cell.size(); ++s)
            for (std::size_t t = s + 1; t < cell.size(); ++t) {
                const std::size_t i = static_cast<std::size_t>(cell[s]), j = static_cast<std::size_t>(cell[t]);
                if ((i + 1) % n == j || (j + 1) % n == i) continue;  // neighbours share a corner
                if (segmentsCross(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
            }
    }
    return false;
}

// Ear clipping over the corners left, as a ring. Only corners that turn
// inward (or lie flat) can stand inside an ear, so only they are looked up,
// in a grid; a corner at the same place as another (a face that touches
// itself, as a hole written through a bridge does) is looked up whatever its
// turn, and blocks an ear at its place only where the face around it reaches
// into the ear.
class EarClipper {
public:
    EarClipper(const std::vector<Point2>& p, Steps& steps)
        : p_(p), steps_(steps), n_(p.size()), prev_(n_), next_(n_), twin_(n_, false), removed_(n_, false), grid_(p) {
        for (std::size_t i = 0; i < n_; ++i) {
            prev_[i] = static_cast<int32_t>((i + n_ - 1) % n_);
            next_[i] = static_cast<int32_t>((i + 1) % n_);
        }
        std::vector<int32_t> order(n_);
        for (std::size_t i = 0; i < n_; ++i) order[i] = static_cast<int32_t>(i);
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b) { return p_[a].x < p_[b].x || (p_[a].x == p_[b].x && p_[a].y < p_[b].y); });
        for (std::size_t k = 1; k < n_; ++k)
            if (samePlace(p_[order[k - 1]], p_[order[k]])) twin_[order[k - 1]] = twin_[order[k]] = true;
        for (std::size_t i = 0; i < n_; ++i)
            if (twin_[i] || !convex(static_cast<int32_t>(i))) grid_.at(p_[i]).push_back(static_cast<int32_t>(i));
    }

    std::vector<FaceCorners> run() {
        std::vector<FaceCorners> out;
        out.reserve(n_ - 2);
        std::size_t left = n_;
        int32_t ear = 0;
        int32_t stop = ear;
        bool strict = true;
        while (left > 3) {
            if (isEar(ear, strict)) {
                out.push_back({prev_[ear], ear, next_[ear]});
                const int32_t after = next_[ear];
                remove(ear);
                --left;
                // On past the next corner, so ears are taken round the face
                // rather than fanned from one corner into long slivers.
                ear = next_[after];
                stop = ear;
                strict = true;
                continue;
            }
            ear = next_[ear];
            steps_.spend(1);
            if (ear != stop) continue;
            // A whole round without an ear: corners on an ear's edges stop
            // blocking it; past that, rounding left none and the rest takes a fan.
            if (!strict) break;
            strict = false;
        }
        std::vector<int32_t> rest;
        for (int32_t k = ear, m = 0; m < static_cast<int32_t>(left); ++m, k = next_[k]) rest.push_back(k);
        for (std::size_t k = 1; k + 1 < rest.size(); ++k) out.push_back({rest[0], rest[k], rest[k + 1]});
        return out;
    }

private:
    bool convex(int32_t i) const { return orient(p_[prev_[i]], p_[i], p_[next_[i]]) > 0.0; }

    // Whether the face around corner q reaches into the direction of x.
    bool reachesToward(int32_t q, const Point2& x) const {
        const Point2 &a = p_[prev_[q]], &b = p_[q], &c = p_[next_[q]];
        const bool before = orient(a, b, x) > 0.0, after = orient(b, c, x) > 0.0;
        return convex(q) ? before && after : before || after;
    }

    void remove(int32_t i) {
        removed_[i] = true;
        next_[prev_[i]] = next_[i];
        prev_[next_[i]] = prev_[i];
    }

    bool isEar(int32_t b, bool strict) {
        const int32_t a = prev_[b], c = next_[b];
        const Point2 &pa = p_[a], &pb = p_[b], &pc = p_[c];
        const double turn = orient(pa, pb, pc);
        // A corner on the line of its neighbours takes a triangle without an
        // area: the face keeps its shape, whichever way the corner points.
        if (turn == 0.0) return true;
        if (turn < 0.0) return false;
        const Point2 centre{(pa.x + pb.x + pc.x) / 3.0, (pa.y + pb.y + pc.y) / 3.0};
        bool blocked = false;
        grid_.inTriangle(pa, pb, pc, [&](std::vector<int32_t>& cell) {
            if (blocked) return;
            steps_.spend(1 + cell.size());
            for (const int32_t q : cell) {
                if (q == a || q == b || q == c || removed_[q]) continue;
                if (!twin_[q] && convex(q)) continue;
                const Point2& r = p_[q];
                if (samePlace(r, pa) || samePlace(r, pb) || samePlace(r, pc)) {
                    // The same place as a corner of the ear: it blocks where
                    // the face around it lies inside the ear.
                    const int at = samePlace(r, pa) ? 0 : samePlace(r, pb) ? 1 : 2;
                    const auto insideAngle = [&](const Point2& x) {
                        const double ab = orient(pa, pb, x), bc = orient(pb, pc, x), ca = orient(pc, pa, x);
                        if (at == 0) return ab > 0.0 && ca > 0.0;
                        if (at == 1) return ab > 0.0 && bc > 0.0;
                        return bc > 0.0 && ca > 0.0;
                    };
                    if (insideAngle(p_[prev_[q]]) || insideAngle(p_[next_[q]]) || reachesToward(q, centre)) {
                        blocked = true;
                        return;
                    }
                    continue;
                }
                const double ab = orient(pa, pb, r), bc = orient(pb, pc, r), ca = orient(pc, pa, r);
                const bool inside = strict ? ab >= 0.0 && bc >= 0.0 && ca >= 0.0 : ab > 0.0 && bc > 0.0 && ca > 0.0;
                if (inside) {
                    blocked = true;
                    return;
                }
            }
        });
        return !blocked;
    }

    const std::vector<Point2>& p_;
    Steps& steps_;
    std::size_t n_;
    std::vector<int32_t> prev_, next_;
    std::vector<bool> twin_;
    std::vector<bool> removed_;
    Grid grid_;
};

}  // namespace

std::vector<FaceCorners> triangulateFace(const std::vector<Vec3f>& corners) {
    const std::size_t n = corners.size();
    if (n <= 3) return fan(n);
    double area = 0.0;
    const std::vector<Point2> p = inPlane(corners, area);
    if (p.empty()) return fan(n);
    // A fan triangle turned against the face (beyond the rounding of a
    // convex face's corners) is one that leaves it.
    const double tolerance = 1e-9 * area;
    bool fanInside = true;
    for (std::size_t k = 1; k + 1 < n && fanInside; ++k) fanInside = orient(p[0], p[k], p[k + 1]) >= -tolerance;
    if (fanInside) return fan(n);
    Steps steps(n);
    if (crossesItself(p, steps)) return fan(n);
    return EarClipper(p, steps).run();
}

}  // namespace quorvane
