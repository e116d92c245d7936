#pragma once

// Distances along the skin: a front propagates over a surface graph from a
// source root out to a radius, keeping anchors where shortest paths bend, so
// that smooth skin gets straight-line distances and an ear, a fold or a thin
// shell gets the way round. A set of fronts answers, per query point, how far
// it is from a source along the surface and how much a direction carried
// along the surface turns against one carried straight (the twist).

#include <quorvane/foundation/strand_root.h>
#include <quorvane/growth/surface_graph.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct FrontNode {
    uint32_t vertex = 0;
    float distance = 0.0f;    // along the surface; +inf until first relaxed
    float pathLength = 0.0f;  // of the graph path that reached it
    uint32_t anchor = 0;      // 0 is the source
};

struct FrontAnchor {
    Vec3f position;
    Vec3f normal;
    Vec3f reference;  // a direction carried along the surface from the source
    float distance = 0.0f;
    float pathLength = 0.0f;
};

struct SurfaceFront {
    StrandRoot root;
    Vec3f position;
    Vec3f normal;
    float radius = 0.0f;
    std::vector<FrontAnchor> anchors;
    std::vector<FrontNode> nodes;    // in the order first touched
    std::vector<uint32_t> occluded;  // triangles near the source not reached straight; ascending
    std::vector<uint32_t> slots;     // open addressing by vertex: 0 empty, else node index + 1

    const FrontNode* find(uint32_t vertex) const;
};

// A new front over the graph; the root must be on one of its triangles.
std::shared_ptr<const SurfaceFront> buildSurfaceFront(const SurfaceGraph& graph, const StrandRoot& root, float radius);

// How many fronts were built in this process.
uint64_t surfaceFrontBuilds();

// The query point of SurfaceFronts::distance, owned by the caller.
struct FrontQuery {
    StrandRoot root;
    Vec3f position;  // in the pose the graph was built from
    Vec3f normal;    // filled on first use
    bool hasNormal = false;
};

struct FrontDistance {
    enum Kind : int32_t { NoAnswer = 0, Unreached = 1, Straight = 2, AlongSurface = 3 };
    Kind kind = NoAnswer;
    float distance = 0.0f;
    float twist = 0.0f;  // radians
};

class SurfaceFronts {
public:
    // Reuses the previous set's unchanged fronts and occlusion counts when it
    // runs on the same graph with as many sources; builds the missing fronts
    // in parallel. Make it with std::make_shared.
    SurfaceFronts(std::shared_ptr<const SurfaceGraph> graph, const std::vector<StrandRoot>& roots,
                  const std::vector<float>& radii, const SurfaceFronts* previous);

    // squaredStraight: the squared straight-line distance from the query to
    // the front's source.
    FrontDistance distance(size_t front, FrontQuery& query, float squaredStraight) const {
        const int32_t f = query.root.face;
        if (answersStraight(front, f, clearFace(f), squaredStraight)) {
            FrontDistance straight;
            straight.kind = FrontDistance::Straight;
            return straight;
        }
        return distanceAround(front, query, squaredStraight);
    }

    // The common answer, inline: a query on `face` is answered Straight when
    // it lies on the source's triangle, or on one no front lists occluded
    // (clearFace) well inside the radius. A caller asking many fronts about
    // one face looks at the face once.
    bool clearFace(int32_t face) const {
        return face >= 0 && static_cast<size_t>(face) < triangles_ && (*occlusion)[static_cast<size_t>(face)] == 0;
    }
    bool answersStraight(size_t front, int32_t face, bool faceClear, float squaredStraight) const {
        if (front >= sourceFaces_.size() || sourceFaces_[front] < 0) return false;
        if (face < 0 || static_cast<size_t>(face) >= triangles_) return false;
        return face == sourceFaces_[front] || (faceClear && clearRadiiSquared[front] > squaredStraight);
    }

    std::shared_ptr<const SurfaceGraph> graph;
    std::vector<std::shared_ptr<const SurfaceFront>> fronts;  // null for a source without one
    std::shared_ptr<const std::vector<int32_t>> occlusion;    // per triangle: fronts listing it occluded
    std::vector<float> clearRadiiSquared;
    uint64_t built = 0;  // fronts built by this set itself

private:
    FrontDistance distanceAround(size_t front, FrontQuery& query, float squaredStraight) const;

    // Each front's source triangle (-1 for none) and the graph's triangle
    // count, flat for the inline answer.
    std::vector<int32_t> sourceFaces_;
    size_t triangles_ = 0;
};

}  // namespace quorvane
