#pragma once

#include <quorvane/foundation/rgba.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

struct FaceList;

// One named run of a combined scalp's triangles and points.
struct ScalpPiece {
    std::string name;
    uint64_t firstTriangle = 0;
    uint64_t triangleCount = 0;
    uint64_t firstPoint = 0;
    uint64_t pointCount = 0;
    int32_t renderSubdivision = 0;
    std::string renderSubdivisionFrom;
    int32_t subdivision = -1;  // -1: the level the whole mesh is refined to
};

// The answer of a closest-point or ray query; root.face is -1 and every other
// field zero when nothing was found.
struct SurfacePoint {
    StrandRoot root;
    Vec3f position;
    Vec3f normal;
};

// Barycentric weights of a triangle's second (u) and third (v) corner.
struct BarycentricUv {
    float u = 0.0f;
    float v = 0.0f;
};

// The point of triangle ABC closest to p, by the Voronoi region test.
BarycentricUv closestPointOnTriangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c);

// The triangulated skin strands and guides are rooted on. Built by one owner
// (constructor, then setters), then published as shared_ptr<const ScalpMesh>
// and never changed again; the lazily built tree is the only state that
// changes after publication, under its own once-only guards.
class ScalpMesh {
public:
    using Triangle = std::array<int32_t, 3>;
    using Uv = Vec2f;

    struct BvhNode {
        uint32_t first = 0;  // leaf: first entry of triangleOrder; inner: first child
        uint32_t count = 0;  // 0 for an inner node
    };

    struct BvhBox {
        Vec3f min;
        Vec3f max;
    };

    struct FittedBvh;

    // Which triangles sit under which node; shared between the poses of one
    // topology, so a new pose only refits the boxes.
    struct BvhTree {
        std::vector<BvhNode> nodes;
        std::vector<uint32_t> triangleOrder;

        static void build(const ScalpMesh& mesh, FittedBvh& target);
        static void fitBounds(const BvhTree& tree, const ScalpMesh& mesh, std::vector<BvhBox>& bounds);
    };

    struct FittedBvh {
        std::shared_ptr<const BvhTree> tree;
        std::vector<BvhBox> bounds;
        // Built trees only: the corners of each triangleOrder entry's
        // triangle, coordinate by coordinate (a.x of every entry, then a.y,
        // ..., c.z; each run padded by 3), so a leaf's triangles are tested
        // side by side.
        std::vector<float> triangleCorners;
        size_t cornerStride = 0;
        bool refitted = false;
        float maxAbsCoordinate = 0.0f;
    };

    struct LazyBvh {
        std::once_flag mainOnce;
        FittedBvh main;
        std::shared_ptr<const BvhTree> refitBase;
        std::atomic<bool> mainBuilt{false};
        std::once_flag freshOnce;
        FittedBvh fresh;
        std::atomic<bool> freshBuilt{false};
    };

    // Public fields, in this order; derived members and stored hashes are kept
    // current by the constructor and setters.
    std::vector<Vec3f> points;
    std::vector<Triangle> triangles;
    std::vector<Vec3f> pointNormals;   // derived
    std::vector<float> triangleAreas;  // derived
    float totalArea = 0.0f;            // derived
    uint64_t contentHash = 0;
    uint64_t shapeHash = 0;
    uint64_t pointsHash = 0;
    uint64_t topologyHash = 0;
    uint64_t cornerUvsHash = 0;
    uint64_t restPointsHash = 0;
    std::map<std::string, uint64_t> colorSetHashes;
    std::vector<Uv> cornerUvs;
    std::map<std::string, std::vector<Rgba>> colorSets;
    std::vector<Vec3f> restPoints;
    std::vector<float> restTriangleAreas;  // derived
    float storedRestTotalArea = 0.0f;      // derived; 0 without a rest pose (see restTotalArea())
    std::vector<int32_t> trianglesPerPolygon;
    uint64_t polygonsHash = 0;
    int32_t renderSubdivision = 0;
    std::string renderSubdivisionFrom;
    int32_t subdivisionLevel = 0;
    uint64_t cageFaceCount = 0;
    std::shared_ptr<const ScalpMesh> cage;
    std::shared_ptr<const std::vector<ScalpPiece>> pieces;
    uint64_t piecesHash = 0;
    std::weak_ptr<const ScalpMesh> pieceOf;
    bool isPiece = false;
    int32_t pieceTriangleOffset = 0;
    std::shared_ptr<LazyBvh> lazyBvh;  // null only on a default-constructed mesh

    ScalpMesh() = default;
    // Throws std::out_of_range "ScalpMesh: triangle index out of range".
    ScalpMesh(std::vector<Vec3f> points, std::vector<Triangle> triangles);
    ScalpMesh(const ScalpMesh&) = default;  // shares cage, pieces and the tree
    ScalpMesh(ScalpMesh&&) = default;
    ScalpMesh& operator=(const ScalpMesh&) = default;
    ScalpMesh& operator=(ScalpMesh&&) = default;

    // The same topology and decorations on new positions; the tree is
    // refitted from this mesh's, not rebuilt.
    ScalpMesh withPoints(std::vector<Vec3f> newPoints) const;

    // Setters: check, then store, then update the hashes.
    void setCornerUvs(std::vector<Uv> uvs);
    void setColorSet(const std::string& name, std::vector<Rgba> colors);
    void removeColorSet(const std::string& name);
    void setRestPoints(std::vector<Vec3f> rest);
    void setPolygons(std::vector<int32_t> trianglesPerPolygonIn);
    void setRenderSubdivision(int32_t levels, std::string from);
    void setPieces(std::vector<ScalpPiece> piecesIn);

    // Refinement links, set by the subdivision code on the meshes it makes.
    void setRefinement(int32_t level, uint64_t cageFaces, std::string from);
    void setCage(std::shared_ptr<const ScalpMesh> cageMesh) { cage = std::move(cageMesh); }

    // Whole-scalp link, set by the piece code on the meshes it cuts out.
    // Returns whether the mesh is now a piece.
    bool setPieceOf(const std::shared_ptr<const ScalpMesh>& whole, int32_t triangleOffset);
    bool cutAsPiece() const { return isPiece; }
    std::shared_ptr<const ScalpMesh> wholeScalp() const { return pieceOf.lock(); }

    // The host polygons rebuilt as faces, for Catmull-Clark refinement;
    // fills one corner per face-vertex and one face-vertex per triangle corner.
    FaceList buildFaces(std::vector<int32_t>& faceVertexCorner, std::vector<int32_t>& cornerFaceVertex) const;

    // Lookups at a root. positionAt and normalAt need a root contains() accepts.
    bool contains(const StrandRoot& root) const {
        return root.face >= 0 && static_cast<size_t>(root.face) < triangles.size();
    }
    Vec3f positionAt(const StrandRoot& root) const;
    Vec3f normalAt(const StrandRoot& root) const;
    Uv uvAt(const StrandRoot& root) const;
    Rgba colorAt(const std::string& name, const StrandRoot& root) const;
    Vec3f restPositionOr(const StrandRoot& root, const Vec3f& fallback) const;

    const std::vector<Rgba>* colorSet(const std::string& name) const;
    bool hasColorSet(const std::string& name) const { return colorSets.count(name) != 0; }
    std::vector<std::string> colorSetNames() const;
    bool hasUvs() const { return !cornerUvs.empty(); }
    bool hasRest() const { return !restPoints.empty(); }

    float restTriangleArea(size_t triangle) const;
    // The rest area sum with a rest pose, else totalArea.
    float restTotalArea() const { return hasRest() ? storedRestTotalArea : totalArea; }
    double areaAtRest() const;
    // The area of this topology on other positions, robust to a few stretched
    // triangles (median of the per-triangle ratios to the rest areas).
    double poseArea(const std::vector<Vec3f>& positions) const;

    const std::vector<ScalpPiece>& piecesOrEmpty() const;
    const ScalpPiece* pieceNamed(const std::string& name) const;

    // Keys and fingerprints.
    uint64_t colorSetHash(const std::string& name) const;
    uint64_t shapeKey() const;
    uint64_t restHash() const;
    uint64_t topologyFingerprint() const;  // never 0
    bool sameExceptPoints(const ScalpMesh& other) const;

    // Spatial queries; safe from any thread at once, never throw.
    SurfacePoint closestPoint(const Vec3f& position, float maxDistance = std::numeric_limits<float>::infinity()) const;
    SurfacePoint closestPoint(const Vec3f& position, float maxDistance, float* distance) const;
    // As closestPoint, but of triangles exactly as near (a point nearest to
    // a shared corner or edge, or to split ones lying on top of each other)
    // the one of lowest index, whatever order a tree visits them in.
    SurfacePoint closestPointLowestOnTies(const Vec3f& position,
                                          float maxDistance = std::numeric_limits<float>::infinity()) const;
    SurfacePoint closestPointBruteForce(const Vec3f& position) const;
    bool intersectRay(const Vec3f& origin, const Vec3f& direction, SurfacePoint* hit = nullptr,
                      float* t = nullptr) const;

    const FittedBvh& bvh() const;       // built or refitted on first use
    const FittedBvh& freshBvh() const;  // built from scratch for this pose
    bool bvhIsRefitted() const;
    // Header of 7 words (node count, then the offsets of the six sections),
    // then nodes, boxes, triangle order, points, normals, triangles; null
    // without triangles.
    std::shared_ptr<const std::vector<uint32_t>> packForGpu() const;

private:
    void computeDerived(bool validate);
    void computeRestDerived();
    void updateShapeAndContentHash();
    SurfacePoint closestPointIn(const FittedBvh& tree, const Vec3f& position, float maxDistance, float* distance) const;
    bool intersectRayIn(const FittedBvh& tree, const Vec3f& origin, const Vec3f& direction, SurfacePoint* hit,
                        float* t) const;
};

// The cross product of a triangle's edges from its first corner, in double:
// it holds any float points' product, where a float one overflows past about
// 1.3e19 units.
std::array<double, 3> triangleCrossInDouble(const std::vector<Vec3f>& points, const ScalpMesh::Triangle& triangle);

// Sum of the triangle areas over triangles whose indices are all in range;
// non-finite areas add nothing.
double meshArea(const std::vector<Vec3f>& points, const std::vector<ScalpMesh::Triangle>& triangles);

// Scales the points about their centroid so meshArea becomes targetArea;
// false (nothing changed) when there is nothing to do or it cannot be done.
bool scalePointsToArea(std::vector<Vec3f>& points, const std::vector<ScalpMesh::Triangle>& triangles,
                       double targetArea);

// The mesh with its rest pose scaled to targetArea; the same pointer when
// there is no rest pose or nothing to scale.
std::shared_ptr<const ScalpMesh> withRestScaledToArea(std::shared_ptr<const ScalpMesh> mesh, double targetArea);

}  // namespace quorvane
