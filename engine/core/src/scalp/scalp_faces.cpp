#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

struct DirectedEdge {
    int32_t from;
    int32_t to;
    int32_t corner;  // 3 × triangle + corner the edge starts at
};

void appendTriangleFace(const ScalpMesh& mesh, size_t t, FaceList& faces, std::vector<int32_t>& faceVertexCorner,
                        std::vector<int32_t>& cornerFaceVertex) {
    for (int k = 0; k < 3; ++k) {
        const int32_t corner = static_cast<int32_t>(3 * t + k);
        cornerFaceVertex[corner] = static_cast<int32_t>(faces.vertices.size());
        faces.vertices.push_back(mesh.triangles[t][k]);
        faceVertexCorner.push_back(corner);
    }
    faces.offsets.push_back(static_cast<int32_t>(faces.vertices.size()));
}

// The boundary loop of a polygon's triangles, or false when they do not
// form a disk whose loop visits every corner's vertex. In time n log n of
// the polygon's corners: its edges are looked up in sorted tables, never
// searched one by one.
bool polygonLoop(const ScalpMesh& mesh, size_t first, size_t count, std::vector<int32_t>& loopVertices,
                 std::vector<int32_t>& loopCorners) {
    std::vector<DirectedEdge> edges;
    edges.reserve(3 * count);
    for (size_t t = first; t < first + count; ++t) {
        const ScalpMesh::Triangle& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            edges.push_back(DirectedEdge{tri[k], tri[(k + 1) % 3], static_cast<int32_t>(3 * t + k)});
        }
    }
    // An edge is on the boundary when no edge (itself included) runs the
    // other way; the boundary keeps the edges' order.
    std::vector<std::pair<int32_t, int32_t>> ends;
    ends.reserve(edges.size());
    for (const DirectedEdge& e : edges) ends.emplace_back(e.from, e.to);
    std::sort(ends.begin(), ends.end());
    std::vector<DirectedEdge> boundary;
    for (const DirectedEdge& e : edges)
        if (!std::binary_search(ends.begin(), ends.end(), std::make_pair(e.to, e.from))) boundary.push_back(e);
    if (boundary.size() != count + 2) return false;

    // The boundary edges by the vertex they start at.
    std::vector<std::pair<int32_t, size_t>> starts;
    starts.reserve(boundary.size());
    for (size_t k = 0; k < boundary.size(); ++k) starts.emplace_back(boundary[k].from, k);
    std::sort(starts.begin(), starts.end());
    std::vector<char> visited(boundary.size(), 0);

    loopVertices.clear();
    loopCorners.clear();
    size_t current = 0;
    while (loopVertices.size() < boundary.size()) {
        const DirectedEdge& e = boundary[current];
        // A vertex met again: every edge but the first is reached as the one
        // edge starting at its vertex, so its vertex repeats only where the
        // edge itself does.
        if (visited[current]) return false;
        visited[current] = 1;
        loopVertices.push_back(e.from);
        loopCorners.push_back(e.corner);
        if (loopVertices.size() == boundary.size()) break;
        const auto from = std::lower_bound(starts.begin(), starts.end(), std::make_pair(e.to, size_t(0)));
        if (from == starts.end() || from->first != e.to) return false;
        if (std::next(from) != starts.end() && std::next(from)->first == e.to) return false;  // not unique
        current = from->second;
    }
    return boundary[current].to == loopVertices.front();
}

}  // namespace

FaceList ScalpMesh::buildFaces(std::vector<int32_t>& faceVertexCorner, std::vector<int32_t>& cornerFaceVertex) const {
    FaceList faces;
    faceVertexCorner.clear();
    cornerFaceVertex.assign(3 * triangles.size(), -1);
    if (trianglesPerPolygon.empty()) {
        for (size_t t = 0; t < triangles.size(); ++t)
            appendTriangleFace(*this, t, faces, faceVertexCorner, cornerFaceVertex);
        return faces;
    }
    std::vector<int32_t> loopVertices, loopCorners;
    size_t first = 0;
    for (int32_t countIn : trianglesPerPolygon) {
        const size_t count = static_cast<size_t>(countIn);
        if (count == 1) {
            appendTriangleFace(*this, first, faces, faceVertexCorner, cornerFaceVertex);
        } else if (count >= 2) {
            bool ok = polygonLoop(*this, first, count, loopVertices, loopCorners);
            const int32_t before = static_cast<int32_t>(faces.vertices.size());
            if (ok) {
                // Each corner's place in the loop, whose vertices are distinct.
                std::vector<std::pair<int32_t, int32_t>> places;
                places.reserve(loopVertices.size());
                for (size_t at = 0; at < loopVertices.size(); ++at)
                    places.emplace_back(loopVertices[at], static_cast<int32_t>(at));
                std::sort(places.begin(), places.end());
                for (size_t t = first; t < first + count && ok; ++t) {
                    for (int k = 0; k < 3; ++k) {
                        const auto place = std::lower_bound(places.begin(), places.end(),
                                                            std::make_pair(triangles[t][k], int32_t(0)));
                        if (place == places.end() || place->first != triangles[t][k]) {
                            ok = false;
                            break;
                        }
                        cornerFaceVertex[3 * t + k] = before + place->second;
                    }
                }
            }
            if (ok) {
                faces.vertices.insert(faces.vertices.end(), loopVertices.begin(), loopVertices.end());
                faceVertexCorner.insert(faceVertexCorner.end(), loopCorners.begin(), loopCorners.end());
                faces.offsets.push_back(static_cast<int32_t>(faces.vertices.size()));
            } else {
                // Not a disk: its triangles stay faces of their own.
                for (size_t t = first; t < first + count; ++t) {
                    appendTriangleFace(*this, t, faces, faceVertexCorner, cornerFaceVertex);
                }
            }
        }
        first += count;
    }
    return faces;
}

}  // namespace quorvane
