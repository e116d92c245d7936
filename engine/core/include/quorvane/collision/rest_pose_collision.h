#pragma once

// Push-out queries against an animated mesh through one distance field of its
// rest pose: a posed point is carried into the rest pose by the frame of its
// nearest mesh point, tested there, and the push is carried back.

#include <quorvane/collision/collision_info.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/cards/surface_frame.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvane {

class ScalpMesh;
class MeshDistanceField;
class PointIndex;

// Per-strand walk state, owned by the caller: one per strand and collision,
// passed to the queries of the strand's points from root to tip.
struct CollisionCursor {
    int64_t vertex = -1;      // the mesh point the next walk starts from; -1 for none
    Vec3f clearCentre;        // centre of a ball in which no push is needed
    float clearRadius = -1;   // at most 0: no ball
    Vec3f lastPoint;          // the mesh step's last closest-point query
    float lastDistance = -1;  // and the distance it found (a lower bound when nothing was within reach)

    // The last query shows the point farther than reach from the mesh, with
    // a margin for the rounding of both distances.
    bool provesClear(const Vec3f& point, float reach) const;
};

class RestPoseCollision {
public:
    // What depends on the rest pose alone; shared by every frame of an animation.
    struct Rest {
        std::shared_ptr<const ScalpMesh> restMesh;
        std::vector<StrandRoot> vertexRoots;   // each point on its longest incident edge; face -1 if isolated
        std::vector<int32_t> vertexEdges;      // the corner where that edge starts
        std::vector<uint32_t> neighbourStart;  // point count + 1
        std::vector<uint32_t> neighbours;      // ascending per point
    };

    // What depends on the posed points.
    struct Frame {
        std::shared_ptr<const Rest> rest;
        std::vector<Vec3f> points;
        std::vector<FrameMapping> mappings;  // posed frame -> rest frame, per point
        float maxEdgeLength = 0.0f;

        Frame();
        ~Frame();
        // Builds the point index once; a failed build is retried by the next caller.
        void buildIndex() const;
        const PointIndex& pointIndex() const { return *index; }
        const std::vector<uint32_t>& pointIndexVertices() const { return indexVertices; }

    private:
        mutable std::once_flag indexOnce;
        mutable std::unique_ptr<PointIndex> index;
        mutable std::vector<uint32_t> indexVertices;
    };

    // Null for a missing mesh, one without triangles or without a rest pose,
    // one in its rest pose, or a collision zone too thin for the field's cells.
    static std::shared_ptr<const RestPoseCollision> of(const std::shared_ptr<const ScalpMesh>& mesh, float offset,
                                                       float maxDepth, float band,
                                                       const DistanceFieldSettings& settings);

    // 0 clear, 1 pushed (displacement written), 2 undecided.
    int32_t query(const Vec3f& point, float offset, float maxDepth, float reach, Vec3f& displacement,
                  CollisionCursor& cursor, CollisionInfo* info) const;

    CollisionCursor cursorAt(const StrandRoot& root, const Vec3f& point) const;

    // The frame's points, neighbour table and mappings packed for the kernels;
    // built anew at each call.
    std::shared_ptr<const std::vector<uint32_t>> kernelData() const;

    std::shared_ptr<const Frame> frame;
    std::shared_ptr<const MeshDistanceField> field;
};

std::shared_ptr<RestPoseCollision::Rest> buildRest(const ScalpMesh& mesh);
std::shared_ptr<RestPoseCollision::Frame> buildFrame(const ScalpMesh& posed,
                                                     std::shared_ptr<const RestPoseCollision::Rest> rest);

}  // namespace quorvane
