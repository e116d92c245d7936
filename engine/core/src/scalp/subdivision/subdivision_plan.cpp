/*
 * Builds a reusable subdivision plan from a cage and applies it to points, per-vertex values,
 * corner colours or a whole mesh. A uniform plan chains levels, each built on the child faces of
 * the one before, and fixes the refined triangles and UVs up front. When pieces ask for different
 * level counts the plan is composite: it holds a sub-plan for each refined piece and joins their
 * results in piece order. The refine methods repeat that same order, so their output lines up with
 * the stored triangles.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

namespace quorvane {

namespace {

// Bodies may run in parallel above 4096 quads, so each must write only its own quad's slots.
template <typename Body>
void forEachQuad(size_t count, const Body& body) {
    if (count > 4096) {
        parallelRange(0, count, body, 4096);
    } else {
        for (size_t i = 0; i < count; ++i) body(i);
    }
}

// The face whose face-vertex range holds faceVertex (offsets ascending).
size_t faceOfFaceVertex(const std::vector<int32_t>& offsets, int32_t faceVertex) {
    // The first offset above faceVertex ends its face. With offsets 0, 4, 7, face-vertex 4 stops
    // at index 2 and gives face 1. With offsets 0, 4, 4, 7 it gives face 2, skipping the empty
    // face.
    const auto it = std::upper_bound(offsets.begin(), offsets.end(), faceVertex);
    return static_cast<size_t>(it - offsets.begin()) - 1;
}

// A negative piece setting inherits the plan's level; others are capped at 3, and 0 leaves the
// piece unrefined. For levels = 2, settings -1, 0 and 5 become 2, 0 and 3.
std::vector<int> pieceSubdivisionLevels(const ScalpMesh& cage, int levels) {
    std::vector<int> out;
    for (const ScalpPiece& piece : cage.piecesOrEmpty()) {
        out.push_back(piece.subdivision < 0 ? levels : std::min(piece.subdivision, 3));
    }
    return out;
}

// A piece of the cage as a mesh of its own; polygons only when they all lie
// inside the piece.
ScalpMesh extractPieceMesh(const ScalpMesh& cage, const ScalpPiece& piece) {
    // Expects the piece's points and triangles to be contiguous ranges of the cage, with its
    // triangles using only its own points.
    std::vector<Vec3f> points(cage.points.begin() + static_cast<std::ptrdiff_t>(piece.firstPoint),
                              cage.points.begin() + static_cast<std::ptrdiff_t>(piece.firstPoint + piece.pointCount));
    std::vector<ScalpMesh::Triangle> triangles;
    triangles.reserve(piece.triangleCount);
    // Makes vertex indices local to the piece: with firstPoint 100, index 103 becomes 3.
    const int32_t shift = static_cast<int32_t>(piece.firstPoint);
    for (size_t t = piece.firstTriangle; t < piece.firstTriangle + piece.triangleCount; ++t) {
        const ScalpMesh::Triangle& tri = cage.triangles[t];
        triangles.push_back({tri[0] - shift, tri[1] - shift, tri[2] - shift});
    }
    ScalpMesh mesh(std::move(points), std::move(triangles));
    if (cage.hasUvs()) {
        const auto begin = cage.cornerUvs.begin() + static_cast<std::ptrdiff_t>(3 * piece.firstTriangle);
        mesh.setCornerUvs(std::vector<Vec2f>(begin, begin + static_cast<std::ptrdiff_t>(3 * piece.triangleCount)));
    }
    if (!cage.trianglesPerPolygon.empty()) {
        // Walks the polygons as consecutive triangle ranges and keeps those wholly inside the
        // piece. For a piece covering triangles 4 to 9, a polygon covering 3 and 4 straddles the
        // border, and the piece then goes without polygons.
        std::vector<int32_t> kept;
        bool straddles = false;
        size_t start = 0;
        const size_t lo = piece.firstTriangle, hi = piece.firstTriangle + piece.triangleCount;
        size_t sum = 0;
        for (int32_t n : cage.trianglesPerPolygon) {
            const size_t end = start + static_cast<size_t>(n);
            if (start >= lo && end <= hi) {
                kept.push_back(n);
                sum += static_cast<size_t>(n);
            } else if (start < hi && end > lo) {
                straddles = true;
                break;
            }
            start = end;
        }
        // The sum check also rejects a polygon list that ends before the piece does, which would
        // leave some triangles without a polygon.
        if (!straddles && sum == piece.triangleCount) mesh.setPolygons(std::move(kept));
    }
    return mesh;
}

}  // namespace

// Accepts 1 to 3 levels and throws otherwise. A single piece whose level differs sends the whole
// cage to buildByPieces, which calls back here for each piece it refines; if all agree, the cage
// is subdivided as one mesh.
std::shared_ptr<const SubdivisionPlan> SubdivisionPlan::build(const ScalpMesh& cage, int levelsIn) {
    if (levelsIn < 1 || levelsIn > 3) throw std::invalid_argument("SubdivisionPlan: levels must be 1 to 3");
    const std::vector<int> pieceLevels = pieceSubdivisionLevels(cage, levelsIn);
    for (int level : pieceLevels) {
        if (level != levelsIn) return buildByPieces(cage, levelsIn, pieceLevels);
    }

    auto plan = std::make_shared<SubdivisionPlan>();
    plan->levelCount = levelsIn;
    plan->cagePointCount = cage.points.size();
    FaceList faces = cage.buildFaces(plan->faceVertexCorner, plan->cornerFaceVertex);
    plan->cageFaceCount = faces.faceCount();
    // Copied now because faces is moved into the first level below, while root mapping still needs
    // the cage's own offsets.
    plan->cageFaceOffsets = faces.offsets;

    const size_t faceCount = plan->cageFaceCount;
    const size_t triangleCount = cage.triangles.size();
    // Groups triangles by the face they came from, found through the first corner's face-vertex.
    // Counts go one slot late so the running sum turns them into offsets: faces with 2, 1 and 2
    // triangles give 0, 2, 3, 5. The fill keeps triangles in ascending order within a face.
    std::vector<int32_t> faceOfTriangle(triangleCount);
    plan->faceTriangleOffsets.assign(faceCount + 1, 0);
    for (size_t t = 0; t < triangleCount; ++t) {
        faceOfTriangle[t] = static_cast<int32_t>(faceOfFaceVertex(faces.offsets, plan->cornerFaceVertex[3 * t]));
        ++plan->faceTriangleOffsets[faceOfTriangle[t] + 1];
    }
    for (size_t f = 0; f < faceCount; ++f) plan->faceTriangleOffsets[f + 1] += plan->faceTriangleOffsets[f];
    plan->faceTriangles.resize(triangleCount);
    {
        std::vector<int32_t> fill(plan->faceTriangleOffsets.begin(), plan->faceTriangleOffsets.end() - 1);
        for (size_t t = 0; t < triangleCount; ++t)
            plan->faceTriangles[fill[faceOfTriangle[t]]++] = static_cast<int32_t>(t);
    }

    // UV faces: one UV vertex per distinct (vertex, UV bits), by first appearance.
    FaceList uvFaces;
    std::vector<Vec2f> uvValues;
    if (cage.hasUvs()) {
        // UV faces share the geometry's offsets, so both chains split alike and quad q means the
        // same quad in each.
        uvFaces.offsets = faces.offsets;
        uvFaces.vertices.resize(faces.vertices.size());
        std::map<std::array<uint32_t, 3>, int32_t> seen;
        for (size_t j = 0; j < faces.vertices.size(); ++j) {
            const Vec2f& uv = cage.cornerUvs[plan->faceVertexCorner[j]];
            uint32_t ub, vb;
            // Comparing bits rather than floats keeps the map's ordering valid even for NaN, and
            // treats 0.0 and -0.0 as different UVs. With the vertex in the key, a vertex on a UV
            // seam splits into several UV vertices, while two vertices with equal UVs stay apart.
            std::memcpy(&ub, &uv.x, sizeof ub);
            std::memcpy(&vb, &uv.y, sizeof vb);
            const std::array<uint32_t, 3> key{static_cast<uint32_t>(faces.vertices[j]), ub, vb};
            const auto inserted = seen.emplace(key, static_cast<int32_t>(uvValues.size()));
            if (inserted.second) uvValues.push_back(uv);
            uvFaces.vertices[j] = inserted.first->second;
        }
    }

    int32_t vertexCount = static_cast<int32_t>(cage.points.size());
    FaceList current = std::move(faces);
    // Each level consumes the previous level's child faces and its refined vertex count. The last
    // level's children aren't built here, since the quads below take them.
    for (int l = 0; l < levelsIn; ++l) {
        plan->levels.push_back(Level::build(std::move(current), vertexCount));
        vertexCount = plan->levels.back()->refinedCount();
        if (l + 1 < levelsIn) current = plan->levels.back()->childFaces();
    }
    plan->refinedPointCount = static_cast<size_t>(vertexCount);

    const FaceList quads = plan->levels.back()->childFaces();
    const size_t quadCount = quads.faceCount();
    // Quad q becomes triangles 2q and 2q + 1, cut along corners 0 and 2. UVs, colours and the root
    // mapping assume this same cut, so a change here must be made in all of them.
    plan->refinedTriangles.resize(2 * quadCount);
    forEachQuad(quadCount, [&](size_t q) {
        const int32_t* c = &quads.vertices[4 * q];
        plan->refinedTriangles[2 * q] = {c[0], c[1], c[2]};
        plan->refinedTriangles[2 * q + 1] = {c[0], c[2], c[3]};
    });

    // UVs are final once the plan is built, as they don't depend on point positions. They use the
    // smooth rules on their own levels, where a seam edge has one face on either side's copy and
    // so follows the boundary rule.
    if (cage.hasUvs()) {
        int32_t uvCount = static_cast<int32_t>(uvValues.size());
        FaceList uvCurrent = std::move(uvFaces);
        for (int l = 0; l < levelsIn; ++l) {
            plan->uvLevels.push_back(Level::build(std::move(uvCurrent), uvCount));
            uvValues = plan->uvLevels.back()->refineUvs(uvValues);
            uvCount = plan->uvLevels.back()->refinedCount();
            if (l + 1 < levelsIn) uvCurrent = plan->uvLevels.back()->childFaces();
        }
        const FaceList uvQuads = plan->uvLevels.back()->childFaces();
        plan->refinedCornerUvs.resize(6 * uvQuads.faceCount());
        forEachQuad(uvQuads.faceCount(), [&](size_t q) {
            const int32_t* c = &uvQuads.vertices[4 * q];
            Vec2f* out = &plan->refinedCornerUvs[6 * q];
            out[0] = uvValues[c[0]];
            out[1] = uvValues[c[1]];
            out[2] = uvValues[c[2]];
            out[3] = uvValues[c[0]];
            out[4] = uvValues[c[2]];
            out[5] = uvValues[c[3]];
        });
    }
    return plan;
}

// Fills pieces and leaves levels and the corner maps empty, so the refine methods must take their
// composite branch. Refined points and triangles are appended in piece order.
std::shared_ptr<const SubdivisionPlan> SubdivisionPlan::buildByPieces(const ScalpMesh& cage, int levelsIn,
                                                                      const std::vector<int>& pieceLevels) {
    auto plan = std::make_shared<SubdivisionPlan>();
    plan->levelCount = levelsIn;
    plan->cagePointCount = cage.points.size();
    const std::vector<ScalpPiece>& cagePieces = cage.piecesOrEmpty();
    size_t refinedTriangleTotal = 0;
    for (size_t k = 0; k < cagePieces.size(); ++k) {
        const ScalpPiece& piece = cagePieces[k];
        const ScalpMesh pieceMesh = extractPieceMesh(cage, piece);
        PiecePlan record;
        record.firstTriangle = piece.firstTriangle;
        record.triangleCount = piece.triangleCount;
        record.firstPoint = piece.firstPoint;
        record.pointCount = piece.pointCount;
        // Both starts are read before this piece's own counts are added, so each piece begins
        // where the previous one ended.
        record.firstRefinedTriangle = refinedTriangleTotal;
        record.firstRefinedPoint = plan->refinedPointCount;

        const std::vector<ScalpMesh::Triangle>* triangles = &pieceMesh.triangles;
        const std::vector<Vec2f>* uvs = &pieceMesh.cornerUvs;
        // A piece at level 0 or without triangles gets no sub-plan, and its own triangles, UVs and
        // points pass through as they are. The pointers refer to pieceMesh or to the sub-plan,
        // both alive until this pass ends.
        if (pieceLevels[k] > 0 && !pieceMesh.triangles.empty()) {
            record.plan = build(pieceMesh, pieceLevels[k]);
            triangles = &record.plan->refinedTriangles;
            uvs = &record.plan->refinedCornerUvs;
            record.refinedPointCount = record.plan->refinedPointCount;
            plan->cageFaceCount += record.plan->cageFaceCount;
        } else {
            record.refinedPointCount = pieceMesh.points.size();
            plan->cageFaceCount += pieceMesh.trianglesPerPolygon.empty() ? pieceMesh.triangles.size()
                                                                         : pieceMesh.trianglesPerPolygon.size();
        }
        record.refinedTriangleCount = triangles->size();
        // Moves local indices into the joined point list: if earlier pieces gave 98 refined
        // points, this piece's index 0 becomes 98.
        const int32_t shift = static_cast<int32_t>(record.firstRefinedPoint);
        for (const ScalpMesh::Triangle& t : *triangles) {
            plan->refinedTriangles.push_back({t[0] + shift, t[1] + shift, t[2] + shift});
        }
        if (cage.hasUvs()) plan->refinedCornerUvs.insert(plan->refinedCornerUvs.end(), uvs->begin(), uvs->end());
        refinedTriangleTotal += record.refinedTriangleCount;
        plan->refinedPointCount += record.refinedPointCount;
        plan->pieces.push_back(std::move(record));
    }
    return plan;
}

// The size check matters because slices and level indices are taken without further checks. Each
// composite slice has the point count its sub-plan was built for, so the nested call passes the
// same check.
std::vector<Vec3f> SubdivisionPlan::refinePoints(const std::vector<Vec3f>& cagePoints) const {
    if (cagePoints.size() != cagePointCount)
        throw std::invalid_argument("SubdivisionPlan: the points are not the cage's");
    if (isComposite()) {
        std::vector<Vec3f> out;
        out.reserve(refinedPointCount);
        for (const PiecePlan& piece : pieces) {
            const auto begin = cagePoints.begin() + static_cast<std::ptrdiff_t>(piece.firstPoint);
            std::vector<Vec3f> slice(begin, begin + static_cast<std::ptrdiff_t>(piece.pointCount));
            if (piece.plan) slice = piece.plan->refinePoints(slice);
            out.insert(out.end(), slice.begin(), slice.end());
        }
        return out;
    }
    std::vector<Vec3f> out = cagePoints;
    // Each pass takes the previous result, whose length is the vertex count the next level was
    // built with.
    for (const auto& level : levels) out = level->refinePoints(out);
    return out;
}

// Works like refinePoints, but a piece's range is scaled by the component count: with 3
// components, firstPoint 10 starts at float 30.
std::vector<float> SubdivisionPlan::refineValues(const std::vector<float>& values, int components) const {
    if (components <= 0 || values.size() != static_cast<size_t>(components) * cagePointCount) {
        throw std::invalid_argument("SubdivisionPlan: the values are not the cage's vertices'");
    }
    const size_t c = static_cast<size_t>(components);
    if (isComposite()) {
        std::vector<float> out;
        out.reserve(refinedPointCount * c);
        for (const PiecePlan& piece : pieces) {
            const auto begin = values.begin() + static_cast<std::ptrdiff_t>(c * piece.firstPoint);
            std::vector<float> slice(begin, begin + static_cast<std::ptrdiff_t>(c * piece.pointCount));
            if (piece.plan) slice = piece.plan->refineValues(slice, components);
            out.insert(out.end(), slice.begin(), slice.end());
        }
        return out;
    }
    std::vector<float> out = values;
    for (const auto& level : levels) out = level->refineValues(out, components);
    return out;
}

std::vector<Rgba> SubdivisionPlan::refineCornerColors(const std::vector<Rgba>& cornerColors) const {
    // Three colours per cage triangle; anything else would read past the list.
    size_t cornersRead = cornerFaceVertex.size();
    for (const PiecePlan& piece : pieces) {
        cornersRead = std::max(cornersRead, 3 * (piece.firstTriangle + piece.triangleCount));
    }
    if (cornerColors.size() < cornersRead) {
        throw std::invalid_argument("SubdivisionPlan: the colors are not the cage's corners'");
    }
    if (isComposite()) {
        std::vector<Rgba> out;
        for (const PiecePlan& piece : pieces) {
            const auto begin = cornerColors.begin() + static_cast<std::ptrdiff_t>(3 * piece.firstTriangle);
            std::vector<Rgba> slice(begin, begin + static_cast<std::ptrdiff_t>(3 * piece.triangleCount));
            if (piece.plan) slice = piece.plan->refineCornerColors(slice);
            out.insert(out.end(), slice.begin(), slice.end());
        }
        return out;
    }
    std::vector<Rgba> faceVarying(faceVertexCorner.size());
    // Triangles of one polygon can share a face-vertex; only the colour of the corner recorded for
    // it is used.
    for (size_t j = 0; j < faceVertexCorner.size(); ++j) faceVarying[j] = cornerColors[faceVertexCorner[j]];
    for (const auto& level : levels) faceVarying = level->refineFaceVaryingColors(faceVarying);
    // The last level's child faces are laid out as its face-vertices × 4.
    const size_t quadCount = faceVarying.size() / 4;
    // Spreads four quad colours over six corners in the order 0, 1, 2, 0, 2, 3, matching the
    // refined triangles.
    std::vector<Rgba> out(6 * quadCount);
    forEachQuad(quadCount, [&](size_t q) {
        const Rgba* c = &faceVarying[4 * q];
        Rgba* o = &out[6 * q];
        o[0] = c[0];
        o[1] = c[1];
        o[2] = c[2];
        o[3] = c[0];
        o[4] = c[2];
        o[5] = c[3];
    });
    return out;
}

// Only the point count is compared, so the caller must pass a cage with the topology the plan was
// built from. Positions may differ, which is what lets one plan serve many shapes.
ScalpMesh SubdivisionPlan::apply(const ScalpMesh& cage) const {
    if (cage.points.size() != cagePointCount) throw std::invalid_argument("SubdivisionPlan: not this plan's cage");
    ScalpMesh refined(refinePoints(cage.points), refinedTriangles);
    if (!refinedCornerUvs.empty()) refined.setCornerUvs(refinedCornerUvs);
    for (const std::string& name : cage.colorSetNames()) {
        const std::vector<Rgba>& colors = *cage.colorSet(name);
        // A set without exactly three colours per triangle is left off the refined mesh; a short
        // one would otherwise make refineCornerColors throw.
        if (colors.size() != 3 * cage.triangles.size()) continue;
        refined.setColorSet(name, refineCornerColors(colors));
    }
    // Rest points run through the same levels, so they match the refined points index for index.
    if (cage.hasRest()) refined.setRestPoints(refinePoints(cage.restPoints));
    refined.setRefinement(levelCount, cageFaceCount, cage.renderSubdivisionFrom);
    return refined;
}

}  // namespace quorvane
