#pragma once

// A scalp's surface as a graph for measuring distances along the skin: the
// mesh's points welded where they coincide, the triangle edges between welded
// vertices with their lengths, vertex normals, the triangles around each
// vertex and a uniform grid of the vertices. Built once per mesh shape (on the
// rest pose when there is one) and immutable, but for its cache of fronts.

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace quorvane {

struct SurfaceFront;

class SurfaceGraph {
public:
    explicit SurfaceGraph(const ScalpMesh& mesh);
    SurfaceGraph(const SurfaceGraph&) = delete;
    SurfaceGraph& operator=(const SurfaceGraph&) = delete;

    size_t vertexCount() const { return vertices.size(); }
    size_t triangleCount() const { return corners.size() / 3; }
    const Vec3f& vertexPosition(uint32_t v) const { return vertices[v]; }
    const Vec3f& vertexNormal(uint32_t v) const { return vertexNormals[v]; }
    const uint32_t* neighboursOf(uint32_t v, uint32_t& count) const {
        count = neighbourStart[v + 1] - neighbourStart[v];
        return neighbours.data() + neighbourStart[v];
    }
    const float* edgeLengthsOf(uint32_t v) const { return edgeLengths.data() + neighbourStart[v]; }
    const uint32_t* trianglesOf(uint32_t v, uint32_t& count) const {
        count = triangleStart[v + 1] - triangleStart[v];
        return vertexTriangles.data() + triangleStart[v];
    }
    float maxIncidentEdge(uint32_t v) const { return maxEdgeAt[v]; }
    float longestEdge() const { return longestEdgeLength; }
    float typicalEdge() const { return typicalEdgeLength; }
    // Both need a root on one of the graph's triangles.
    Vec3f positionAt(const StrandRoot& root) const;
    Vec3f normalAt(const StrandRoot& root) const;
    // -1 when a coordinate is not finite or there is no grid; the point must
    // lie in the grid's box.
    int64_t cellOf(const Vec3f& p) const;

    // Calls visit(vertex) for every welded vertex listed in the grid cells
    // that meet the cube centre +- halfSize: z outermost, x innermost.
    template <typename Visit>
    void forEachVertexNear(const Vec3f& centre, float halfSize, Visit&& visit) const;

    // The front stored for exactly this root and radius (bit for bit), or null.
    std::shared_ptr<const SurfaceFront> cachedFront(const StrandRoot& root, float radius) const;
    // cachedFront for each of count asks under one shared lock: out[i] for
    // (roots[i], radii[i]). Threads asking one by one pass the lock's cache
    // line to and fro.
    void cachedFronts(const StrandRoot* roots, const float* radii, std::size_t count,
                      std::shared_ptr<const SurfaceFront>* out) const;
    void rememberFront(std::shared_ptr<const SurfaceFront> front) const;

    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec3f> points;
    std::vector<Vec3f> pointNormals;
    std::vector<Vec3f> vertices;
    std::vector<Vec3f> vertexNormals;
    std::vector<uint32_t> corners;
    std::vector<uint32_t> neighbourStart;
    std::vector<uint32_t> neighbours;
    std::vector<float> edgeLengths;
    std::vector<float> maxEdgeAt;
    float typicalEdgeLength = 0.0f;
    float longestEdgeLength = 0.0f;
    std::vector<uint32_t> triangleStart;
    std::vector<uint32_t> vertexTriangles;
    Vec3f gridOrigin;
    float gridCell = 1.0f;
    std::array<int64_t, 3> gridSize{{0, 0, 0}};
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellVertices;

private:
    struct FrontKey {
        int32_t face;
        uint32_t u, v, radius;  // bit patterns
        bool operator==(const FrontKey& o) const {
            return face == o.face && u == o.u && v == o.v && radius == o.radius;
        }
    };
    // Roots come from files: the fixed mix is placed under the process's key.
    struct FrontKeyHash {
        IdHash keyed;
        size_t operator()(const FrontKey& k) const;
    };
    static FrontKey keyOf(const StrandRoot& root, float radius);

    mutable std::shared_mutex frontCacheMutex;  // lookups share it; a new front takes it alone
    mutable std::unordered_map<FrontKey, std::shared_ptr<const SurfaceFront>, FrontKeyHash> frontCache;
};

// The graph of the mesh's shape from the "surface graphs" cache (the four
// most recently used), or newly built; never null.
std::shared_ptr<const SurfaceGraph> sharedSurfaceGraph(const ScalpMesh& mesh);

template <typename Visit>
void SurfaceGraph::forEachVertexNear(const Vec3f& centre, float halfSize, Visit&& visit) const {
    if (cellStart.empty()) return;
    const float c[3] = {centre.x - gridOrigin.x, centre.y - gridOrigin.y, centre.z - gridOrigin.z};
    int64_t first[3], last[3];
    for (int a = 0; a < 3; ++a) {
        const float hi = (c[a] + halfSize) / gridCell;
        if (!(hi >= 0.0f)) return;
        const float lo = (c[a] - halfSize) / gridCell;
        if (!(static_cast<float>(gridSize[a]) > lo)) return;
        first[a] = lo > 0.0f ? static_cast<int64_t>(lo) : 0;
        last[a] = hi >= 9e18f ? gridSize[a] - 1 : std::min<int64_t>(static_cast<int64_t>(hi), gridSize[a] - 1);
    }
    for (int64_t z = first[2]; z <= last[2]; ++z)
        for (int64_t y = first[1]; y <= last[1]; ++y)
            for (int64_t x = first[0]; x <= last[0]; ++x) {
                const size_t cell = static_cast<size_t>(x + gridSize[0] * (y + gridSize[1] * z));
                for (uint32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k) visit(cellVertices[k]);
            }
}

}  // namespace quorvane
