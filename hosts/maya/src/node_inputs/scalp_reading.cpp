/*
 * Converts Maya meshes to ScalpMesh objects and measures a scalp's points and scale at a given
 * time. readScalp is the centre: it pulls inMesh and restMesh, hashes them against the node's
 * cache, and then returns the stored scalp, swaps in new points, or converts afresh through
 * readScalpMesh. Subdivision and the rest scale are applied after that choice, and the finished
 * scalp goes back into the cache. Callers can compare scalps by pointer, because unchanged input
 * gives the same object. The functions that take a time evaluate the graph under a context guard
 * and use no cache.
 */
#include "scalp_reading.h"

#include "extra_meshes.h"
#include "input_loops.h"
#include "mesh_hashes.h"
#include "mesh_subdivision.h"
#include "node_plugs.h"
#include "node_settings.h"

#include <maya/MColorArray.h>
#include <maya/MDGContextGuard.h>
#include <maya/MDagPath.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFn.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MItDependencyGraph.h>
#include <maya/MPlugArray.h>
#include <maya/MStringArray.h>

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>

#include <cmath>

namespace quorvane::maya {

namespace {

// The seeds of readScalp's change tests.
constexpr uint64_t kRestShapeSeed = 0x29d8d899d59908f9ull;
constexpr uint64_t kInShapeSeed = 0xcec3df52813bbd0ull;
// Used for both inMesh and restMesh; the two hashes are kept in separate cache fields and not
// compared with each other.
constexpr uint64_t kTopologySeed = 0x3138e27cddfe4978ull;
constexpr uint64_t kSurfaceSeed = 0x408cd367b1168421ull;

// Compares the counts first, which is cheap, and fetches the connectivity only when they agree.
// Equal arrays mean that a face-vertex index names the same polygon corner in both meshes.
bool sameLayout(const MFnMesh& a, const MFnMesh& b) {
    if (a.numVertices() != b.numVertices() || a.numPolygons() != b.numPolygons() ||
        a.numFaceVertices() != b.numFaceVertices())
        return false;
    MIntArray countsA, connectsA, countsB, connectsB;
    a.getVertices(countsA, connectsA);
    b.getVertices(countsB, connectsB);
    return countsA == countsB && connectsA == connectsB;
}

// Each entry of corners is an index into the mesh's face-vertex list, which leads through the
// assigned UV ids to a UV. It is all or nothing: a mesh with unmapped faces has fewer ids than
// face vertices and gives no UVs, and so does a single id out of range.
std::vector<ScalpMesh::Uv> cornerUvsOf(const MFnMesh& mesh, const MIntArray& corners) {
    if (mesh.numUVs() <= 0) return {};
    MFloatArray u, v;
    MIntArray uvCounts, uvIds;
    if (!mesh.getUVs(u, v) || !mesh.getAssignedUVs(uvCounts, uvIds)) return {};
    if (static_cast<int>(uvIds.length()) != mesh.numFaceVertices()) return {};
    std::vector<ScalpMesh::Uv> uvs(corners.length());
    for (unsigned int i = 0; i < corners.length(); ++i) {
        const int faceVertex = corners[i];
        if (faceVertex < 0 || faceVertex >= static_cast<int>(uvIds.length())) return {};
        const int id = uvIds[static_cast<unsigned int>(faceVertex)];
        if (id < 0 || id >= static_cast<int>(u.length()) || id >= static_cast<int>(v.length())) return {};
        uvs[i] = ScalpMesh::Uv(u[static_cast<unsigned int>(id)], v[static_cast<unsigned int>(id)]);
    }
    return uvs;
}

void readColorSets(const MFnMesh& mesh, const MIntArray& corners, ScalpMesh& scalp) {
    MStringArray names;
    mesh.getColorSetNames(names);
    for (unsigned int s = 0; s < names.length(); ++s) {
        MColorArray colors;
        if (!mesh.getFaceVertexColors(colors, &names[s])) continue;
        // A set that does not cover the face vertices is skipped by itself; the other sets are
        // still read.
        if (static_cast<int>(colors.length()) != mesh.numFaceVertices()) continue;
        std::vector<Rgba> cornerColors(corners.length());
        bool fits = true;
        for (unsigned int i = 0; i < corners.length() && fits; ++i) {
            const int faceVertex = corners[i];
            fits = faceVertex >= 0 && faceVertex < static_cast<int>(colors.length());
            if (!fits) break;
            const MColor& c = colors[static_cast<unsigned int>(faceVertex)];
            // Maya marks an unpainted corner with -1 in its channels. Such a corner keeps the
            // default Rgba, so no negative colour reaches the scalp.
            if (c.r >= 0.0f) cornerColors[i] = Rgba{c.r, c.g, c.b, c.a};
        }
        if (fits) scalp.setColorSet(names[s].asChar(), std::move(cornerColors));
    }
}

}  // namespace

std::vector<Vec3f> meshPoints(const MObject& meshData) {
    if (meshData.isNull()) return {};
    MStatus status;
    MFnMesh mesh(meshData, &status);
    if (!status) return {};
    MFloatPointArray points;
    mesh.getPoints(points, MSpace::kObject);
    const MMatrix m = geometryMatrix(meshData);
    // Without a transform the floats are copied as they are, with no trip through double
    // arithmetic.
    const bool identity = m == MMatrix::identity;
    std::vector<Vec3f> out(points.length());
    for (unsigned int i = 0; i < points.length(); ++i) {
        const double x = points[i].x, y = points[i].y, z = points[i].z;
        if (identity) {
            out[i] = Vec3f(points[i].x, points[i].y, points[i].z);
            continue;
        }
        // Maya multiplies row vectors, so the translation sits in row 3. With an identity 3x3 part
        // and row 3 at (5, 0, 0), the point (1, 2, 3) becomes (6, 2, 3).
        out[i] = Vec3f(static_cast<float>(x * m(0, 0) + y * m(1, 0) + z * m(2, 0) + m(3, 0)),
                       static_cast<float>(x * m(0, 1) + y * m(1, 1) + z * m(2, 1) + m(3, 1)),
                       static_cast<float>(x * m(0, 2) + y * m(1, 2) + z * m(2, 2) + m(3, 2)));
    }
    return out;
}

std::shared_ptr<ScalpMesh> readScalpMesh(const MObject& meshData, const MObject& restData, std::string* note) {
    if (note) note->clear();
    if (meshData.isNull()) return nullptr;
    MStatus status;
    MFnMesh mesh(meshData, &status);
    if (!status) return nullptr;
    std::vector<Vec3f> points = meshPoints(meshData);

    MFnMesh rest;
    const bool hasRest = !restData.isNull() && rest.setObject(restData);
    // Triangles come from the rest mesh when the layouts match, so the diagonal that splits a quad
    // does not depend on the current deformed pose. With another layout the rest mesh's vertex
    // indices would not fit, and the mesh itself is used.
    const MFnMesh& source = hasRest && sameLayout(mesh, rest) ? rest : mesh;

    MIntArray triangleCounts, triangleVertices;
    source.getTriangles(triangleCounts, triangleVertices);
    std::vector<ScalpMesh::Triangle> triangles(triangleVertices.length() / 3);
    for (unsigned int t = 0; t < triangles.size(); ++t)
        triangles[t] = {triangleVertices[3 * t], triangleVertices[3 * t + 1], triangleVertices[3 * t + 2]};
    // Taken now because points is moved into the scalp on the next line and the rest check still
    // needs the count.
    const std::size_t pointCount = points.size();
    auto scalp = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    std::vector<int32_t> perPolygon(triangleCounts.length());
    for (unsigned int p = 0; p < triangleCounts.length(); ++p) perPolygon[p] = triangleCounts[p];
    scalp->setPolygons(std::move(perPolygon));

    std::vector<Vec3f> restPoints = meshPoints(hasRest ? restData : MObject::kNullObj);
    if (!restPoints.empty()) {
        // Rest points need only an equal vertex count, whereas the triangles above need the whole
        // layout to match.
        if (restPoints.size() == pointCount) {
            scalp->setRestPoints(std::move(restPoints));
        } else if (note) {
            *note = "restMesh: ignored, it has " + std::to_string(restPoints.size()) + " vertices and the scalp " +
                    std::to_string(pointCount) + " (the rest mesh must be the same mesh, undeformed)";
        }
    }

    MIntArray offsetCounts, corners;
    source.getTriangleOffsets(offsetCounts, corners);
    // UVs and colours are stored per triangle corner, three to a triangle. If the offsets do not
    // match the triangles, the scalp is returned without either.
    if (corners.length() != 3 * scalp->triangles.size()) return scalp;
    // The corners may stem from the rest mesh, but UVs and colours are read from the deformed one.
    // This works because sameLayout held, so the face-vertex indices agree.
    std::vector<ScalpMesh::Uv> uvs = cornerUvsOf(mesh, corners);
    if (!uvs.empty()) scalp->setCornerUvs(std::move(uvs));
    readColorSets(mesh, corners, *scalp);
    return scalp;
}

std::string scalpSourceOf(const MObject& node) {
    MStatus status;
    const MFnDependencyNode fn(node, &status);
    if (!status) return {};
    const MPlug source = nodePlug(fn, "inMesh").source();
    return source.isNull() ? std::string() : std::string(source.partialName(true, false, false, false, true, true).asChar());
}

std::string scalpAbsence(const std::string& source, const ScalpMesh* scalp) {
    if (scalp && !scalp->triangles.empty()) return {};
    if (source.empty()) return "inMesh: no scalp mesh is connected";
    if (!scalp) return "inMesh: " + source + " gives no mesh";
    // Keeps only the node name: "headShape.worldMesh[0]" becomes "headShape".
    return "inMesh: the scalp mesh " + source.substr(0, source.find('.')) + " has no faces";
}

// With a cache there are three outcomes: the stored scalp as it is, the stored scalp with new
// points, or a full conversion. Both topology hashes must match for the first two, since
// triangles, UVs and colour sets are then carried over. Without a cache it converts on each call.
std::shared_ptr<const ScalpMesh> readScalp(const MObject& node, NodeInputCache* cache) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return nullptr;
    // Pulling a scalp that comes from this groom's output would compute the
    // groom inside its own read.
    if (!scalpLoopOf(node).empty()) return nullptr;
    const MPlug inPlug = nodePlug(fn, "inMesh");
    const MPlug restPlug = nodePlug(fn, "restMesh");
    const MObject input = inPlug.isNull() ? MObject() : inPlug.asMObject();
    // An unconnected restMesh counts as no rest mesh; a null object is hashed and converted in its
    // place.
    const MObject rest = isConnectedInput(restPlug) ? restPlug.asMObject() : MObject();

    std::shared_ptr<const ScalpMesh> result;
    if (!cache) {
        result = readScalpMesh(input, rest, nullptr);
    } else {
        const uint64_t restShape = meshShapeHash(kRestShapeSeed, rest);
        const uint64_t restTopology = meshTopologyHash(kTopologySeed, rest);
        const uint64_t inShape = meshShapeHash(kInShapeSeed, input);
        const uint64_t inTopology = meshTopologyHash(kTopologySeed, input);
        bool convert = true;
        bool pointsPath = false;
        if (cache->scalpKnown && cache->scalp && inTopology == cache->inTopologyHash &&
            restTopology == cache->restTopologyHash) {
            const bool moved = inShape != cache->inShapeHash || restShape != cache->restShapeHash;
            // Moved points skip the surface hash unless checkSurface is set, so a colour or UV
            // edit arriving with a move goes unseen. inSurfaceHash then still describes the last
            // conversion, so the next read in which nothing moves finds the difference and
            // converts.
            if (moved && !cache->checkSurface) {
                pointsPath = true;
            } else if (meshSurfaceHash(kSurfaceSeed, input) == cache->inSurfaceHash) {
                if (moved)
                    pointsPath = true;
                else
                    result = cache->scalp;
                convert = false;
            }
            if (pointsPath) convert = false;
        }
        if (pointsPath) {
            std::vector<Vec3f> points = meshPoints(input);
            const bool restMoved = restShape != cache->restShapeHash;
            std::vector<Vec3f> restPoints = restMoved ? meshPoints(rest) : std::vector<Vec3f>();
            const ScalpMesh& stored = *cache->scalp;
            // New rest points are accepted only if the stored scalp already has some and the
            // counts agree. Otherwise the points path is abandoned for a full conversion.
            const bool fits = points.size() == stored.points.size() &&
                              (!restMoved || (stored.hasRest() && restPoints.size() == stored.points.size()));
            if (fits) {
                auto moved = std::make_shared<ScalpMesh>(stored.withPoints(std::move(points)));
                if (restMoved) moved->setRestPoints(std::move(restPoints));
                result = std::move(moved);
            } else {
                convert = true;
            }
        }
        if (convert) {
            std::shared_ptr<const ScalpMesh> fresh = readScalpMesh(input, rest, nullptr);
            // Equal content keeps the old object, so callers that compare pointers, such as
            // readScalpWithMaps with mapsBase, see no change.
            result = cache->scalp && fresh && cache->scalp->contentHash == fresh->contentHash ? cache->scalp : fresh;
            cache->inTopologyHash = inTopology;
            cache->restTopologyHash = restTopology;
            cache->inSurfaceHash = meshSurfaceHash(kSurfaceSeed, input);
            cache->scalpKnown = true;
        }
        // Stored on each cached path, so the next read measures movement from this one. The
        // surface check holds for one read and must be set again.
        cache->inShapeHash = inShape;
        cache->restShapeHash = restShape;
        cache->checkSurface = false;
    }

    // Applied to a cached scalp as well, because the subdivision attributes can change while the
    // mesh hashes stay the same.
    result = withPlugSubdivision(std::move(result), inPlug);
    if (result && result->hasRest()) {
        const ScaleSettings scale = readScaleSettings(node, cache);
        if (scale.enabled) result = withRestScaledToArea(std::move(result), scale.scaleArea);
    }
    // The finished scalp is stored, so the next points path starts from one that already carries
    // its subdivision and rest scale.
    if (cache) cache->scalp = result;
    return result;
}

std::shared_ptr<const ScalpMesh> readCombinedScalp(const MObject& node) {
    return combineScalps(readScalp(node, nullptr), readExtraScalps(node, nullptr));
}

std::vector<Vec3f> scalpPointsAt(const MObject& node, const MTime& time) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return {};
    const MPlug plug = nodePlug(fn, "inMesh");
    if (!isConnectedInput(plug)) return {};
    // The plug is evaluated at the given time while the guard lives; the previous context returns
    // when it goes out of scope.
    MDGContextGuard at{MDGContext(time)};
    return meshPoints(plug.asMObject());
}

double matrixScale(const MPlug& matrixPlug) {
    if (matrixPlug.isNull()) return 0.0;
    const MObject data = matrixPlug.asMObject();
    if (data.isNull()) return 0.0;
    MStatus status;
    MFnMatrixData fn(data, &status);
    if (!status) return 0.0;
    const MMatrix m = fn.matrix();
    const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                       m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                       m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    // The determinant is the volume factor, so its cube root is a mean scale: scales of 1, 1 and 8
    // give 2. The absolute value makes a mirrored matrix count like an unmirrored one.
    const double scale = std::cbrt(std::fabs(det));
    return std::isfinite(scale) ? scale : 0.0;
}

double scalpTransformScale(const MObject& node, const MTime& time) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return 0.0;
    const MPlug plug = nodePlug(fn, "inMesh");
    if (!isConnectedInput(plug)) return 0.0;
    const MPlug source = plug.source();
    if (source.isNull()) return 0.0;
    MDGContextGuard at{MDGContext(time)};
    MObject shape = source.node();
    double scale = 1.0;
    MFnDependencyNode shapeFn(shape);
    if (shapeFn.hasAttribute("worldMatrix")) {
        // An instanced shape has one world matrix per instance, so the index of the connected
        // worldMesh element picks the matching one.
        const unsigned int index = source.isElement() ? source.logicalIndex() : 0;
        const double measured = matrixScale(nodePlug(shapeFn, "worldMatrix").elementByLogicalIndex(index));
        // A missing or degenerate matrix counts as scale 1, so that 0 does not wipe out the
        // product.
        scale = measured > 0.0 ? measured : 1.0;
    }
    // Only the first skin cluster found upstream of the shape is used.
    MItDependencyGraph upstream(shape, MFn::kSkinClusterFilter, MItDependencyGraph::kUpstream,
                                MItDependencyGraph::kDepthFirst, MItDependencyGraph::kNodeLevel);
    if (upstream.isDone()) return scale;
    MFnDependencyNode skin(upstream.currentItem());
    const MPlug matrices = nodePlug(skin, "matrix");
    if (matrices.isNull()) return scale;
    MPlug shallowest;
    unsigned int shallowestLength = 0;
    for (unsigned int i = 0; i < matrices.numConnectedElements(); ++i) {
        const MPlug influence = matrices.connectionByPhysicalIndex(i).source();
        if (influence.isNull()) continue;
        MDagPath path;
        // An influence without a DAG path gets the largest length, so it wins only when no other
        // has a path. On equal lengths the first one found stays.
        const unsigned int length =
            MDagPath::getAPathTo(influence.node(), path) ? path.length() : 0xFFFFFFFFu;
        if (shallowest.isNull() || length < shallowestLength) {
            shallowest = influence;
            shallowestLength = length;
        }
    }
    // With no connected influence the plug is null, matrixScale gives 0, and the shape's own scale
    // stands alone.
    const double influenceScale = matrixScale(shallowest);
    if (influenceScale > 0.0) scale *= influenceScale;
    return scale;
}

}  // namespace quorvane::maya
