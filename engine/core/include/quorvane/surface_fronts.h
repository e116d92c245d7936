#pragma once

// Distances along the skin: a front propagates over a surface graph from a
// source root out to a radius, keeping anchors where shortest paths bend, so
// that smooth skin gets straight-line distances and an ear, a fold or a thin
// shell gets the way round. A set of fronts answers, per query point, how far
// it is from a source along the surface and how much a direction carried
// along the surface turns against one carried straight (the twist).

#include <quorvane/strand_root.h>
#include <quorvane/surface_graph.h>
#include <quorvane/vec.h>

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
        // The common answer, inline: the query lies on the source's triangle,
        // or on one no front lists occluded well inside the radius.
        if (front < sourceFaces_.size() && sourceFaces_[front] >= 0) {
            const int32_t f = query.root.face;
            if (f >= 0 && static_cast<size_t>(f) < triangles_ &&
                (f == sourceFaces_[front] ||
                 ((*occlusion)[static_cast<size_t>(f)] == 0 && clearRadiiSquared[front] > squaredStraight))) {
                FrontDistance straight;
                straight.kind = FrontDistance::Straight;
                return straight;
            }
        }
        return distanceAround(front, query, squaredStraight);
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
