/*
 * Answers closest-point queries on a triangle mesh by walking a bounding-box tree nearest child
 * first, skipping boxes that cannot beat the best squared distance found so far. The closestPoint
 * overload that reports a distance chooses the tree: a settled one goes straight to
 * closestPointIn, while a refitted one is searched with a tolerance and trusted only when its
 * answer is clear-cut, with closestPointIn on freshBvh() as the fallback. Float searches that
 * overflow are handed to farClosestPoint, which works in double. Comparisons use squared
 * distances, and a limit is exclusive. Ties depend on the order triangles are met, so traversal
 * order and the order of float operations are part of the result.
 */
#include <quorvane/scalp/scalp_mesh.h>

#include "scalp_bvh_detail.h"
#include "scalp_mesh_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QV_LEAF_SIMD 1
#else
#define QV_LEAF_SIMD 0
#endif

namespace quorvane {

namespace {

// Reported as the distance when there is nothing to measure: no triangles, no tree, or a query
// point that is not finite.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Inlined: the traversal calls it twice for every inner node it opens.
inline __attribute__((always_inline)) float boxDistanceSquared(const ScalpMesh::BvhBox& box, const Vec3f& p) {
    // At most one of the two differences is positive, and inside the box both are clamped to 0.
    // For a box spanning 0 to 2 and p.x = 5, max(-5, 3) gives 3, which adds 9 to the sum. A NaN
    // coordinate stays NaN, because std::max keeps its first argument when the comparison fails.
    const float dx = std::max(std::max(box.min.x - p.x, p.x - box.max.x), 0.0f);
    const float dy = std::max(std::max(box.min.y - p.y, p.y - box.max.y), 0.0f);
    const float dz = std::max(std::max(box.min.z - p.z, p.z - box.max.z), 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

#if QV_LEAF_SIMD
// boxDistanceSquared of two adjacent boxes, a box's axes side by side:
// _mm_max_ps(b, a) is std::max(a, b) (b > a ? b : a, NaN keeping a), and the
// squares add x, y, then z, as there.
inline __attribute__((always_inline)) float laneBoxDistance(__m128 min, __m128 max, __m128 p) {
    const __m128 zero = _mm_setzero_ps();
    // Lane 3 holds a neighbouring float rather than a coordinate; it is computed along with the
    // rest but left out of the sum below.
    const __m128 d = _mm_max_ps(zero, _mm_max_ps(_mm_sub_ps(p, max), _mm_sub_ps(min, p)));
    const __m128 sq = _mm_mul_ps(d, d);
    const __m128 xy = _mm_add_ss(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(xy, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 2, 2, 2))));
}

inline __attribute__((always_inline)) void childBoxDistances(const ScalpMesh::BvhBox* boxes, const Vec3f& p, float& d0,
                                                             float& d1) {
    // The loads below step from one box to the next by counting floats, so padding or another
    // member in BvhBox would shift every corner.
    static_assert(sizeof(ScalpMesh::BvhBox) == 6 * sizeof(float), "boxes are six packed floats");
    const float* f = &boxes[0].min.x;
    // _mm_set_ps lists lanes from highest to lowest, so p.x lands in lane 0; the second p.z only
    // fills lane 3.
    const __m128 pv = _mm_set_ps(p.z, p.z, p.y, p.x);
    const __m128 max1 = _mm_loadu_ps(f + 8);  // m1.z, M1.x, M1.y, M1.z: reads nothing past the pair
    d0 = laneBoxDistance(_mm_loadu_ps(f), _mm_loadu_ps(f + 3), pv);
    // The second box's max corner is floats 9 to 11. A four-float load at f + 9 would touch float
    // 12, past the pair, so the load starts at 8 and the shuffle moves the lanes down by one.
    d1 = laneBoxDistance(_mm_loadu_ps(f + 6), _mm_shuffle_ps(max1, max1, _MM_SHUFFLE(3, 3, 2, 1)), pv);
}
#endif

float squaredLimit(float maxDistance) {
    // A NaN limit means no limit, and detail::kMaxFloat stands for that throughout the float
    // searches.
    if (std::isnan(maxDistance)) return detail::kMaxFloat;
    // 1.8446743e19 squared is about 3.4028e38, just under the largest float; limits from there up,
    // infinity included, count as unlimited instead of squaring to infinity.
    return maxDistance < 1.8446743e19f ? maxDistance * maxDistance : detail::kMaxFloat;
}

// A NaN in b is dropped because the comparison fails, but a NaN in a would stay. Callers therefore
// pass the running minimum first and the new value second.
float minNoNan(float a, float b) { return b < a ? b : a; }

// Nodes still to visit with the squared distance to their boxes; the nearer
// child is popped next, on a tie child `first`.
class NearestFirstStack {
public:
    struct Entry {
        uint32_t node;
        float boxDistance;
    };

    // The root is pushed with its real box distance, so a limit can reject the whole tree at the
    // first pop.
    NearestFirstStack(const ScalpMesh::FittedBvh& tree, const Vec3f& p) : tree_(tree), p_(p) {
        entries_[top_++] = Entry{0, boxDistanceSquared(tree.bounds[0], p)};
    }
    bool empty() const { return top_ == 0; }
    // Must not be called on an empty stack; the loops here test empty() first.
    Entry pop() { return entries_[--top_]; }
    // Only for inner nodes, whose children sit side by side at first and first + 1. In a leaf,
    // first is a position in triangleOrder instead.
    void pushChildren(const ScalpMesh::BvhNode& node) {
#if QV_LEAF_SIMD
        float d0, d1;
        childBoxDistances(&tree_.bounds[node.first], p_, d0, d1);
#else
        const float d0 = boxDistanceSquared(tree_.bounds[node.first], p_);
        const float d1 = boxDistanceSquared(tree_.bounds[node.first + 1], p_);
#endif
        // The farther child goes in first so that the nearer one is on top. With d0 = 4 and d1 =
        // 1, child first is pushed, then first + 1, which is popped next. A tie or a NaN takes the
        // other branch, and child first is popped next.
        if (d1 < d0) {
            entries_[top_++] = Entry{node.first, d0};
            entries_[top_++] = Entry{node.first + 1, d1};
        } else {
            entries_[top_++] = Entry{node.first + 1, d1};
            entries_[top_++] = Entry{node.first, d0};
        }
    }

private:
    // Held by reference, so the tree must outlive the stack.
    const ScalpMesh::FittedBvh& tree_;
    const Vec3f p_;
    // Opening a node pops one entry and pushes two, so the stack holds at most one entry more than
    // the depth reached. kTreeStackSize therefore limits how deep a tree may be.
    Entry entries_[detail::kTreeStackSize];
    int top_ = 0;
};

// The Voronoi region test, inlined into the queries' leaf loops.
inline __attribute__((always_inline)) BarycentricUv closestOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b,
                                                                      const Vec3f& c) {
    const Vec3f ab = b - a;
    const Vec3f ac = c - a;
    const Vec3f ap = p - a;
    const float d1 = dot(ab, ap);
    const float d2 = dot(ac, ap);
    // The returned u and v are the weights of b and c, and a gets 1 - u - v, so {0, 0} is corner
    // a. The order of the tests matters: on a region border the earlier one decides.
    if (d1 <= 0.0f && d2 <= 0.0f) return {0.0f, 0.0f};
    const Vec3f bp = p - b;
    const float d3 = dot(ab, bp);
    const float d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return {1.0f, 0.0f};
    const float vc = d1 * d4 - d3 * d2;
    // Edge ab. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.5,-1,0): d1 = 0.5, d2 = -1,
    // d3 = -0.5, d4 = -1, so vc = -1 and u = 0.5 / (0.5 + 0.5) = 0.5, the middle of the edge.
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return {d1 / (d1 - d3), 0.0f};
    const Vec3f cp = p - c;
    const float d5 = dot(ab, cp);
    const float d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return {0.0f, 1.0f};
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return {0.0f, d2 / (d2 - d6)};
    const float va = d3 * d6 - d5 * d4;
    // Edge bc. In the same triangle p = (1,1,0) gives va = -1, d4 - d3 = 1 and d5 - d6 = 1, so w =
    // 0.5 and the answer lies halfway between b and c.
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {1.0f - w, w};
    }
    // Inside the face va, vb and vc are the corners' weights before scaling. For p = (0.25,0.25,1)
    // they are 0.5, 0.25 and 0.25, giving u = v = 0.25.
    const float denom = 1.0f / (va + vb + vc);
    return {vb * denom, vc * denom};
}

struct Candidate {
    BarycentricUv uv;
    Vec3f point;
    float distanceSquared;
};

// Takes an index into mesh.triangles, not a position in the tree's triangleOrder; tree walks
// translate through triangleOrder first.
Candidate candidateOn(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& p) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    const Vec3f& a = mesh.points[t[0]];
    const Vec3f& b = mesh.points[t[1]];
    const Vec3f& c = mesh.points[t[2]];
    Candidate out;
    out.uv = closestOnTriangle(p, a, b, c);
    out.point = barycentricMix(a, b, c, out.uv.u, out.uv.v);
    // The distance is measured to the rounded point that the weights produce, not to the ideal
    // one, so leafCandidates has to rebuild that point in the same way to match its bits.
    const Vec3f d = p - out.point;
    out.distanceSquared = dot(d, d);
    return out;
}

#if QV_LEAF_SIMD
// Up to four triangles of a leaf at once, one a lane: every lane runs
// closestOnTriangle's and candidateOn's float operations in their order
// (each region's answer is computed, the first region whose test holds is
// kept), so every lane's weights and squared distance are theirs bit for bit.
struct LeafCandidates {
    // _mm_store_ps needs 16-byte alignment, hence the alignas on each array.
    alignas(16) float u[4];
    alignas(16) float v[4];
    alignas(16) float distanceSquared[4];
};

inline __m128 dot4(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
    // x and y are added before z; float addition is not associative, so another grouping could
    // change the last bits.
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// Lanes where `take` holds get `value`.
inline __m128 choose(__m128 take, __m128 value, __m128 otherwise) {
    // Each lane of take must be all ones or all zeros, as the SSE comparisons produce. A
    // comparison with NaN yields zeros, just as the scalar test would be false.
    return _mm_or_ps(_mm_and_ps(take, value), _mm_andnot_ps(take, otherwise));
}

void leafCandidates(const float* corners, size_t stride, const Vec3f& p, LeafCandidates& out) {
    // The corners lie in nine runs, stride floats apart: ax, ay, az, then b's and c's. Each load
    // takes four neighbouring triangles even when the leaf has fewer. With 10 triangles, a leaf
    // starting at 9 reads slots 9 to 12, which fit only because the stride is 13.
    const __m128 ax = _mm_loadu_ps(corners), ay = _mm_loadu_ps(corners + stride),
                 az = _mm_loadu_ps(corners + 2 * stride);
    const __m128 bx = _mm_loadu_ps(corners + 3 * stride), by = _mm_loadu_ps(corners + 4 * stride),
                 bz = _mm_loadu_ps(corners + 5 * stride);
    const __m128 cx = _mm_loadu_ps(corners + 6 * stride), cy = _mm_loadu_ps(corners + 7 * stride),
                 cz = _mm_loadu_ps(corners + 8 * stride);
    const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);

    const __m128 abx = _mm_sub_ps(bx, ax), aby = _mm_sub_ps(by, ay), abz = _mm_sub_ps(bz, az);
    const __m128 acx = _mm_sub_ps(cx, ax), acy = _mm_sub_ps(cy, ay), acz = _mm_sub_ps(cz, az);
    const __m128 apx = _mm_sub_ps(px, ax), apy = _mm_sub_ps(py, ay), apz = _mm_sub_ps(pz, az);
    const __m128 d1 = dot4(abx, aby, abz, apx, apy, apz);
    const __m128 d2 = dot4(acx, acy, acz, apx, apy, apz);
    const __m128 bpx = _mm_sub_ps(px, bx), bpy = _mm_sub_ps(py, by), bpz = _mm_sub_ps(pz, bz);
    const __m128 d3 = dot4(abx, aby, abz, bpx, bpy, bpz);
    const __m128 d4 = dot4(acx, acy, acz, bpx, bpy, bpz);
    const __m128 vc = _mm_sub_ps(_mm_mul_ps(d1, d4), _mm_mul_ps(d3, d2));
    const __m128 cpx = _mm_sub_ps(px, cx), cpy = _mm_sub_ps(py, cy), cpz = _mm_sub_ps(pz, cz);
    const __m128 d5 = dot4(abx, aby, abz, cpx, cpy, cpz);
    const __m128 d6 = dot4(acx, acy, acz, cpx, cpy, cpz);
    const __m128 vb = _mm_sub_ps(_mm_mul_ps(d5, d2), _mm_mul_ps(d1, d6));
    const __m128 va = _mm_sub_ps(_mm_mul_ps(d3, d6), _mm_mul_ps(d5, d4));
    const __m128 d43 = _mm_sub_ps(d4, d3), d56 = _mm_sub_ps(d5, d6);

    // The face, then each region from the last test to the first, so the
    // first test that holds decides.
    const __m128 denom = _mm_div_ps(one, _mm_add_ps(_mm_add_ps(va, vb), vc));
    __m128 u = _mm_mul_ps(vb, denom);
    __m128 v = _mm_mul_ps(vc, denom);
    const __m128 onBc =
        _mm_and_ps(_mm_cmple_ps(va, zero), _mm_and_ps(_mm_cmpge_ps(d43, zero), _mm_cmpge_ps(d56, zero)));
    const __m128 w = _mm_div_ps(d43, _mm_add_ps(d43, d56));
    u = choose(onBc, _mm_sub_ps(one, w), u);
    v = choose(onBc, w, v);
    const __m128 onAc = _mm_and_ps(_mm_cmple_ps(vb, zero), _mm_and_ps(_mm_cmpge_ps(d2, zero), _mm_cmple_ps(d6, zero)));
    u = choose(onAc, zero, u);
    v = choose(onAc, _mm_div_ps(d2, _mm_sub_ps(d2, d6)), v);
    const __m128 atC = _mm_and_ps(_mm_cmpge_ps(d6, zero), _mm_cmple_ps(d5, d6));
    u = choose(atC, zero, u);
    v = choose(atC, one, v);
    const __m128 onAb = _mm_and_ps(_mm_cmple_ps(vc, zero), _mm_and_ps(_mm_cmpge_ps(d1, zero), _mm_cmple_ps(d3, zero)));
    u = choose(onAb, _mm_div_ps(d1, _mm_sub_ps(d1, d3)), u);
    v = choose(onAb, zero, v);
    const __m128 atB = _mm_and_ps(_mm_cmpge_ps(d3, zero), _mm_cmple_ps(d4, d3));
    u = choose(atB, one, u);
    v = choose(atB, zero, v);
    // Written last because the scalar code tests it first. If b equals a and d2 = -1, then atA and
    // atB both hold; atB alone would leave u = 1, while the scalar answer is (0, 0).
    const __m128 atA = _mm_and_ps(_mm_cmple_ps(d1, zero), _mm_cmple_ps(d2, zero));
    u = choose(atA, zero, u);
    v = choose(atA, zero, v);

    // barycentricMix, then the squared distance.
    const __m128 wa = _mm_sub_ps(_mm_sub_ps(one, u), v);
    const __m128 qx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, wa), _mm_mul_ps(bx, u)), _mm_mul_ps(cx, v));
    const __m128 qy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ay, wa), _mm_mul_ps(by, u)), _mm_mul_ps(cy, v));
    const __m128 qz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(az, wa), _mm_mul_ps(bz, u)), _mm_mul_ps(cz, v));
    const __m128 dx = _mm_sub_ps(px, qx), dy = _mm_sub_ps(py, qy), dz = _mm_sub_ps(pz, qz);
    _mm_store_ps(out.u, u);
    _mm_store_ps(out.v, v);
    _mm_store_ps(out.distanceSquared, dot4(dx, dy, dz, dx, dy, dz));
}
#endif

// Whether the float region test of p on the triangle overflowed, rather than
// met a degenerate triangle (whose NaN the search skips as it always has).
bool overflowsFloat(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& p) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    const Vec3f& a = mesh.points[t[0]];
    const Vec3f& b = mesh.points[t[1]];
    const Vec3f& c = mesh.points[t[2]];
    const Vec3f ab = b - a, ac = c - a;
    const float d1 = dot(ab, p - a), d2 = dot(ac, p - a), d3 = dot(ab, p - b), d4 = dot(ac, p - b);
    const float d5 = dot(ab, p - c), d6 = dot(ac, p - c);
    // Covers the dot products, the six products behind va, vb and vc, and the squared distance to
    // corner a. Offsets and edges near 1e10 give dot products near 1e20, whose products near 1e40
    // exceed a float's 3.4e38; subtracting two such infinities gives NaN. A NaN query coordinate
    // makes these values NaN, not infinite, and returns false.
    for (const float x :
         {d1, d2, d3, d4, d5, d6, d1 * d4, d3 * d2, d5 * d2, d1 * d6, d3 * d6, d5 * d4, dot(p - a, p - a)})
        if (std::isinf(x)) return true;
    return false;
}

// The far search: a point some 1e17 units or more from the scalp squares its
// distances (and the region tests' products) past what a float holds, so the
// float search finds nothing or compares NaNs. Every such query is answered
// again in double, which holds the squares of any float coordinates; the
// nearest triangle wins, a tie going to the lowest triangle index whatever
// the tree.
struct Point3d {
    double x, y, z;
};

Point3d toDouble(const Vec3f& v) { return {v.x, v.y, v.z}; }
Point3d minus(const Point3d& a, const Point3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dotD(const Point3d& a, const Point3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct FarCandidate {
    // The zero defaults already describe corner a, which is why that region's branch in
    // farCandidateOn is empty.
    double u = 0.0, v = 0.0;
    double distanceSquared = 0.0;
};

FarCandidate farCandidateOn(const ScalpMesh& mesh, uint32_t triangle, const Point3d& p) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    const Point3d a = toDouble(mesh.points[t[0]]), b = toDouble(mesh.points[t[1]]), c = toDouble(mesh.points[t[2]]);
    const Point3d ab = minus(b, a), ac = minus(c, a), ap = minus(p, a), bp = minus(p, b), cp = minus(p, c);
    FarCandidate out;
    const double d1 = dotD(ab, ap), d2 = dotD(ac, ap), d3 = dotD(ab, bp), d4 = dotD(ac, bp);
    const double d5 = dotD(ab, cp), d6 = dotD(ac, cp);
    // These products are of fourth degree in the coordinates. Even with coordinates near 3.4e38
    // they stay around 1e156, far below the largest double.
    const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    // Same regions in the same order as closestOnTriangle, so points on a border fall to the same
    // region in both.
    if (d1 <= 0.0 && d2 <= 0.0) {
    } else if (d3 >= 0.0 && d4 <= d3) {
        out.u = 1.0;
    } else if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        out.u = d1 / (d1 - d3);
    } else if (d6 >= 0.0 && d5 <= d6) {
        out.v = 1.0;
    } else if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        out.v = d2 / (d2 - d6);
    } else if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        out.v = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        out.u = 1.0 - out.v;
    } else {
        const double denom = 1.0 / (va + vb + vc);
        out.u = vb * denom;
        out.v = vc * denom;
    }
    const double w = 1.0 - out.u - out.v;
    const Point3d q{a.x * w + b.x * out.u + c.x * out.v, a.y * w + b.y * out.u + c.y * out.v,
                    a.z * w + b.z * out.u + c.z * out.v};
    const Point3d d = minus(p, q);
    out.distanceSquared = dotD(d, d);
    return out;
}

// Computed in double like the candidates, so that it can be compared with best as a lower bound
// for the box's contents.
double farBoxDistance(const ScalpMesh::BvhBox& box, const Point3d& p) {
    const double dx = std::max(std::max(double(box.min.x) - p.x, p.x - double(box.max.x)), 0.0);
    const double dy = std::max(std::max(double(box.min.y) - p.y, p.y - double(box.max.y)), 0.0);
    const double dz = std::max(std::max(double(box.min.z) - p.z, p.z - double(box.max.z)), 0.0);
    return dx * dx + dy * dy + dz * dz;
}

// The closest point within maxDistance (NaN: none) through the tree's boxes,
// or of every triangle when there is no tree.
SurfacePoint farClosestPoint(const ScalpMesh& mesh, const ScalpMesh::FittedBvh* tree, const Vec3f& position,
                             float maxDistance, float* distance) {
    // An infinite coordinate is no place: nothing is nearest to it.
    if (!isFinite(position)) {
        if (distance) *distance = kInf;
        return SurfacePoint();
    }
    const Point3d p = toDouble(position);
    const double limit =
        std::isnan(maxDistance) ? HUGE_VAL : static_cast<double>(maxDistance) * static_cast<double>(maxDistance);
    // The walk does not start from the limit, so the true nearest distance is known and can be
    // reported even when it lies beyond maxDistance.
    double best = HUGE_VAL;
    uint32_t bestTriangle = 0;
    FarCandidate bestCandidate;
    bool any = false;
    auto consider = [&](uint32_t tri) {
        const FarCandidate c = farCandidateOn(mesh, tri, p);
        // An equal distance replaces the best only for a lower index: if triangles 7 and 3 are
        // equally near, 3 wins whichever is met first. A NaN distance fails both tests.
        if (c.distanceSquared < best || (any && c.distanceSquared == best && tri < bestTriangle)) {
            best = c.distanceSquared;
            bestTriangle = tri;
            bestCandidate = c;
            any = true;
        }
    };
    if (tree == nullptr) {
        for (uint32_t tri = 0; tri < mesh.triangles.size(); ++tri) consider(tri);
    } else {
        const ScalpMesh::BvhTree& t = *tree->tree;
        uint32_t stack[detail::kTreeStackSize];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const uint32_t index = stack[--top];
            // Ties stay open: a box as near as the best may hold a lower index.
            if (!(farBoxDistance(tree->bounds[index], p) <= best)) continue;
            const ScalpMesh::BvhNode& node = t.nodes[index];
            if (node.count > 0) {
                for (uint32_t i = node.first; i < node.first + node.count; ++i) consider(t.triangleOrder[i]);
                continue;
            }
            // The order only affects how soon best shrinks, not the answer, because consider
            // settles ties by index.
            const bool nearFirst =
                farBoxDistance(tree->bounds[node.first], p) <= farBoxDistance(tree->bounds[node.first + 1], p);
            stack[top++] = nearFirst ? node.first + 1 : node.first;
            stack[top++] = nearFirst ? node.first : node.first + 1;
        }
    }
    // A point exactly at the limit counts as outside, as in the float searches.
    const bool within = any && best < limit;
    if (distance) *distance = any ? static_cast<float>(std::sqrt(best)) : kInf;
    if (!within) return SurfacePoint();
    return detail::surfacePointOn(mesh, bestTriangle, static_cast<float>(bestCandidate.u),
                                  static_cast<float>(bestCandidate.v));
}

}  // namespace

// Shares the queries' own region test, so a caller gets the same weights for one triangle as a
// tree walk does.
BarycentricUv closestPointOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    return closestOnTriangle(p, a, b, c);
}

SurfacePoint ScalpMesh::closestPointIn(const FittedBvh& tree, const Vec3f& p, float maxDistance,
                                       float* distance) const {
    SurfacePoint result;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    // Starting best at the squared limit lets the limit prune boxes from the first pop; any then
    // tells a real hit from the untouched limit.
    float best = squaredLimit(maxDistance);
    // The smallest squared distance turned away. When nothing is found it becomes the reported
    // distance, which is a lower bound if it came from an unopened box.
    float nearestRejected = kInf;
    bool overflowed = false;

#if QV_LEAF_SIMD
    // The packed corners are used only if their size matches this tree, with three spare slots per
    // run for four-wide loads. Otherwise the leaf loop reads corners through the mesh.
    const bool sideBySide = tree.cornerStride == tree.tree->triangleOrder.size() + 3 &&
                            tree.triangleCorners.size() == 9 * tree.cornerStride;
#endif
    NearestFirstStack stack(tree, p);
    const BvhTree& t = *tree.tree;
    while (!stack.empty()) {
        const NearestFirstStack::Entry e = stack.pop();
        // The negated test also rejects a NaN box distance. The walk continues rather than stops,
        // since only siblings are ordered on the stack and an entry further down may still be
        // nearer.
        if (!(e.boxDistance < best)) {
            nearestRejected = minNoNan(nearestRejected, e.boxDistance);
            continue;
        }
        const BvhNode& node = t.nodes[e.node];
        if (node.count > 0) {
#if QV_LEAF_SIMD
            if (sideBySide && node.count <= 4) {
                LeafCandidates c;
                leafCandidates(tree.triangleCorners.data() + node.first, tree.cornerStride, p, c);
                // Only the first node.count lanes belong to this leaf; the rest hold other
                // triangles or padding and must be ignored.
                for (uint32_t k = 0; k < node.count; ++k) {
                    // The overflow test repeats the scalar arithmetic, so it runs only for a NaN
                    // distance and no longer once one overflow is known.
                    overflowed = overflowed || (std::isnan(c.distanceSquared[k]) &&
                                                overflowsFloat(*this, t.triangleOrder[node.first + k], p));
                    // The strict comparison keeps the triangle met first on a tie, so the answer
                    // to a tie follows the tree's order.
                    if (c.distanceSquared[k] < best) {
                        best = c.distanceSquared[k];
                        any = true;
                        bestTriangle = t.triangleOrder[node.first + k];
                        bestUv = BarycentricUv{c.u[k], c.v[k]};
                    } else {
                        nearestRejected = minNoNan(nearestRejected, c.distanceSquared[k]);
                    }
                }
                continue;
            }
#endif
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const Candidate c = candidateOn(*this, tri, p);
                overflowed = overflowed || (std::isnan(c.distanceSquared) && overflowsFloat(*this, tri, p));
                if (c.distanceSquared < best) {
                    best = c.distanceSquared;
                    any = true;
                    bestTriangle = tri;
                    bestUv = c.uv;
                } else {
                    nearestRejected = minNoNan(nearestRejected, c.distanceSquared);
                }
            }
        } else {
            stack.pushChildren(node);
        }
    }
    // A NaN candidate, or nothing found with every distance past a float's
    // square, is a point too far for floats.
    if (overflowed || (!any && !(nearestRejected < kInf)))
        return farClosestPoint(*this, &tree, p, maxDistance, distance);
    if (any) result = detail::surfacePointOn(*this, bestTriangle, bestUv.u, bestUv.v);
    // nearestRejected is read only when no triangle was accepted, which is why a best that is
    // later beaten need not be recorded in it.
    if (distance) *distance = any ? std::sqrt(best) : std::sqrt(nearestRejected);
    return result;
}

SurfacePoint ScalpMesh::closestPoint(const Vec3f& position, float maxDistance) const {
    return closestPoint(position, maxDistance, nullptr);
}

SurfacePoint ScalpMesh::closestPoint(const Vec3f& p, float maxDistance, float* distance) const {
    // A mesh filled field by field has no tree: it answers nothing found.
    if (triangles.empty() || !lazyBvh) {
        if (distance) *distance = kInf;
        return SurfacePoint();
    }
    if (const FittedBvh* settled = detail::settledBvh(*this)) return closestPointIn(*settled, p, maxDistance, distance);
    const FittedBvh& main = bvh();

    // A refitted tree answers correctly, but may resolve near-ties in another
    // order than a tree built for this pose: accept only clear-cut answers.
    const float q = detail::queryTolerance(main, p);
    const float limit = squaredLimit(maxDistance);
    auto widen = [&](float r) {
        if (r < detail::kMaxFloat) {
            // Distances are widened before squaring: r = 4 and q = 0.1 give 2.1 squared, 4.41.
            const float s = std::sqrt(r) + q;
            return s * s;
        }
        return r;
    };
    float radius = widen(std::min(limit, detail::kMaxFloat));
    // Starts unlimited, unlike in closestPointIn, so that a triangle just outside the limit is
    // still recorded and clearOfLimit can judge how close the call was.
    float best = detail::kMaxFloat;
    // The smallest squared distance of everything other than the best, skipped boxes included; it
    // shows whether a rival came near.
    float second = detail::kMaxFloat;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    bool ambiguous = false;
    bool overflowed = false;

    NearestFirstStack stack(main, p);
    const BvhTree& t = *main.tree;
    while (!stack.empty() && !ambiguous) {
        const NearestFirstStack::Entry e = stack.pop();
        // Boxes up to q beyond the best stay open so that near-ties reach second. A NaN distance
        // fails this test and the node is opened, the opposite of closestPointIn.
        if (e.boxDistance > radius) {
            second = minNoNan(second, e.boxDistance);
            continue;
        }
        const BvhNode& node = t.nodes[e.node];
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t tri = t.triangleOrder[i];
                const Candidate c = candidateOn(*this, tri, p);
                overflowed = overflowed || (std::isnan(c.distanceSquared) && overflowsFloat(*this, tri, p));
                if (c.distanceSquared < best) {
                    // A candidate that fails this check makes the result unusable: break leaves
                    // the leaf, and the flag ends the outer loop and sends the query to the fresh
                    // tree.
                    if (!detail::pointNearTriangleBox(*this, tri, c.point, q)) {
                        ambiguous = true;
                        break;
                    }
                    // The beaten best becomes the runner-up, so this must happen before best is
                    // overwritten. On the first hit best is still kMaxFloat and second does not
                    // change.
                    second = minNoNan(second, best);
                    best = c.distanceSquared;
                    any = true;
                    bestTriangle = tri;
                    bestUv = c.uv;
                    radius = widen(std::min(limit, c.distanceSquared));
                } else {
                    second = minNoNan(second, c.distanceSquared);
                }
            }
        } else {
            stack.pushChildren(node);
        }
    }
    // The far search holds no tie to the tree's order: a refitted tree serves.
    if (!ambiguous && (overflowed || (!any && !(second < detail::kMaxFloat))))
        return farClosestPoint(*this, &main, p, maxDistance, distance);
    if (!ambiguous) {
        // With best = 4 and q = 0.01, m is 2.01, and second must exceed 4.0401 for the winner to
        // count as clear of ties.
        const float m = any ? std::sqrt(best) + q : 0.0f;
        const bool clearOfTies = !any || second > m * m;
        // A best distance within q of the limit could fall on either side of it in another tree:
        // with a limit of 2 and q = 0.01, a distance of 2.005 goes to the fresh tree.
        const bool clearOfLimit =
            limit >= detail::kMaxFloat || !any || std::fabs(std::sqrt(best) - std::sqrt(limit)) > q;
        if (clearOfTies && clearOfLimit) {
            if (limit > best) {
                if (distance) *distance = std::sqrt(best);
                return detail::surfacePointOn(*this, bestTriangle, bestUv.u, bestUv.v);
            }
            // Nothing lies within the limit. min picks the best triangle if one was measured,
            // otherwise the nearest thing turned away: a skipped box at 6.25 with a squared limit
            // of 1 reports 2.5.
            if (distance) *distance = std::sqrt(std::max(limit, std::min(second, best)));
            return SurfacePoint();
        }
    }
    // The partial result is dropped and the whole search repeated on the fresh tree, whose order
    // then settles the ties.
    return closestPointIn(freshBvh(), p, maxDistance, distance);
}

SurfacePoint ScalpMesh::closestPointLowestOnTies(const Vec3f& p, float maxDistance) const {
    const SurfacePoint hit = closestPoint(p, maxDistance);
    // A miss, or a face index outside the triangle list, is returned unchanged.
    if (hit.root.face < 0 || static_cast<std::size_t>(hit.root.face) >= triangles.size()) return hit;
    const uint32_t found = static_cast<uint32_t>(hit.root.face);
    // Measured again with candidateOn so that the exact equality test below compares values from
    // the same arithmetic.
    const float best = candidateOn(*this, found, p).distanceSquared;
    // An infinite or NaN distance cannot identify ties in float, so the hit stands.
    if (!(best < kInf)) return hit;
    // Every triangle as near to the bit: their closest points are one place
    // (a shared corner or edge, or corners or edges lying on top of each
    // other), and the lowest index names it whichever tree was asked.
    uint32_t lowest = found;
    BarycentricUv lowestUv{hit.root.u, hit.root.v};
    NearestFirstStack stack(bvh(), p);
    const BvhTree& t = *bvh().tree;
    while (!stack.empty()) {
        const NearestFirstStack::Entry e = stack.pop();
        // Unlike closestPointIn, a box exactly as far as best must be opened, since it may hold a
        // tied triangle with a lower index.
        if (!(e.boxDistance <= best)) continue;
        const BvhNode& node = t.nodes[e.node];
        if (node.count == 0) {
            stack.pushChildren(node);
            continue;
        }
        for (uint32_t i = node.first; i < node.first + node.count; ++i) {
            const uint32_t tri = t.triangleOrder[i];
            // Only a lower index can change the answer, so the others are skipped before the
            // costlier region test.
            if (tri >= lowest) continue;
            const Candidate c = candidateOn(*this, tri, p);
            if (c.distanceSquared == best) {
                lowest = tri;
                lowestUv = c.uv;
            }
        }
    }
    if (lowest == found) return hit;
    return detail::surfacePointOn(*this, lowest, lowestUv.u, lowestUv.v);
}

SurfacePoint ScalpMesh::closestPointBruteForce(const Vec3f& p) const {
    float best = detail::kMaxFloat;
    bool any = false;
    uint32_t bestTriangle = 0;
    BarycentricUv bestUv;
    bool overflowed = false;
    for (uint32_t tri = 0; tri < triangles.size(); ++tri) {
        const Candidate c = candidateOn(*this, tri, p);
        overflowed = overflowed || (std::isnan(c.distanceSquared) && overflowsFloat(*this, tri, p));
        // Triangles are visited in index order, so the strict comparison leaves ties with the
        // lowest index, the same rule as closestPointLowestOnTies.
        if (c.distanceSquared < best) {
            best = c.distanceSquared;
            any = true;
            bestTriangle = tri;
            bestUv = c.uv;
        }
    }
    // The null tree makes the far search scan every triangle. An empty mesh does not go there and
    // returns a default SurfacePoint.
    if (overflowed || (!any && !triangles.empty())) return farClosestPoint(*this, nullptr, p, kInf, nullptr);
    return any ? detail::surfacePointOn(*this, bestTriangle, bestUv.u, bestUv.v) : SurfacePoint();
}

}  // namespace quorvane
