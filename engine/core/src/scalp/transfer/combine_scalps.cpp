/*
 * Joins the main scalp and named extra scalps into one mesh that records where each came from. A
 * first pass picks the usable extras and finds which optional data any of them has; a second
 * appends every scalp's arrays in the same order, with filler where one lacks data that another
 * has. The filler keeps each per-point, per-corner and per-polygon array in step with the merged
 * mesh.
 */
#include <quorvane/scalp/map_names.h>
#include <quorvane/scalp/joined_scalps.h>

#include <algorithm>
#include <set>

namespace quorvane {

// The name "scalp" is reserved because combineScalps gives it to the main scalp's piece.
bool isValidScalpName(const std::string& name) { return isValidMapName(name) && name != "scalp"; }

std::string scalpPieceName(const std::string& pieceName) { return "scalp:" + pieceName; }

std::shared_ptr<const ScalpMesh> combineScalps(const std::shared_ptr<const ScalpMesh>& mainScalp,
                                               const std::vector<NamedScalp>& extras) {
    if (!mainScalp) return nullptr;
    std::vector<NamedScalp> entries{NamedScalp{"scalp", mainScalp}};
    std::set<std::string> taken{"scalp"};
    for (const NamedScalp& extra : extras) {
        // The order of the tests matters: a name is taken only once the mesh and the name have
        // passed, so a null extra does not block a later one of that name. Among duplicates the
        // first wins.
        if (!extra.second || !isValidScalpName(extra.first) || !taken.insert(extra.first).second) continue;
        entries.push_back(extra);
    }
    // With no usable extra the main scalp itself is returned, without a copy and without a piece
    // list added.
    if (entries.size() == 1) return mainScalp;

    bool anyUvs = false, anyRest = false, anyPolygons = false;
    std::set<std::string> colorNames;
    size_t pointTotal = 0, triangleTotal = 0;
    for (const NamedScalp& entry : entries) {
        const ScalpMesh& m = *entry.second;
        anyUvs = anyUvs || m.hasUvs();
        anyRest = anyRest || m.hasRest();
        anyPolygons = anyPolygons || !m.trianglesPerPolygon.empty();
        for (const auto& set : m.colorSets) colorNames.insert(set.first);
        pointTotal += m.points.size();
        triangleTotal += m.triangles.size();
    }

    std::vector<ScalpPiece> pieces;
    std::vector<Vec3f> points, rest;
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec2f> uvs;
    std::map<std::string, std::vector<Rgba>> colors;
    std::vector<int32_t> polygons;
    points.reserve(pointTotal);
    triangles.reserve(triangleTotal);
    int32_t largestLevels = 0;
    for (const NamedScalp& entry : entries) {
        const ScalpMesh& m = *entry.second;
        ScalpPiece piece;
        piece.name = entry.first;
        // The offsets are read before this scalp's data is appended, so they are the totals of the
        // scalps before it.
        piece.firstTriangle = triangles.size();
        piece.triangleCount = m.triangles.size();
        piece.firstPoint = points.size();
        piece.pointCount = m.points.size();
        piece.renderSubdivision = m.renderSubdivision;
        piece.renderSubdivisionFrom = m.renderSubdivisionFrom;
        piece.subdivision = -1;
        largestLevels = std::max(largestLevels, m.renderSubdivision);

        points.insert(points.end(), m.points.begin(), m.points.end());
        if (anyRest) {
            // A scalp without a rest pose contributes its current points as one.
            const std::vector<Vec3f>& source = m.hasRest() ? m.restPoints : m.points;
            rest.insert(rest.end(), source.begin(), source.end());
        }
        // Indices are local to each scalp. After a first scalp of 4 points, triangle {0, 1, 2} of
        // the second becomes {4, 5, 6}.
        const int32_t shift = static_cast<int32_t>(piece.firstPoint);
        for (const ScalpMesh::Triangle& t : m.triangles)
            triangles.push_back({t[0] + shift, t[1] + shift, t[2] + shift});
        const size_t corners = 3 * m.triangles.size();
        if (anyUvs) {
            if (m.hasUvs()) {
                uvs.insert(uvs.end(), m.cornerUvs.begin(), m.cornerUvs.end());
            } else {
                uvs.insert(uvs.end(), corners, Vec2f(0.0f, 0.0f));
            }
        }
        for (const std::string& name : colorNames) {
            std::vector<Rgba>& merged = colors[name];
            const std::vector<Rgba>* own = m.colorSet(name);
            // A set of the wrong length would shift the colours of all later scalps, so it is
            // replaced by opaque black just like a missing one.
            if (own && own->size() == corners) {
                merged.insert(merged.end(), own->begin(), own->end());
            } else {
                merged.insert(merged.end(), corners, Rgba(0.0f, 0.0f, 0.0f, 1.0f));
            }
        }
        if (anyPolygons) {
            if (!m.trianglesPerPolygon.empty()) {
                polygons.insert(polygons.end(), m.trianglesPerPolygon.begin(), m.trianglesPerPolygon.end());
            } else {
                // Each triangle becomes a polygon of its own, so the counts still add up to the
                // merged triangle total.
                polygons.insert(polygons.end(), m.triangles.size(), 1);
            }
        }
        pieces.push_back(std::move(piece));
    }

    auto merged = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    if (anyUvs) merged->setCornerUvs(std::move(uvs));
    for (auto& set : colors) merged->setColorSet(set.first, std::move(set.second));
    if (anyRest) merged->setRestPoints(std::move(rest));
    if (anyPolygons) merged->setPolygons(std::move(polygons));
    if (largestLevels > 0) merged->setRenderSubdivision(largestLevels, "the most of the groom's scalps");
    merged->setPieces(std::move(pieces));
    return merged;
}

}  // namespace quorvane
