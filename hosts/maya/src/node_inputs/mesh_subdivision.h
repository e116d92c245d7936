#pragma once

// The Catmull-Clark levels a renderer refines a scalp by, read from the mesh
// shape connected to a mesh input: Arnold's subdivision settings, else
// Maya's smooth mesh preview.

#include <maya/MPlug.h>

#include <memory>
#include <string>

namespace quorvane {
class ScalpMesh;
}

namespace quorvane::maya {

// Level 0 to 3; the source text carries the uncapped number ("Arnold
// catclark, 5 iterations", "smooth mesh preview, level 2"), empty for 0.
int readSubdivision(const MPlug& meshPlug, std::string* source);
// The same scalp when the level and text already match, else a copy with them.
std::shared_ptr<const ScalpMesh> withRenderSubdivision(std::shared_ptr<const ScalpMesh> scalp, int level,
                                                       const std::string& source);
std::shared_ptr<const ScalpMesh> withPlugSubdivision(std::shared_ptr<const ScalpMesh> scalp, const MPlug& meshPlug);

}  // namespace quorvane::maya
