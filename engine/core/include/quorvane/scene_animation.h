#pragma once

// Whether a groom's strands can change from one time to another: exports of
// frame ranges and the renderers' motion keys evaluate a still groom once.

namespace quorvane {

class GroomScene;

// An animated scalp cache, a guide cache, or a graph that reads the time;
// throws what probing the graph throws.
bool sceneChangesOverTime(const GroomScene& scene);

}  // namespace quorvane
