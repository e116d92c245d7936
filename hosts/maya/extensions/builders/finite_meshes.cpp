/*
 * Takes points and normals that are not finite out of scale and rachis meshes without leaving
 * partial scales or feathers. It works in two steps: finiteScales and finiteRachis decide what
 * stays and record it as a MeshSelection of old indices, and selectScales and selectRachis build a
 * compact mesh from such a selection. The selection carries the counts of the mesh it was made
 * from, so it can also be applied to another mesh of the same layout, and a mesh with other counts
 * is refused.
 */
#include "finite_meshes.h"

#include "ai_arrays.h"

#include <algorithm>
#include <limits>
#include <set>

namespace quorvane::arnold {
namespace {

// The largest uint32_t is the mark, so real places have to stay below it.
constexpr uint32_t kDropped = std::numeric_limits<uint32_t>::max();

// Reads three floats in a row starting at x, so x, y and z must lie next to each other in Vec3f.
bool finitePoint(const Vec3f& p) { return allFinite(&p.x, 3); }

// Where each vertex goes in the selection, kDropped where it does not.
std::vector<uint32_t> vertexPlaces(const MeshSelection& selection) {
    // The inverse of selection.vertices: with 5 vertices and {1, 4} selected, places is {kDropped,
    // 0, kDropped, kDropped, 1}. The selected indices must be below vertexCount, as they are not
    // checked here.
    std::vector<uint32_t> places(selection.vertexCount, kDropped);
    for (std::size_t i = 0; i < selection.vertices.size(); ++i)
        places[selection.vertices[i]] = static_cast<uint32_t>(i);
    return places;
}

// The used vertices of the kept corners, in vertex order.
std::vector<uint32_t> usedVertices(const std::vector<char>& used) {
    // Going through the flags in index order gives an ascending list without duplicates, so the
    // kept vertices keep their relative order.
    std::vector<uint32_t> vertices;
    for (std::size_t v = 0; v < used.size(); ++v)
        if (used[v]) vertices.push_back(static_cast<uint32_t>(v));
    return vertices;
}

// Compacts one array with the same vertex list as the others, which keeps points, normals and the
// rest aligned. An empty optional array stays empty.
template <typename T>
std::vector<T> perVertex(const std::vector<T>& values, const MeshSelection& selection) {
    // An array of another length is not per vertex: it stays as it is.
    if (values.size() != selection.vertexCount) return values;
    std::vector<T> out;
    out.reserve(selection.vertices.size());
    for (uint32_t v : selection.vertices) out.push_back(values[v]);
    return out;
}

}  // namespace

// Returns nullopt when there is nothing to drop, so the caller can use the mesh as it is. This
// differs from selectScales, where nullopt means that the selection does not fit.
std::optional<MeshSelection> finiteScales(const ScaleMesh& mesh) {
    const std::size_t vertices = mesh.points.size();
    const bool normals = mesh.normals.size() == vertices;
    std::vector<char> good(vertices, 1);
    bool all = true;
    for (std::size_t v = 0; v < vertices; ++v) {
        // Normals count only when there is one per point; otherwise v could not index them and
        // they are left out of the test.
        good[v] = finitePoint(mesh.points[v]) && (!normals || finitePoint(mesh.normals[v]));
        all = all && good[v];
    }
    if (all) return std::nullopt;

    const std::size_t triangles = mesh.triangles.size() / 3;
    auto goodTriangle = [&](std::size_t t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const uint32_t v = mesh.triangles[3 * t + k];
            // The range test must come first, since good has no entry for an index past the
            // points.
            if (v >= vertices || !good[v]) return false;
        }
        return true;
    };
    std::vector<char> keepTriangle(triangles, 0);
    std::vector<char> owned(triangles, 0);
    for (std::size_t t = 0; t < triangles; ++t) keepTriangle[t] = goodTriangle(t);

    MeshSelection selection;
    selection.vertexCount = vertices;
    selection.faceCount = triangles;
    selection.scaleCount = mesh.scales.size();
    // Starts at 1, so a scale with no triangles is kept.
    std::vector<char> keepScale(mesh.scales.size(), 1);
    for (std::size_t s = 0; s < mesh.scales.size(); ++s) {
        // Both ends are clamped to the triangle count: with 10 triangles, a scale starting at 8
        // with 5 triangles covers 8 and 9.
        const std::size_t first = std::min<std::size_t>(mesh.scales[s].firstTriangle, triangles);
        const std::size_t end = std::min<std::size_t>(first + mesh.scales[s].triangleCount, triangles);
        for (std::size_t t = first; t < end; ++t) {
            owned[t] = 1;
            keepScale[s] = keepScale[s] && keepTriangle[t];
        }
    }
    // A scale renders whole or not at all.
    for (std::size_t s = 0; s < mesh.scales.size(); ++s) {
        if (keepScale[s]) {
            selection.scales.push_back(static_cast<uint32_t>(s));
            continue;
        }
        // Counts scales left out, not triangles.
        ++selection.left;
        const std::size_t first = std::min<std::size_t>(mesh.scales[s].firstTriangle, triangles);
        const std::size_t end = std::min<std::size_t>(first + mesh.scales[s].triangleCount, triangles);
        // One bad triangle takes its whole scale along: if triangle 5 of a scale covering 4 to 7
        // is bad, 4, 6 and 7 are dropped too.
        for (std::size_t t = first; t < end; ++t) keepTriangle[t] = 0;
    }
    std::vector<char> used(vertices, 0);
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!keepTriangle[t]) continue;
        // Faces are added in ascending order, which the binary search in selectScales relies on. A
        // good triangle outside the scales' ranges is kept as well.
        selection.faces.push_back(static_cast<uint32_t>(t));
        for (std::size_t k = 0; k < 3; ++k) used[mesh.triangles[3 * t + k]] = 1;
    }
    selection.vertices = usedVertices(used);
    return selection;
}

std::optional<ScaleMesh> selectScales(const ScaleMesh& mesh, const MeshSelection& selection) {
    // Indices in the selection are used below without further range checks, so the counts must
    // match first.
    if (mesh.points.size() != selection.vertexCount || mesh.triangles.size() / 3 != selection.faceCount ||
        mesh.triangles.size() % 3 != 0 || mesh.scales.size() != selection.scaleCount)
        return std::nullopt;
    const std::vector<uint32_t> places = vertexPlaces(selection);
    ScaleMesh out;
    out.points = perVertex(mesh.points, selection);
    out.normals = perVertex(mesh.normals, selection);
    out.tangents = perVertex(mesh.tangents, selection);
    out.uvs = perVertex(mesh.uvs, selection);
    out.colors = perVertex(mesh.colors, selection);
    out.triangles.reserve(selection.faces.size() * 3);
    for (uint32_t t : selection.faces)
        for (std::size_t k = 0; k < 3; ++k) {
            const uint32_t v = mesh.triangles[3 * t + k];
            // A mesh with matching counts may still have other triangles. One that uses a vertex
            // the selection dropped cannot be renumbered, so the whole mesh is refused.
            if (v >= places.size() || places[v] == kDropped) return std::nullopt;
            out.triangles.push_back(places[v]);
        }
    out.scales.reserve(selection.scales.size());
    for (uint32_t s : selection.scales) {
        ScaleMesh::Scale scale = mesh.scales[s];
        const std::size_t first = std::min<std::size_t>(scale.firstTriangle, selection.faceCount);
        const std::size_t end = std::min<std::size_t>(first + scale.triangleCount, selection.faceCount);
        // Turns the old triangle range into positions within the kept faces. With faces {0, 1, 4,
        // 5}, a scale of 2 triangles from 4 finds positions 2 and 4, so it now starts at 2 and
        // still has 2.
        const auto from = std::lower_bound(selection.faces.begin(), selection.faces.end(), first);
        const auto to = std::lower_bound(from, selection.faces.end(), end);
        scale.firstTriangle = static_cast<uint32_t>(from - selection.faces.begin());
        scale.triangleCount = static_cast<uint32_t>(to - from);
        if (scale.firstVertex < places.size() && places[scale.firstVertex] != kDropped)
            scale.firstVertex = places[scale.firstVertex];
        out.scales.push_back(scale);
    }
    return out;
}

// Works by feather: one bad corner removes all faces with the same curve id. Returns nullopt when
// the positions are all finite.
std::optional<MeshSelection> finiteRachis(const LayerMesh& mesh) {
    const std::size_t vertices = mesh.positions.size();
    std::vector<char> good(vertices, 1);
    bool all = true;
    for (std::size_t v = 0; v < vertices; ++v) {
        good[v] = finitePoint(mesh.positions[v]);
        all = all && good[v];
    }
    if (all) return std::nullopt;

    const std::size_t faces = mesh.faceSizes.size();
    const bool ids = mesh.faceCurveIds.size() == faces;
    // A face without a curve id is a feather of its own.
    auto featherOf = [&](std::size_t f) { return ids ? int64_t(mesh.faceCurveIds[f]) : -1 - int64_t(f); };
    std::set<int64_t> bad;
    std::size_t corner = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        // A negative face size counts as 0 corners, here and in the loops that walk the corners
        // again, so that corner stays in step.
        const std::size_t n = static_cast<std::size_t>(std::max(mesh.faceSizes[f], 0));
        for (std::size_t k = 0; k < n; ++k, ++corner) {
            // A corner past the end of faceIndices is given the value vertices, which the next
            // test treats as bad. A negative index becomes a huge one in the cast and fails the
            // same test.
            const std::size_t v = corner < mesh.faceIndices.size() ? static_cast<std::size_t>(mesh.faceIndices[corner])
                                                                   : vertices;
            if (v >= vertices || !good[v]) bad.insert(featherOf(f));
        }
    }

    MeshSelection selection;
    selection.vertexCount = vertices;
    selection.faceCount = faces;
    selection.left = bad.size();
    std::vector<char> used(vertices, 0);
    corner = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        const std::size_t n = static_cast<std::size_t>(std::max(mesh.faceSizes[f], 0));
        // This needs a second pass, because a feather's bad face may come after its good ones.
        // With ids {4, 4, 9} and a bad corner in face 1, only face 2 stays and left is 1.
        const bool keep = bad.count(featherOf(f)) == 0;
        if (keep) selection.faces.push_back(static_cast<uint32_t>(f));
        for (std::size_t k = 0; k < n; ++k, ++corner)
            if (keep) used[static_cast<std::size_t>(mesh.faceIndices[corner])] = 1;
    }
    selection.vertices = usedVertices(used);
    return selection;
}

std::optional<LayerMesh> selectRachis(const LayerMesh& mesh, const MeshSelection& selection) {
    if (mesh.positions.size() != selection.vertexCount || mesh.faceSizes.size() != selection.faceCount)
        return std::nullopt;
    // Where each face's corners begin.
    std::vector<std::size_t> corners(mesh.faceSizes.size() + 1, 0);
    // Running sums of the sizes: {4, 3, 4} gives {0, 4, 7, 11}, so the corners of face f run from
    // corners[f] up to corners[f + 1].
    for (std::size_t f = 0; f < mesh.faceSizes.size(); ++f)
        corners[f + 1] = corners[f] + static_cast<std::size_t>(std::max(mesh.faceSizes[f], 0));
    // The sizes must account for exactly the corners present, or the reads of faceIndices below
    // could run past its end.
    if (corners.back() != mesh.faceIndices.size()) return std::nullopt;
    const bool uvCorners = mesh.uvIndices.size() == mesh.faceIndices.size();
    const bool faceIds = mesh.faceCurveIds.size() == mesh.faceSizes.size();
    const std::vector<uint32_t> places = vertexPlaces(selection);

    LayerMesh out;
    out.positions = perVertex(mesh.positions, selection);
    out.vertexCurveIds = perVertex(mesh.vertexCurveIds, selection);
    out.vertexGroupIds = perVertex(mesh.vertexGroupIds, selection);
    // The UV values are copied whole because the kept corners' uvIndices are not renumbered and
    // still point into them.
    out.us = mesh.us;
    out.vs = mesh.vs;
    for (uint32_t f : selection.faces) {
        out.faceSizes.push_back(mesh.faceSizes[f]);
        if (faceIds) out.faceCurveIds.push_back(mesh.faceCurveIds[f]);
        for (std::size_t c = corners[f]; c < corners[f + 1]; ++c) {
            const std::size_t v = static_cast<std::size_t>(mesh.faceIndices[c]);
            if (v >= places.size() || places[v] == kDropped) return std::nullopt;
            out.faceIndices.push_back(static_cast<int32_t>(places[v]));
            if (uvCorners) out.uvIndices.push_back(mesh.uvIndices[c]);
        }
    }
    // Stops at 0 when more feathers were left out than the mesh counts as curves, as can happen
    // when each face without an id counts as one.
    out.curveCount = mesh.curveCount > selection.left ? mesh.curveCount - selection.left : 0;
    return out;
}

}  // namespace quorvane::arnold
