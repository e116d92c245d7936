#pragma once

// The visible scene meshes near a groom, kept as engine meshes so overlays
// pulled toward the camera stop short of them. Each mesh is rebuilt only
// when its stamp changes; the groom's own scalp stands for its scene mesh.

#include <maya/MBoundingBox.h>
#include <maya/MObject.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
class ScalpMesh;
}

namespace quorvane::maya {

struct OverlayOccluder {
    std::string path;  // full DAG path of the mesh shape
    uint64_t stamp = 0;
    std::shared_ptr<const ScalpMesh> mesh;  // world space
    bool scalp = false;                     // the groom's own scalp object
};

// What the override keeps between collections.
struct OverlayOccluderState {
    static constexpr int64_t kNeverCollected = INT64_MIN;
    std::vector<OverlayOccluder> list;
    std::shared_ptr<const ScalpMesh> scalp;  // the scalp last used, for its identity
    MBoundingBox scalpBox;                   // of its points
    int64_t collectedAt = kNeverCollected;   // steady-clock nanoseconds
};

// Scenes heavier than this near the groom keep the meshes found first.
constexpr uint64_t kOccluderPolygonBudget = 3000000;
constexpr int64_t kOccluderCollectEveryNs = 500000000;

// One walk over the scene's meshes, depth first.
struct OccluderSearch {
    MBoundingBox box;                // world box the meshes must touch
    std::string scalpPath;           // the scene mesh the groom grows from
    std::set<std::string> excluded;  // the groom's own card meshes
    std::shared_ptr<const ScalpMesh> scalp;
};
std::vector<OverlayOccluder> findOverlayOccluders(const OccluderSearch& search,
                                                  const std::vector<OverlayOccluder>& previous);

// The full path of the mesh whose "worldMesh" feeds the shape's inMesh;
// empty when inMesh has another source or none.
std::string scalpMeshPath(const MObject& shapeNode);
// The full paths of every node the shape's outCards feeds.
std::set<std::string> cardMeshPaths(const MObject& shapeNode);

}  // namespace quorvane::maya
