/*
 * Folds a mesh's arrays into 64-bit hashes and combines the stored part hashes into keys for
 * shape, content, rest pose and topology. The key functions mostly read hash fields instead of the
 * arrays, so a part's hash must be current before updateShapeAndContentHash() folds it into
 * shapeHash and contentHash. Only topologyFingerprint() walks the triangles itself. Order matters
 * in each fold: the same values in another order give another key.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "scalp_mesh_detail.h"

// The seeds and orders below are part of stored files (groom files keep the
// topology fingerprint) and of every shape-derived cache key.

namespace quorvane {

namespace detail {

uint64_t hashPointsStart(const std::vector<Vec3f>& points) {
    uint64_t h = hash64(points.size());
    for (const Vec3f& p : points) {
        h = hashCombineFloat(h, p.x);
        h = hashCombineFloat(h, p.y);
        h = hashCombineFloat(h, p.z);
    }
    return h;
}

uint64_t topologyHashStart(size_t triangleCount) { return hash64(static_cast<uint64_t>(triangleCount) + 0x7090); }

uint64_t cornerUvsHash(const std::vector<ScalpMesh::Uv>& uvs) {
    // No UVs give 0 and not the bare seed, so an absent part can be told from a present one by its
    // hash alone.
    if (uvs.empty()) return 0;
    uint64_t h = 0xc058d8efd57d2162ull;
    for (const ScalpMesh::Uv& uv : uvs) {
        h = hashCombineFloat(h, uv.x);
        h = hashCombineFloat(h, uv.y);
    }
    return h;
}

uint64_t restPointsHash(const std::vector<Vec3f>& rest) {
    if (rest.empty()) return 0;
    uint64_t h = 0x29d8d899d59908f9ull;
    for (const Vec3f& p : rest) {
        h = hashCombineFloat(h, p.x);
        h = hashCombineFloat(h, p.y);
        h = hashCombineFloat(h, p.z);
    }
    return h;
}

uint64_t colorSetHash(const std::string& name, const std::vector<Rgba>& colors) {
    // The name goes in first, so equal colors under two names hash apart, and a set without colors
    // still has the hash of its name.
    uint64_t h = hashCombineString(0, name);
    for (const Rgba& c : colors) {
        h = hashCombineFloat(h, c.r);
        h = hashCombineFloat(h, c.g);
        h = hashCombineFloat(h, c.b);
        h = hashCombineFloat(h, c.a);
    }
    return h;
}

uint64_t polygonsHash(const std::vector<int32_t>& trianglesPerPolygon) {
    if (trianglesPerPolygon.empty()) return 0;
    uint64_t h = hash64(static_cast<uint64_t>(trianglesPerPolygon.size()) + 0x9017);
    for (int32_t n : trianglesPerPolygon) h = combineSigned(h, n);
    return h;
}

uint64_t piecesHash(const std::vector<ScalpPiece>& pieces) {
    if (pieces.empty()) return 0;
    uint64_t a = hash64(static_cast<uint64_t>(pieces.size()) + 0x5ca195);
    for (const ScalpPiece& piece : pieces) {
        // Each piece starts from the result of the one before it, so reordering the pieces changes
        // the hash.
        uint64_t h = hashCombineString(a, piece.name);
        h = hashCombine(h, piece.firstTriangle);
        h = hashCombine(h, piece.triangleCount);
        h = hashCombine(h, piece.firstPoint);
        h = hashCombine(h, piece.pointCount);
        a = combineSigned(h, piece.renderSubdivision);
        // A negative subdivision adds nothing, while 0 is folded in as a value of its own: -1 and
        // 0 give different hashes.
        if (piece.subdivision >= 0) {
            a = hashCombine(a, hash64(static_cast<uint64_t>(static_cast<int64_t>(piece.subdivision) + 0x5d1f)));
        }
    }
    return a;
}

}  // namespace detail

void ScalpMesh::updateShapeAndContentHash() {
    uint64_t shape = hashCombine(hashCombine(pointsHash, cornerUvsHash), restPointsHash);
    // Folded only when there are pieces, so a mesh without them keeps the key made of its points,
    // UVs and rest points alone.
    if (piecesHash != 0) shape = hashCombine(shape, piecesHash);
    shapeHash = shape;
    uint64_t content = shape;
    // The set's name is already inside entry.second, so it isn't folded again.
    for (const auto& entry : colorSetHashes) content = hashCombine(content, entry.second);
    if (renderSubdivision > 0) {
        content = hashCombine(content, hash64(static_cast<uint64_t>(renderSubdivision) + 0x5db0));
    }
    contentHash = content;
}

uint64_t ScalpMesh::colorSetHash(const std::string& name) const {
    const auto it = colorSetHashes.find(name);
    if (it != colorSetHashes.end()) return it->second;
    // Readers of a missing set still get a key that depends on the name.
    return hashCombineString(0xbf9b9ca908732613ull, name);
}

uint64_t ScalpMesh::shapeKey() const {
    // With a rest pose the key leaves out pointsHash, so every animated pose of one mesh shares
    // it. Without one it must follow the current points.
    if (restPoints.empty()) return shapeHash;
    uint64_t k = hashCombine(0x2377cdceccd66cabull, topologyHash);
    k = hashCombine(k, cornerUvsHash);
    return hashCombine(k, restPointsHash);
}

uint64_t ScalpMesh::restHash() const {
    // The fallback also covers pieces and render subdivision, which the rest-pose branch below
    // leaves out.
    if (restPoints.empty()) return contentHash;
    uint64_t r = hashCombine(0x1e8d03819df72fbeull, topologyHash);
    r = hashCombine(r, cornerUvsHash);
    r = hashCombine(r, restPointsHash);
    for (const auto& entry : colorSetHashes) r = hashCombine(r, entry.second);
    return r;
}

uint64_t ScalpMesh::topologyFingerprint() const {
    uint64_t f = hashCombine(0xa2eeb888461e9513ull, points.size());
    f = hashCombine(f, triangles.size());
    for (const Triangle& t : triangles) {
        for (int32_t i : t) f = hashCombine(f, static_cast<uint32_t>(i));
    }
    return f == 0 ? 1 : f;  // 0 means "not known" to readers
}

bool ScalpMesh::sameExceptPoints(const ScalpMesh& other) const {
    // Hashes stand in for the arrays here; the cheap counts go first.
    if (points.size() != other.points.size() || triangles.size() != other.triangles.size()) return false;
    if (topologyHash != other.topologyHash || cornerUvsHash != other.cornerUvsHash ||
        restPointsHash != other.restPointsHash) {
        return false;
    }
    if (colorSetHashes.size() != other.colorSetHashes.size()) return false;
    auto a = colorSetHashes.begin();
    auto b = other.colorSetHashes.begin();
    // The sizes are equal by now, so b can't run past its end.
    for (; a != colorSetHashes.end(); ++a, ++b) {
        if (a->first != b->first || a->second != b->second) return false;
    }
    // The polygons enter neither shapeHash nor contentHash, so they have to be compared on their
    // own.
    return polygonsHash == other.polygonsHash && renderSubdivision == other.renderSubdivision &&
           piecesHash == other.piecesHash;
}

}  // namespace quorvane
