/*
 * Builds the 2D shapes drawn over a photo: mesh edges as pixel segments, and a flow stroke as a
 * line with a triangular head. For the mesh, triangles are first grouped into polygons and tested
 * for facing the camera, then each edge is gathered with the triangles beside it, and the choice
 * of edges to draw rests on both results. The arrow code is separate and shares no state with it.
 */
#include <quorvane/foundation/polyline.h>
#include <quorvane/photos/reference_overlays.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace quorvane {

namespace {

constexpr double kLargestPixel = double(std::numeric_limits<float>::max());

}  // namespace

std::vector<std::array<float, 4>> meshOverlay(const ScalpMesh& mesh, const ReferenceCamera& camera, bool silhouette) {
    // Runs before the empty-mesh return, so a bad camera is refused even when there is nothing to
    // draw. A focal length of 0 or below is accepted here.
    checkCameraNumbers(camera, "meshOverlay: ", FocalLength::AnyFinite);
    std::vector<std::array<float, 4>> segments;
    const std::size_t triangles = mesh.triangles.size();
    if (triangles == 0) return segments;

    std::vector<int64_t> polygon(triangles);
    std::size_t t = 0;
    int64_t id = 0;
    for (int32_t count : mesh.trianglesPerPolygon) {
        for (int32_t k = 0; k < count && t < triangles; ++k) polygon[t++] = id;
        ++id;
        if (t >= triangles) break;
    }
    // Triangles past the end of the polygon list become polygons of their own. Counts {2} with
    // four triangles give the ids 0, 0, 1, 2.
    for (; t < triangles; ++t) polygon[t] = id++;

    const Vec3f eye(float(camera.position.x), float(camera.position.y), float(camera.position.z));
    const std::size_t points = mesh.points.size();
    std::vector<uint8_t> facing(triangles, 0);
    for (std::size_t i = 0; i < triangles; ++i) {
        const ScalpMesh::Triangle& tri = mesh.triangles[i];
        // A negative index becomes a huge unsigned value and is skipped by the same test. The
        // triangle then stays not facing.
        if (std::size_t(tri[0]) >= points || std::size_t(tri[1]) >= points || std::size_t(tri[2]) >= points) continue;
        const Vec3f& P = mesh.points[std::size_t(tri[0])];
        const Vec3f& Q = mesh.points[std::size_t(tri[1])];
        const Vec3f& R = mesh.points[std::size_t(tri[2])];
        const Vec3f n = cross(Q - P, R - P);
        const Vec3f g = (P + Q + R) * 0.33333334f;
        // Facing means counter-clockwise as seen from the eye. A triangle without area, seen
        // edge-on or with NaN in it fails the comparison and counts as turned away.
        facing[i] = dot(eye - g, n) > 0.0f ? 1 : 0;
    }

    // Triangles on either side of an edge, -1 for none. A third triangle on the same edge is
    // ignored.
    struct Slots {
        int64_t first = -1;
        int64_t second = -1;
    };
    std::unordered_map<uint64_t, Slots, IdHash> edges;
    edges.reserve(2 * triangles);
    std::vector<uint64_t> order;  // edges in first-seen order, so the sort alone fixes the output
    const auto note = [&](int32_t a, int32_t b, int64_t triangle) {
        const uint32_t lo = uint32_t(std::min(a, b)), hi = uint32_t(std::max(a, b));
        // The smaller index goes in the high half, so neighbours that walk the edge in opposite
        // directions share a key: 3 to 1 and 1 to 3 both give (1 << 32) | 3.
        const uint64_t key = (uint64_t(lo) << 32) | hi;
        auto inserted = edges.emplace(key, Slots());
        if (inserted.second) order.push_back(key);
        Slots& slots = inserted.first->second;
        if (slots.first < 0)
            slots.first = triangle;
        else if (slots.second < 0)
            slots.second = triangle;
    };
    for (std::size_t i = 0; i < triangles; ++i) {
        const ScalpMesh::Triangle& tri = mesh.triangles[i];
        note(tri[1], tri[0], int64_t(i));
        note(tri[2], tri[1], int64_t(i));
        note(tri[0], tri[2], int64_t(i));
    }

    std::vector<float> u(points, 0.0f), v(points, 0.0f);
    std::vector<uint8_t> projects(points, 0);
    for (std::size_t i = 0; i < points; ++i) {
        const Vec3f& p = mesh.points[i];
        double pu = 0.0, pv = 0.0;
        // A pixel that is no float (a mesh point that is not finite, or one
        // thrown past the float range) cannot be drawn, and NaN would leave
        // the sort below without an order.
        if (camera.project({p.x, p.y, p.z}, pu, pv) && std::fabs(pu) <= kLargestPixel &&
            std::fabs(pv) <= kLargestPixel) {
            u[i] = float(pu);
            v[i] = float(pv);
            projects[i] = 1;
        }
    }

    for (uint64_t key : order) {
        const Slots& s = edges[key];
        const bool f0 = s.first >= 0 && facing[std::size_t(s.first)];
        const bool border = s.second < 0;
        const bool f1 = s.second >= 0 && facing[std::size_t(s.second)];
        bool drawn;
        if (silhouette) {
            // An outline edge has exactly one facing side. The absent side of a border counts as
            // turned away, so a border is drawn when its one triangle faces the eye.
            drawn = f0 != (f1 && !border);
        } else {
            // An edge between two triangles of one polygon is a diagonal from triangulation and
            // stays out of the wireframe.
            const bool diagonal = !border && polygon[std::size_t(s.first)] == polygon[std::size_t(s.second)];
            drawn = !diagonal && (f0 || f1);
        }
        if (!drawn) continue;
        const std::size_t a = std::size_t(key >> 32), b = std::size_t(key & 0xffffffffu);
        if (a >= points || b >= points || !projects[a] || !projects[b]) continue;
        segments.push_back({{u[a], v[a], u[b], v[b]}});
    }
    std::sort(segments.begin(), segments.end());
    return segments;
}

FlowArrowShape flowArrowShape(const std::vector<std::array<float, 2>>& points, float headSize) {
    FlowArrowShape shape;
    if (points.size() < 2) {
        shape.line = points;
        return shape;
    }
    std::vector<Vec3f> lifted;
    for (const std::array<float, 2>& p : points) lifted.push_back(Vec3f(p[0], p[1], 0.0f));
    const std::vector<Vec3f> curve = points.size() == 2 ? lifted : refinePolyline(lifted.data(), lifted.size(), 4);
    for (const Vec3f& p : curve) shape.line.push_back({{p.x, p.y}});
    const Vec3f tip = curve.back();
    // The direction is taken from three points before the tip, or from the start of a shorter
    // curve, so the head follows the end of the curve and not just its last small step.
    const Vec3f from = curve.size() >= 4 ? curve[curve.size() - 4] : curve.front();
    const float dx0 = tip.x - from.x, dy0 = tip.y - from.y;
    const float L = std::sqrt(dx0 * dx0 + dy0 * dy0);
    // Ends that coincide give no direction to divide by, so the line is returned without a head.
    // The negated tests catch NaN as well.
    if (!(L >= 1e-6f) || !(headSize > 0.0f)) return shape;
    const float dx = dx0 / L, dy = dy0 / L;
    const float bx = tip.x - dx * headSize, by = tip.y - dy * headSize;
    const float side = 0.6f * headSize;
    shape.head = {{{{bx - dy * side, by + dx * side}}, {{tip.x, tip.y}}, {{bx + dy * side, by - dx * side}}}};
    shape.hasHead = true;
    return shape;
}

}  // namespace quorvane
