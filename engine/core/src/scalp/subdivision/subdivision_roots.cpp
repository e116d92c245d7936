/*
 * Maps strand roots from refined triangles to cage triangles and back. Both directions go through
 * coordinates (s, t) in a quad: cageRoot climbs from the finest quad to the cage face and picks a
 * cage triangle, while refinedRoot locates the quad in the face and descends. They rely on the
 * child quad numbering and the diagonal cut used when the plan was built. Composite plans first
 * pass the root to the piece that holds it, and a root that can't be placed comes back with face
 * -1.
 */
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <cmath>

// Roots move between a cage face and its refined quads through the face's
// parameter plane: the face laid on the regular n-gon of the unit circle,
// local vertex j at (cos 2πj/n, sin 2πj/n), its first level's quads
// (P_i, M_i, origin, M_(i-1)). Everything here is computed in doubles.

namespace quorvane {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

struct Plane2 {
    double x = 0.0;
    double y = 0.0;
};

// Wraps any index, so edgeMidpoint(i - 1, n) works at i = 0: for n = 4, j = -1 gives vertex 3.
Plane2 polygonVertex(int64_t j, int64_t n) {
    const int64_t k = ((j % n) + n) % n;
    const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
    return Plane2{std::cos(a), std::sin(a)};
}

Plane2 edgeMidpoint(int64_t j, int64_t n) {
    const Plane2 a = polygonVertex(j, n), b = polygonVertex(j + 1, n);
    return Plane2{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

size_t faceOfFaceVertex(const std::vector<int32_t>& offsets, int64_t faceVertex) {
    const auto it = std::upper_bound(offsets.begin(), offsets.end(), faceVertex);
    return static_cast<size_t>(it - offsets.begin()) - 1;
}

// Solves r = s·a + t·b; (0, 0) when the system is degenerate.
void solve2(const Plane2& a, const Plane2& b, const Plane2& r, double& s, double& t) {
    // Cramer's rule; the determinant is tested first because collinear vectors would divide by
    // zero.
    const double det = a.x * b.y - a.y * b.x;
    if (std::fabs(det) < 1e-300) {
        s = t = 0.0;
        return;
    }
    s = (r.x * b.y - r.y * b.x) / det;
    t = (a.x * r.y - a.y * r.x) / det;
}

const StrandRoot kInvalid{-1, 0.0f, 0.0f};

// A root of a composite plan carried through its piece: into the piece's own
// triangle numbering, through the piece's plan, and out into the other mesh's.
template <typename Through>
StrandRoot throughPiece(const StrandRoot& root, uint64_t fromFirst, uint64_t toFirst, Through through) {
    // With fromFirst 12 and toFirst 96, face 14 becomes local face 2; if the piece maps that to 9,
    // the result is 105. The sign is tested before the shift, or an invalid -1 could turn into a
    // valid-looking face.
    StrandRoot local = root;
    local.face -= static_cast<int32_t>(fromFirst);
    local = through(local);
    if (local.face < 0) return kInvalid;
    local.face += static_cast<int32_t>(toFirst);
    return local;
}

}  // namespace

// Piece ranges are half-open, so a piece with no triangles matches nothing. Negative faces are
// turned away before the unsigned cast would make them huge.
const SubdivisionPlan::PiecePlan* SubdivisionPlan::pieceOfCageTriangle(int64_t triangle) const {
    if (triangle < 0) return nullptr;
    for (const PiecePlan& piece : pieces) {
        const uint64_t t = static_cast<uint64_t>(triangle);
        if (t >= piece.firstTriangle && t < piece.firstTriangle + piece.triangleCount) return &piece;
    }
    return nullptr;
}

const SubdivisionPlan::PiecePlan* SubdivisionPlan::pieceOfRefinedTriangle(int64_t triangle) const {
    if (triangle < 0) return nullptr;
    for (const PiecePlan& piece : pieces) {
        const uint64_t t = static_cast<uint64_t>(triangle);
        if (t >= piece.firstRefinedTriangle && t < piece.firstRefinedTriangle + piece.refinedTriangleCount) {
            return &piece;
        }
    }
    return nullptr;
}

StrandRoot SubdivisionPlan::cageRoot(const StrandRoot& refined) const {
    if (isComposite()) {
        const PiecePlan* piece = pieceOfRefinedTriangle(refined.face);
        if (!piece) return kInvalid;
        return throughPiece(refined, piece->firstRefinedTriangle, piece->firstTriangle,
                            [piece](const StrandRoot& r) { return piece->plan ? piece->plan->cageRoot(r) : r; });
    }
    if (refined.face < 0 || static_cast<size_t>(refined.face) >= refinedTriangles.size()) return kInvalid;

    // Undoes the diagonal cut. Quad corners 0 to 3 sit at (0, 0), (1, 0), (1, 1) and (0, 1), and u
    // and v weigh a triangle's second and third corners. An even triangle (0, 1, 2) gives s = u +
    // v, t = v; an odd one (0, 2, 3) gives s = u, t = u + v.
    int64_t q = refined.face / 2;
    double s, t;
    const double u = refined.u, v = refined.v;
    if (refined.face % 2 == 0) {
        s = u + v;
        t = v;
    } else {
        s = u;
        t = u + v;
    }
    // Climbs one level per pass. Child k has its origin at the parent's corner k and covers a
    // quarter of it, turned to match. Quad 13 is child 1 of quad 3, and its (0.5, 0.5) becomes
    // (0.75, 0.25). The loop runs levelCount - 1 times because the first level split an n-gon, not
    // a quad.
    for (int l = 1; l < levelCount; ++l) {
        const int64_t k = q % 4;
        q /= 4;
        double ns, nt;
        switch (k) {
            case 0:
                ns = s / 2;
                nt = t / 2;
                break;
            case 1:
                ns = 1 - t / 2;
                nt = s / 2;
                break;
            case 2:
                ns = 1 - s / 2;
                nt = 1 - t / 2;
                break;
            default:
                ns = t / 2;
                nt = 1 - s / 2;
                break;
        }
        s = ns;
        t = nt;
    }

    // What remains of q is a cage face-vertex: it names the face, and i is the corner within it.
    const size_t face = faceOfFaceVertex(cageFaceOffsets, q);
    const int64_t f0 = cageFaceOffsets[face];
    const int64_t n = cageFaceOffsets[face + 1] - f0;
    const int64_t i = q - f0;
    const Plane2 p = polygonVertex(i, n);
    Plane2 x;
    // Each half of the quad is a triangle with P_i, one edge midpoint and the centre. The centre
    // is the origin, so its weight adds nothing to the sum.
    if (s >= t) {
        const Plane2 m = edgeMidpoint(i, n);
        x = Plane2{(1 - s) * p.x + (s - t) * m.x, (1 - s) * p.y + (s - t) * m.y};
    } else {
        const Plane2 m = edgeMidpoint(i - 1, n);
        x = Plane2{(1 - t) * p.x + (t - s) * m.x, (1 - t) * p.y + (t - s) * m.y};
    }

    // Picks the triangle whose smallest weight is largest. A point inside one has no negative
    // weight there, and a point pushed just outside by rounding still finds a triangle. On a
    // shared edge with equal weights, the first triangle listed wins.
    int32_t bestTriangle = -1;
    double bestSmallest = 0.0, bestB = 0.0, bestC = 0.0;
    for (int32_t k = faceTriangleOffsets[face]; k < faceTriangleOffsets[face + 1]; ++k) {
        const int32_t tri = faceTriangles[k];
        const Plane2 a = polygonVertex(cornerFaceVertex[3 * tri] - f0, n);
        const Plane2 b = polygonVertex(cornerFaceVertex[3 * tri + 1] - f0, n);
        const Plane2 c = polygonVertex(cornerFaceVertex[3 * tri + 2] - f0, n);
        double wb, wc;
        solve2(Plane2{b.x - a.x, b.y - a.y}, Plane2{c.x - a.x, c.y - a.y}, Plane2{x.x - a.x, x.y - a.y}, wb, wc);
        const double wa = 1 - wb - wc;
        const double smallest = std::min(wa, std::min(wb, wc));
        if (bestTriangle < 0 || smallest > bestSmallest) {
            bestTriangle = tri;
            bestSmallest = smallest;
            bestB = wb;
            bestC = wc;
        }
    }
    if (bestTriangle < 0) return kInvalid;
    // Pulls a point slightly outside back onto the triangle: weights 0.7 and 0.5 are divided by
    // 1.2, so they sum to 1 again.
    double ru = std::max(bestB, 0.0), rv = std::max(bestC, 0.0);
    if (ru + rv > 1) {
        const double sum = ru + rv;
        ru /= sum;
        rv /= sum;
    }
    return StrandRoot{bestTriangle, static_cast<float>(clamp01(ru)), static_cast<float>(clamp01(rv))};
}

StrandRoot SubdivisionPlan::refinedRoot(const StrandRoot& onCage) const {
    if (isComposite()) {
        const PiecePlan* piece = pieceOfCageTriangle(onCage.face);
        if (!piece) return kInvalid;
        return throughPiece(onCage, piece->firstTriangle, piece->firstRefinedTriangle,
                            [piece](const StrandRoot& r) { return piece->plan ? piece->plan->refinedRoot(r) : r; });
    }
    const size_t cageTriangles = cornerFaceVertex.size() / 3;
    if (onCage.face < 0 || static_cast<size_t>(onCage.face) >= cageTriangles) return kInvalid;

    const int32_t tri = onCage.face;
    const size_t face = faceOfFaceVertex(cageFaceOffsets, cornerFaceVertex[3 * tri]);
    const int64_t f0 = cageFaceOffsets[face];
    const int64_t n = cageFaceOffsets[face + 1] - f0;
    const Plane2 a = polygonVertex(cornerFaceVertex[3 * tri] - f0, n);
    const Plane2 b = polygonVertex(cornerFaceVertex[3 * tri + 1] - f0, n);
    const Plane2 c = polygonVertex(cornerFaceVertex[3 * tri + 2] - f0, n);
    const double u = onCage.u, v = onCage.v;
    // The first corner takes the weight left over by u and v, which carries the root into the
    // face's plane.
    const double w = 1 - u - v;
    const Plane2 x{w * a.x + u * b.x + v * c.x, w * a.y + u * b.y + v * c.y};

    double alpha = std::atan2(x.y, x.x);
    if (alpha < 0) alpha += kTwoPi;
    // Rounds the angle to the nearest polygon vertex, and the modulo returns a full turn to vertex
    // 0. For n = 4, 350 degrees gives 3.89, rounds to 4 and wraps to 0.
    const int64_t i = static_cast<int64_t>(std::floor(alpha / (kTwoPi / static_cast<double>(n)) + 0.5)) % n;
    const Plane2 p = polygonVertex(i, n);
    double s, t;
    // The cross product tells which side of the line to P_i the point is on: counter-clockwise
    // lies towards M_i, otherwise towards M_(i-1).
    if (p.x * x.y - p.y * x.x >= 0) {
        // X = (1 - s)·P_i + (s - t)·M_i
        const Plane2 m = edgeMidpoint(i, n);
        solve2(Plane2{m.x - p.x, m.y - p.y}, Plane2{-m.x, -m.y}, Plane2{x.x - p.x, x.y - p.y}, s, t);
    } else {
        // X = (1 - t)·P_i + (t - s)·M_(i-1)
        const Plane2 m = edgeMidpoint(i - 1, n);
        solve2(Plane2{-m.x, -m.y}, Plane2{m.x - p.x, m.y - p.y}, Plane2{x.x - p.x, x.y - p.y}, s, t);
    }
    // Rounding can leave s or t just outside 0 to 1, which would upset the quadrant choice below.
    s = clamp01(s);
    t = clamp01(t);
    int64_t q = f0 + i;
    // Reverses the climb in cageRoot: the quadrant picks child k, and (0.75, 0.25) in quad 3
    // becomes (0.5, 0.5) in quad 13. A value of exactly 0.5 goes to the upper half, so each point
    // has one child.
    for (int l = 1; l < levelCount; ++l) {
        int64_t k;
        double ns, nt;
        if (s < 0.5 && t < 0.5) {
            k = 0;
            ns = 2 * s;
            nt = 2 * t;
        } else if (s >= 0.5 && t < 0.5) {
            k = 1;
            ns = 2 * t;
            nt = 2 * (1 - s);
        } else if (s >= 0.5) {
            k = 2;
            ns = 2 * (1 - s);
            nt = 2 * (1 - t);
        } else {
            k = 3;
            ns = 2 * (1 - t);
            nt = 2 * s;
        }
        s = clamp01(ns);
        t = clamp01(nt);
        q = 4 * q + k;
    }
    // Cuts along the diagonal again: (0.75, 0.25) lands in triangle 2q with u = 0.5 and v = 0.25.
    // Points on the diagonal go to the even triangle.
    if (s >= t) {
        return StrandRoot{static_cast<int32_t>(2 * q), static_cast<float>(clamp01(s - t)),
                          static_cast<float>(clamp01(t))};
    }
    return StrandRoot{static_cast<int32_t>(2 * q + 1), static_cast<float>(clamp01(s)),
                      static_cast<float>(clamp01(t - s))};
}

}  // namespace quorvane
