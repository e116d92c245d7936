/*
 * Splits a mesh that joins several named scalps into one mesh per scalp, and maps strand roots
 * from the whole onto a piece. scalpPieces gets the piece list through piecesHolder, looks for an
 * earlier split of the same mesh object in a small cache, and otherwise has buildPieces cut
 * triangle ranges out with subScalp. A piece remembers the whole mesh and its first triangle
 * there, which wholeScalpOf and pieceRoot rely on. An empty map means that the mesh has no pieces
 * or that its triangles do not add up to them.
 */
#include <quorvane/foundation/named_cache.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>

namespace quorvane {

namespace {

using PieceMap = std::map<std::string, std::shared_ptr<const ScalpMesh>>;

constexpr size_t kMaxWholeMeshes = 3;

struct PiecesEntry {
    std::weak_ptr<const ScalpMesh> whole;  // never keeps a mesh alive
    PieceMap pieces;
};

using PiecesCache = ProcessCache<PiecesEntry>;

PiecesCache& piecesCache() {
    static BuiltOnce<PiecesCache> cache;
    return processCacheOnce(cache, "scalp pieces");
}

// In a refined mesh the pieces lie one after another in list order, so t runs along as the start
// of the next piece. If the counts disagree anywhere, the whole split is given up rather than
// returning some of the pieces.
PieceMap buildPieces(const std::shared_ptr<const ScalpMesh>& mesh, const ScalpMesh& holder) {
    PieceMap out;
    const int32_t g = mesh->subdivisionLevel;
    const size_t triangleCount = mesh->triangles.size();
    size_t t = 0;
    for (const ScalpPiece& piece : holder.piecesOrEmpty()) {
        auto cagePiece = std::make_shared<ScalpMesh>(subScalp(holder, piece.firstTriangle, piece.triangleCount));
        cagePiece->setRenderSubdivision(piece.renderSubdivision, piece.renderSubdivisionFrom);
        // A negative piece level means "same as the mesh". With g = 2, a stored -1 gives 2, 1
        // gives 1 and 5 is capped at 3.
        const int32_t h = piece.subdivision < 0 ? g : std::min(piece.subdivision, 3);
        std::shared_ptr<ScalpMesh> pieceMesh;
        int32_t offset = 0;
        // On an unrefined mesh the holder is the mesh itself, so the piece's own firstTriangle is
        // already the offset and t is not used.
        if (g < 1) {
            pieceMesh = cagePiece;
            offset = static_cast<int32_t>(piece.firstTriangle);
        } else if (h > 0 && piece.triangleCount > 0) {
            // The plan is needed only for its triangle count, which tells how far this piece
            // reaches in the refined mesh; the points themselves are copied from there.
            const std::shared_ptr<const SubdivisionPlan> plan = SubdivisionPlan::of(*cagePiece, h);
            const size_t u = plan->refinedTriangles.size();
            if (t + u > triangleCount) return PieceMap();
            pieceMesh = std::make_shared<ScalpMesh>(subScalp(*mesh, t, u));
            // What a refinement of the piece's cage would carry.
            pieceMesh->setRenderSubdivision(0, mesh->renderSubdivisionFrom);
            pieceMesh->setRefinement(h, plan->cageFaceCount, mesh->renderSubdivisionFrom);
            pieceMesh->setCage(cagePiece);
            offset = static_cast<int32_t>(t);
            t += u;
        } else {
            // A piece at level 0 sits in the refined mesh with its cage triangles, so it takes up
            // exactly triangleCount of them.
            if (t + piece.triangleCount > triangleCount) return PieceMap();
            pieceMesh = std::make_shared<ScalpMesh>(subScalp(*mesh, t, piece.triangleCount));
            pieceMesh->setRenderSubdivision(piece.renderSubdivision, piece.renderSubdivisionFrom);
            offset = static_cast<int32_t>(t);
            t += piece.triangleCount;
        }
        pieceMesh->setPieceOf(mesh, offset);
        out[piece.name] = std::move(pieceMesh);
    }
    // Triangles left over after the last piece mean the list does not describe this mesh.
    if (g >= 1 && triangleCount != t) return PieceMap();
    return out;
}

}  // namespace

const ScalpMesh* piecesHolder(const ScalpMesh& mesh) {
    // A refined mesh takes its piece list from its cage, where the ranges count cage triangles;
    // without a cage there is no holder.
    const ScalpMesh* holder = mesh.subdivisionLevel > 0 ? mesh.cage.get() : &mesh;
    if (!holder || !holder->pieces || holder->pieces->empty()) return nullptr;
    return holder;
}

// Copies a triangle range with only the points it uses. The range is clamped: with 8 triangles,
// first 6 and count 100 yield the last 2, and a start past the end yields an empty mesh.
ScalpMesh subScalp(const ScalpMesh& mesh, size_t firstTriangle, size_t triangleCount) {
    const size_t total = mesh.triangles.size();
    const size_t first = std::min(firstTriangle, total);
    const size_t count = std::min(total - first, triangleCount);

    // Used points are first marked 0, then numbered in ascending old order. If only points 4 to 7
    // are used they become 0 to 3, and rest points stay in step.
    std::vector<int32_t> newIndex(mesh.points.size(), -1);
    for (size_t t = first; t < first + count; ++t) {
        for (int32_t i : mesh.triangles[t]) newIndex[i] = 0;
    }
    std::vector<Vec3f> points, rest;
    for (size_t i = 0; i < newIndex.size(); ++i) {
        if (newIndex[i] < 0) continue;
        newIndex[i] = static_cast<int32_t>(points.size());
        points.push_back(mesh.points[i]);
        if (mesh.hasRest()) rest.push_back(mesh.restPoints[i]);
    }
    std::vector<ScalpMesh::Triangle> triangles;
    triangles.reserve(count);
    for (size_t t = first; t < first + count; ++t) {
        const ScalpMesh::Triangle& tri = mesh.triangles[t];
        triangles.push_back({newIndex[tri[0]], newIndex[tri[1]], newIndex[tri[2]]});
    }
    ScalpMesh out(std::move(points), std::move(triangles));
    if (mesh.hasRest()) out.setRestPoints(std::move(rest));
    if (mesh.hasUvs()) {
        const auto begin = mesh.cornerUvs.begin() + static_cast<std::ptrdiff_t>(3 * first);
        out.setCornerUvs(std::vector<Vec2f>(begin, begin + static_cast<std::ptrdiff_t>(3 * count)));
    }
    for (const auto& set : mesh.colorSets) {
        // A color set too short for the range is left out, since copying it would read past its
        // end.
        if (set.second.size() < 3 * (first + count)) continue;
        const auto begin = set.second.begin() + static_cast<std::ptrdiff_t>(3 * first);
        out.setColorSet(set.first, std::vector<Rgba>(begin, begin + static_cast<std::ptrdiff_t>(3 * count)));
    }
    if (!mesh.trianglesPerPolygon.empty()) {
        std::vector<int32_t> kept;
        bool partial = false;
        size_t start = 0, sum = 0;
        for (int32_t n : mesh.trianglesPerPolygon) {
            const size_t end = start + static_cast<size_t>(n);
            // Only polygons wholly inside the range can be kept. For sizes {2, 2, 2, 2}, triangles
            // 2 to 5 keep {2, 2}, while triangles 1 to 2 cut two polygons and the result gets no
            // polygon list.
            if (start >= first && end <= first + count) {
                kept.push_back(n);
                sum += static_cast<size_t>(n);
            } else if (start < first + count && end > first) {
                partial = true;
                break;
            }
            start = end;
        }
        // The sum also has to match, as a list that covers fewer triangles than the range would
        // leave some without a polygon.
        if (!partial && sum == count) out.setPolygons(std::move(kept));
    }
    if (mesh.renderSubdivision > 0 || !mesh.renderSubdivisionFrom.empty()) {
        out.setRenderSubdivision(mesh.renderSubdivision, mesh.renderSubdivisionFrom);
    }
    return out;
}

std::map<std::string, std::shared_ptr<const ScalpMesh>> scalpPieces(const std::shared_ptr<const ScalpMesh>& mesh) {
    if (!mesh) return PieceMap();
    const ScalpMesh* holder = piecesHolder(*mesh);
    if (!holder) return PieceMap();
    PiecesCache& cache = piecesCache();
    auto cached =
        cache.findAndPromote([&](const PiecesEntry& entry) { return entry.whole.lock().get() == mesh.get(); });
    if (cached) return std::move(cached->pieces);
    PieceMap built = buildPieces(mesh, *holder);
    cache.pushNewest(PiecesEntry{mesh, built}, kMaxWholeMeshes);
    return built;
}

std::shared_ptr<const ScalpMesh> withPieceLevels(const std::shared_ptr<const ScalpMesh>& mesh,
                                                 const std::map<std::string, int>& levels, int defaultLevel) {
    if (!mesh || !mesh->pieces || mesh->pieces->empty()) return mesh;
    std::vector<ScalpPiece> pieces = *mesh->pieces;
    bool changed = false;
    for (ScalpPiece& piece : pieces) {
        const auto it = levels.find(piece.name);
        const int32_t level =
            (it != levels.end() && it->second != defaultLevel) ? std::min(std::max(it->second, 0), 3) : -1;
        changed = changed || level != piece.subdivision;
        piece.subdivision = level;
    }
    if (!changed) return mesh;
    // The input mesh is shared and const, so the new levels go on a copy.
    auto copy = std::make_shared<ScalpMesh>(*mesh);
    copy->setPieces(std::move(pieces));
    return copy;
}

std::shared_ptr<const ScalpMesh> wholeScalpOf(const std::shared_ptr<const ScalpMesh>& mesh) {
    if (mesh && mesh->isPiece) {
        if (std::shared_ptr<const ScalpMesh> whole = mesh->wholeScalp()) return whole;
    }
    return mesh;
}

StrandRoot pieceRoot(const ScalpMesh& piece, const StrandRoot& root) {
    if (!piece.isPiece || root.face < 0) return root;
    StrandRoot out = root;
    // With offset 2 and two triangles, face 3 becomes 1, while faces 1 and 4 lie outside the piece
    // and become -1. The 64-bit subtraction cannot overflow.
    const int64_t local = static_cast<int64_t>(root.face) - piece.pieceTriangleOffset;
    out.face = (local < 0 || local >= static_cast<int64_t>(piece.triangles.size())) ? -1 : static_cast<int32_t>(local);
    return out;
}

}  // namespace quorvane
