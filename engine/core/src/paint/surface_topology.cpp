/*
 * Works out which triangles touch along an edge and which of them also join up in the texture map.
 * buildSurfaceTopology welds the points, sorts all triangle edges by their welded ends so that
 * equal edges lie side by side, and links the pairs it finds. Linked triangles whose UVs agree
 * along the edge are merged into one chart by union-find. surfaceTopologyFor shares the finished
 * result through a cache keyed by the mesh's shape hash.
 */
#include <quorvane/foundation/built_once.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/paint/texel_table.h>

#include "paint/shared_cache.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

// Counts the elements' bytes alone: points, triangles and edge neighbours hold three 4-byte values
// each, welded points and charts one.
uint64_t SurfaceTopology::byteSize() const {
    return 4 * (3 * (points.size() + triangles.size() + edgeNeighbours.size()) + weldedPoint.size() + charts.size());
}

namespace {

// Follows parents to the root, which is its own parent. Path halving writes to the array even
// during a plain lookup, so calls on one array must not run at once.
int32_t findRoot(std::vector<int32_t>& parent, int32_t t) {
    while (parent[t] != t) {
        parent[t] = parent[parent[t]];  // path halving
        t = parent[t];
    }
    return t;
}

bool uvsAgree(const Vec2f& a, const Vec2f& b) { return std::fabs(a.x - b.x) <= 1e-6f && std::fabs(a.y - b.y) <= 1e-6f; }

}  // namespace

std::shared_ptr<const SurfaceTopology> buildSurfaceTopology(const ScalpMesh& scalp) {
    auto topology = std::make_shared<SurfaceTopology>();
    SurfaceTopology& t = *topology;
    t.points = scalp.points;
    t.triangles.assign(scalp.triangles.begin(), scalp.triangles.end());
    t.weldedPoint = weldScalpPoints(scalp);
    const std::size_t count = t.triangles.size();
    t.edgeNeighbours.assign(count, {-1, -1, -1});

    struct Edge {
        uint64_t key;
        uint64_t corner;
    };
    std::vector<Edge> edges;
    edges.reserve(count * 3);
    for (std::size_t tri = 0; tri < count; ++tri) {
        for (int j = 0; j < 3; ++j) {
            const uint32_t a = t.weldedPoint[t.triangles[tri][j]], b = t.weldedPoint[t.triangles[tri][(j + 1) % 3]];
            if (a == b) continue;
            // The smaller end goes in the high half, so the edges 7 to 3 and 3 to 7 get one key.
            const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            // Corner 17 stands for triangle 5, edge 2: dividing by 3 gives both back.
            edges.push_back({key, tri * 3 + j});
        }
    }
    // Ordering equal keys by corner makes the pairing below the same on every run.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& x, const Edge& y) { return x.key != y.key ? x.key < y.key : x.corner < y.corner; });

    const bool hasUvs = scalp.hasUvs();
    std::vector<int32_t> parent(count);
    for (std::size_t i = 0; i < count; ++i) parent[i] = static_cast<int32_t>(i);
    for (std::size_t run = 0; run < edges.size();) {
        std::size_t end = run + 1;
        while (end < edges.size() && edges[end].key == edges[run].key) ++end;
        // An edge used once is a border and keeps -1. Of three or more triangles on one edge, the
        // first two by corner are linked.
        if (end - run >= 2) {
            const uint64_t c1 = edges[run].corner, c2 = edges[run + 1].corner;
            const int32_t t1 = static_cast<int32_t>(c1 / 3), t2 = static_cast<int32_t>(c2 / 3);
            const int j1 = static_cast<int>(c1 % 3), j2 = static_cast<int>(c2 % 3);
            if (t1 != t2) {
                t.edgeNeighbours[t1][j1] = t2;
                t.edgeNeighbours[t2][j2] = t1;
                if (hasUvs) {
                    // k1 is the corner of t2 at the same welded point as corner j1 of t1, and k2
                    // the other end. Neighbours wound alike run along the edge in opposite
                    // directions, so UVs must be compared by point and not by position in the
                    // edge.
                    const int k1 =
                        t.weldedPoint[t.triangles[t1][j1]] == t.weldedPoint[t.triangles[t2][j2]] ? j2 : (j2 + 1) % 3;
                    const int k2 = k1 == j2 ? (j2 + 1) % 3 : j2;
                    const std::vector<Vec2f>& uv = scalp.cornerUvs;
                    if (uvsAgree(uv[t1 * 3 + j1], uv[t2 * 3 + k1]) &&
                        uvsAgree(uv[t1 * 3 + (j1 + 1) % 3], uv[t2 * 3 + k2]))
                        parent[findRoot(parent, t1)] = findRoot(parent, t2);
                }
            }
        }
        run = end;
    }
    // A chart's number is the index of its root triangle, so numbers have gaps and serve only for
    // comparison. Without UVs every triangle gets chart 0.
    t.charts.assign(count, 0);
    if (hasUvs)
        for (std::size_t i = 0; i < count; ++i) t.charts[i] = findRoot(parent, static_cast<int32_t>(i));
    return topology;
}

std::shared_ptr<const SurfaceTopology> surfaceTopologyFor(const ScalpMesh& scalp) {
    // Its making keeps its lock across fork: a cache another thread published
    // first is the one used, the other kept unused.
    static BuiltOnce<detail::SharedCache<uint64_t, SurfaceTopology>> cache;
    return cache.getAllocated([] { return new detail::SharedCache<uint64_t, SurfaceTopology>("surface topologies"); }).get(scalp.shapeHash, [&] { return buildSurfaceTopology(scalp); });
}

}  // namespace quorvane
