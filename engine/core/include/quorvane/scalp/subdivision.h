#pragma once

// Catmull-Clark refinement of scalp meshes: plans built once per cage
// topology and applied to any pose, and the carrying of roots between a cage
// and its refinement.

#include <quorvane/foundation/rgba.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

// Polygon faces: face f owns face-vertices offsets[f] .. offsets[f + 1] - 1.
struct FaceList {
    std::vector<int32_t> offsets{0};
    std::vector<int32_t> vertices;

    size_t faceCount() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

class SubdivisionPlan {
public:
    // One level of refinement: the topology analysed once, then applied to
    // any number of per-vertex or per-face-vertex data sets. Refined numbering:
    // vertex points 0..V-1, edge points V..V+E-1, face points V+E..V+E+F-1.
    class Level {
    public:
        int32_t vertexCount = 0;
        int32_t edgeCount = 0;
        FaceList faces;
        std::vector<std::array<int32_t, 2>> edgeVertices;
        std::vector<std::array<int32_t, 2>> edgeFaces;  // second -1 unless exactly two uses
        std::vector<int32_t> faceVertexEdge;
        std::vector<uint8_t> vertexKind;  // 0 smooth, 1 boundary, 2 corner
        std::vector<std::array<int32_t, 2>> boundaryNeighbours;
        std::vector<int32_t> neighbourOffsets;
        std::vector<int32_t> neighbours;
        std::vector<int32_t> vertexFaceOffsets;
        std::vector<int32_t> vertexFaces;

        static std::unique_ptr<Level> build(FaceList faces, int32_t vertexCount);

        int32_t refinedCount() const { return vertexCount + edgeCount + static_cast<int32_t>(faces.faceCount()); }
        // One quad per input face-vertex, keeping the input winding.
        FaceList childFaces() const;
        std::vector<Vec3f> refinePoints(const std::vector<Vec3f>& points) const;
        std::vector<Vec2f> refineUvs(const std::vector<Vec2f>& uvs) const;
        std::vector<float> refineValues(const std::vector<float>& values, int components) const;
        std::vector<Rgba> refineFaceVaryingColors(const std::vector<Rgba>& colors) const;
    };

    struct PiecePlan {
        size_t firstTriangle = 0;
        size_t triangleCount = 0;
        size_t firstPoint = 0;
        size_t pointCount = 0;
        size_t firstRefinedTriangle = 0;
        size_t refinedTriangleCount = 0;
        size_t firstRefinedPoint = 0;
        size_t refinedPointCount = 0;
        std::shared_ptr<const SubdivisionPlan> plan;  // null: the piece stays at level 0
    };

    int levelCount = 0;
    size_t cagePointCount = 0;
    size_t cageFaceCount = 0;
    size_t refinedPointCount = 0;
    std::vector<int32_t> cornerFaceVertex;
    std::vector<int32_t> faceVertexCorner;
    std::vector<int32_t> cageFaceOffsets;
    std::vector<int32_t> faceTriangleOffsets;
    std::vector<int32_t> faceTriangles;
    std::vector<std::unique_ptr<Level>> levels;
    std::vector<std::unique_ptr<Level>> uvLevels;
    std::vector<ScalpMesh::Triangle> refinedTriangles;
    std::vector<Vec2f> refinedCornerUvs;
    std::vector<PiecePlan> pieces;  // composite plans only

    SubdivisionPlan() = default;
    SubdivisionPlan(const SubdivisionPlan&) = delete;
    SubdivisionPlan& operator=(const SubdivisionPlan&) = delete;

    // Through the process-wide "subdivision plans" cache (8 plans, least
    // recently used dropped). Throws as build does.
    static std::shared_ptr<const SubdivisionPlan> of(const ScalpMesh& cage, int levels);
    // A new plan; std::invalid_argument for levels outside 1..3.
    static std::shared_ptr<const SubdivisionPlan> build(const ScalpMesh& cage, int levels);
    // The plan linking cage to mesh, or null when they do not belong together.
    static std::shared_ptr<const SubdivisionPlan> planFor(const ScalpMesh& cage, const ScalpMesh& mesh);

    ScalpMesh apply(const ScalpMesh& cage) const;
    std::vector<Vec3f> refinePoints(const std::vector<Vec3f>& cagePoints) const;
    std::vector<float> refineValues(const std::vector<float>& values, int components) const;
    std::vector<Rgba> refineCornerColors(const std::vector<Rgba>& cornerColors) const;

    // Roots between the refined mesh and the cage; invalid roots give (-1, 0, 0).
    StrandRoot cageRoot(const StrandRoot& refined) const;
    StrandRoot refinedRoot(const StrandRoot& onCage) const;

    const PiecePlan* pieceOfCageTriangle(int64_t triangle) const;
    const PiecePlan* pieceOfRefinedTriangle(int64_t triangle) const;

    bool isComposite() const { return !pieces.empty(); }

private:
    static std::shared_ptr<const SubdivisionPlan> buildByPieces(const ScalpMesh& cage, int levels,
                                                                const std::vector<int>& pieceLevels);
};

// The Scalp node's subdivision text as levels 0..3: "off" and "0" give 0, one
// digit 1..9 gives itself, anything else the fallback; then clamped.
int parseSubdivisionLevels(const std::string& text, int fallback);

// The cage refined by levels (clamped to 0..3) and linked to it; the cage
// itself for 0 levels or a cage without triangles.
std::shared_ptr<const ScalpMesh> subdivideScalp(const std::shared_ptr<const ScalpMesh>& cage, int levels);

// As subdivideScalp, reusing the previous result when only points moved (or
// nothing changed at all).
std::shared_ptr<const ScalpMesh> subdivideScalpReusing(const std::shared_ptr<const ScalpMesh>& cage, int levels,
                                                       const std::shared_ptr<const ScalpMesh>& previousCage,
                                                       const std::shared_ptr<const ScalpMesh>& previousResult);

// A scalp seen with its cage and plan, when it is a refinement linked to one.
struct SubdividedScalp {
    std::shared_ptr<const ScalpMesh> mesh;
    std::shared_ptr<const ScalpMesh> cage;
    std::shared_ptr<const SubdivisionPlan> plan;

    SubdividedScalp() = default;
    explicit SubdividedScalp(std::shared_ptr<const ScalpMesh> meshIn);

    // The cage's rest position under a root on mesh.
    Vec3f cageRestPositionOr(const StrandRoot& root, const Vec3f& fallback) const;
    // The rest position of a root given on the cage (on mesh without a cage).
    Vec3f cageRootRestPositionOr(const StrandRoot& root, const Vec3f& fallback) const;
};

}  // namespace quorvane
