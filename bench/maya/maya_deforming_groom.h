#pragma once
// The groom shape benchmarks' scene: the plug-in's shape on a grid scalp of
// (grid + 1)^2 vertices over 10 x 10 units, deforming through the stand-in's
// time deformer, with the given graph.

#include "groom_shape.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

namespace quorvane::bench {

// Empties the scene when a benchmark ends, while the process's statics that
// its nodes use are still alive (a scene left to the exit crashes there).
struct SceneScope {
    ~SceneScope() { mayastandin::reset(); }
};

inline maya::GroomShape* deformingGroomShape(int grid, const char* graph) {
    using namespace quorvane::maya;
    mayastandin::reset();
    testing::registerShapeTypes();
    const mayastandin::GroomNodes nodes = testing::createGroomOn("groom1", testing::gridMesh(grid, grid, 10.0f));
    testing::animateScalp("groom1");
    testing::setText(nodes.shape, "graph", graph);
    return dynamic_cast<GroomShape*>(MFnDependencyNode(nodes.shape).userNode());
}

}  // namespace quorvane::bench
