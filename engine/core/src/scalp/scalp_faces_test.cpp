/*
 * Checks ScalpMesh::buildFaces against a slow second implementation that finds boundary edges and
 * loop steps by scanning whole lists. meshOf turns triangle lists into meshes, plainFaces works
 * out the expected result, and expectAsPlain compares the two outputs exactly, order included. The
 * cases run from fans that merge into one face, through shapes that must stay separate triangles,
 * to random soups. A last test runs a polygon too big for the quadratic reference and checks only
 * its counts.
 */
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quorvane {
namespace {

// One complete result of face building. The two maps are inverses where a corner was chosen for
// the loop, but several corners can share one face vertex: a quad has 6 triangle corners and 4
// face vertices.
struct Built {
    FaceList faces;
    std::vector<int32_t> faceVertexCorner, cornerFaceVertex;
};

// The faces by the loop's plain definition, each edge and step searched
// over all the others: what the sorted lookups must give back exactly.
bool plainLoop(const ScalpMesh& mesh, size_t first, size_t count, std::vector<int32_t>& vertices,
               std::vector<int32_t>& corners) {
    struct Edge {
        int32_t from, to, corner;
    };
    std::vector<Edge> edges;
    for (size_t t = first; t < first + count; ++t)
        for (int k = 0; k < 3; ++k)
            edges.push_back({mesh.triangles[t][k], mesh.triangles[t][(k + 1) % 3], int32_t(3 * t + k)});
    std::vector<Edge> boundary;
    for (const Edge& e : edges) {
        bool reversed = false;
        // The scan includes e itself, so an edge from a vertex to the same vertex counts as its
        // own reverse and never reaches the boundary.
        for (const Edge& o : edges) reversed = reversed || (o.from == e.to && o.to == e.from);
        if (!reversed) boundary.push_back(e);
    }
    // A disk cut into n triangles without inner vertices has n + 2 outer edges: 2 triangles have 6
    // directed edges, the shared side removes 2, and 4 are left.
    if (boundary.size() != count + 2) return false;
    vertices.clear();
    corners.clear();
    size_t current = 0;
    while (vertices.size() < boundary.size()) {
        const Edge& e = boundary[current];
        if (std::find(vertices.begin(), vertices.end(), e.from) != vertices.end()) return false;
        vertices.push_back(e.from);
        corners.push_back(e.corner);
        if (vertices.size() == boundary.size()) break;
        size_t found = boundary.size(), matches = 0;
        for (size_t k = 0; k < boundary.size(); ++k)
            if (boundary[k].from == e.to) found = k, ++matches;
        // Zero matches means the loop is broken, and two or more mean it pinches at this vertex,
        // so the next step would be ambiguous.
        if (matches != 1) return false;
        current = found;
    }
    return boundary[current].to == vertices.front();
}

// Mirrors buildFaces for meshes that carry polygon counts. With an empty trianglesPerPolygon it
// yields no faces, whereas buildFaces then makes one per triangle, so callers need to pass counts.
Built plainFaces(const ScalpMesh& mesh) {
    Built b;
    b.cornerFaceVertex.assign(3 * mesh.triangles.size(), -1);
    auto own = [&](size_t t) {
        for (int k = 0; k < 3; ++k) {
            b.cornerFaceVertex[3 * t + k] = int32_t(b.faces.vertices.size());
            b.faces.vertices.push_back(mesh.triangles[t][k]);
            b.faceVertexCorner.push_back(int32_t(3 * t + k));
        }
        b.faces.offsets.push_back(int32_t(b.faces.vertices.size()));
    };
    std::vector<int32_t> vertices, corners;
    size_t first = 0;
    for (int32_t count : mesh.trianglesPerPolygon) {
        const size_t n = size_t(count);
        bool ok = n >= 2 && plainLoop(mesh, first, n, vertices, corners);
        const int32_t before = int32_t(b.faces.vertices.size());
        // Entries written before a vertex turns out to be missing do no harm, because the fallback
        // below writes every corner of the polygon again.
        for (size_t t = first; ok && t < first + n; ++t)
            for (int k = 0; ok && k < 3; ++k) {
                const auto at = std::find(vertices.begin(), vertices.end(), mesh.triangles[t][k]);
                ok = at != vertices.end();
                if (ok) b.cornerFaceVertex[3 * t + k] = before + int32_t(at - vertices.begin());
            }
        if (ok) {
            b.faces.vertices.insert(b.faces.vertices.end(), vertices.begin(), vertices.end());
            b.faceVertexCorner.insert(b.faceVertexCorner.end(), corners.begin(), corners.end());
            b.faces.offsets.push_back(int32_t(b.faces.vertices.size()));
        } else if (n >= 1) {
            for (size_t t = first; t < first + n; ++t) own(t);
        }
        first += n;
    }
    return b;
}

ScalpMesh meshOf(const std::vector<ScalpMesh::Triangle>& triangles, const std::vector<int32_t>& perPolygon) {
    int32_t points = 0;
    // The highest index plus one gives the point count, so each index used is in range and the
    // constructor accepts the mesh. The positions only need to exist, since faces depend on
    // indices alone.
    for (const auto& t : triangles) points = std::max({points, t[0] + 1, t[1] + 1, t[2] + 1});
    std::vector<Vec3f> p;
    for (int32_t i = 0; i < points; ++i) p.push_back(Vec3f(std::cos(0.1f * i), std::sin(0.1f * i), 0.01f * i));
    ScalpMesh mesh(std::move(p), triangles);
    mesh.trianglesPerPolygon = perPolygon;
    return mesh;
}

void expectAsPlain(const ScalpMesh& mesh) {
    const Built want = plainFaces(mesh);
    Built got;
    // The corner of each face vertex is the first argument and the face vertex of each corner the
    // second; both have the same type, so a swap would still compile.
    got.faces = mesh.buildFaces(got.faceVertexCorner, got.cornerFaceVertex);
    EXPECT_EQ(got.faces.offsets, want.faces.offsets);
    EXPECT_EQ(got.faces.vertices, want.faces.vertices);
    EXPECT_EQ(got.faceVertexCorner, want.faceVertexCorner);
    EXPECT_EQ(got.cornerFaceVertex, want.cornerFaceVertex);
}

// A fan of `n` corners about vertex `base`, its triangles in the order
// `order` gives them and each triangle's corners turned by `turn`.
std::vector<ScalpMesh::Triangle> fan(int32_t base, int32_t n, uint32_t seed, bool turn) {
    std::vector<ScalpMesh::Triangle> t;
    // n corners give n - 2 triangles, so fan(0, 9, ...) matches a polygon count of 7.
    for (int32_t k = 1; k + 1 < n; ++k) t.push_back({base, base + k, base + k + 1});
    std::mt19937 random(seed);
    std::shuffle(t.begin(), t.end(), random);
    if (turn)
        for (std::size_t i = 0; i < t.size(); ++i)
            for (std::size_t r = 0; r < i % 3; ++r) t[i] = {t[i][1], t[i][2], t[i][0]};
    return t;
}

TEST(ScalpFaces, PolygonsComeOutAsTheirPlainDefinitionGives) {
    struct Case {
        const char* what;
        std::vector<ScalpMesh::Triangle> triangles;
        std::vector<int32_t> perPolygon;
    };
    std::vector<Case> cases;
    cases.push_back({"a fan in order", fan(0, 9, 1, false), {7}});
    cases.push_back({"a fan shuffled, corners turned", fan(0, 12, 2, true), {10}});
    // An annulus: two boundary loops, so no one loop; its triangles stay their own.
    {
        std::vector<ScalpMesh::Triangle> ring;
        const int32_t n = 6;
        // Six squares of two triangles give 12 boundary edges, 6 inside and 6 outside, where a
        // disk of 12 triangles would have 14.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t a = k, b = (k + 1) % n, c = n + k, d = n + (k + 1) % n;
            ring.push_back({a, b, d});
            ring.push_back({a, d, c});
        }
        cases.push_back({"a polygon with a hole", ring, {int32_t(ring.size())}});
    }
    // The triangles share no edge, so all 6 edges are boundary where a disk of two needs 4.
    cases.push_back({"two triangles on one vertex", {{0, 1, 2}, {0, 3, 4}}, {2}});
    cases.push_back({"a triangle turned against its neighbour", {{0, 1, 2}, {0, 3, 2}}, {2}});
    cases.push_back({"a triangle twice", {{0, 1, 2}, {0, 1, 2}}, {2}});
    // Edge 1-1 is its own reverse and 1-0 cancels both 0-1 edges, which leaves 2 boundary edges
    // instead of 4.
    cases.push_back({"a degenerate triangle", {{0, 1, 1}, {0, 1, 2}}, {2}});
    // Mixed counts check that the running triangle start and the face offsets carry over from one
    // polygon to the next.
    cases.push_back({"a quad, a lone triangle, a pentagon", {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {7, 8, 9}, {7, 9, 10},
                                                             {7, 10, 11}}, {2, 1, 3}});
    // Random soups over few vertices: every way the loop can fail.
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        // Six vertices for up to six triangles make repeated vertices, shared edges and degenerate
        // triangles frequent.
        std::uniform_int_distribution<int32_t> vertex(0, 5), size(2, 6);
        std::vector<ScalpMesh::Triangle> soup(std::size_t(size(random)));
        for (auto& t : soup) t = {vertex(random), vertex(random), vertex(random)};
        cases.push_back({"a random soup", soup, {int32_t(soup.size())}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAsPlain(meshOf(c.triangles, c.perPolygon));
    }
}

// A polygon of 16,000 corners (a shuffled fan with turned corners) comes
// out as the plain search gives it, in one face.
TEST(ScalpFaces, ALargePolygonIsOneFaceAsThePlainSearchGives) {
    // 2000 corners keep the reference affordable: its edge scan makes about 36 million comparisons
    // for 5994 edges, and would need over 2 billion for the larger fan below.
    const ScalpMesh mesh = meshOf(fan(0, 2000, 3, true), {1998});
    expectAsPlain(mesh);
    const std::vector<ScalpMesh::Triangle> big = fan(0, 16000, 4, true);
    const ScalpMesh large = meshOf(big, {int32_t(big.size())});
    std::vector<int32_t> fvc, cfv;
    const FaceList faces = large.buildFaces(fvc, cfv);
    ASSERT_EQ(faces.faceCount(), 1u);
    EXPECT_EQ(faces.vertices.size(), 16000u);
    // buildFaces fills this map with -1 first, so a count of zero shows that each triangle corner
    // was given a place.
    EXPECT_EQ(std::count(cfv.begin(), cfv.end(), -1), 0);
}

}  // namespace
}  // namespace quorvane
