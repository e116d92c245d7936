#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <array>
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
// form a disk whose loop visits every corner's vertex.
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
    std::vector<DirectedEdge> boundary;
    for (const DirectedEdge& e : edges) {
        bool reversed = false;
        for (const DirectedEdge& o : edges) {
            if (o.from == e.to && o.to == e.from) {
                reversed = true;
                break;
            }
        }
        if (!reversed) boundary.push_back(e);
    }
    if (boundary.size() != count + 2) return false;

    loopVertices.clear();
    loopCorners.clear();
    size_t current = 0;
    while (loopVertices.size() < boundary.size()) {
        const DirectedEdge& e = boundary[current];
        for (int32_t seen : loopVertices) {
            if (seen == e.from) return false;
        }
        loopVertices.push_back(e.from);
        loopCorners.push_back(e.corner);
        if (loopVertices.size() == boundary.size()) break;
        size_t found = boundary.size();
        for (size_t k = 0; k < boundary.size(); ++k) {
            if (boundary[k].from != e.to) continue;
            if (found != boundary.size()) return false;  // not unique
            found = k;
        }
        if (found == boundary.size()) return false;
        current = found;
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
                for (size_t t = first; t < first + count && ok; ++t) {
                    for (int k = 0; k < 3; ++k) {
                        size_t at = 0;
                        while (at < loopVertices.size() && loopVertices[at] != triangles[t][k]) ++at;
                        if (at == loopVertices.size()) {
                            ok = false;
                            break;
                        }
                        cornerFaceVertex[3 * t + k] = before + static_cast<int32_t>(at);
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
