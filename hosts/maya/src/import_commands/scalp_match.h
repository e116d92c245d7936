#pragma once

// Whether a mesh is the scalp a groom file was made on. The roots are
// triangle indices and barycentric coordinates, so only counts and vertex
// indices are compared, never positions: a moved or posed scalp matches.

#include <quorvane/groom/groom_file.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

// The one-line finding: empty when the mesh fits (always without a file
// scalp); else "there is no mesh", "it has N vertices and the file's scalp
// M", or "its faces are not the file's scalp's (another topology or vertex
// order, T triangles against U)".
std::string scalpMismatch(const std::shared_ptr<const ScalpMesh>& mesh,
                          const std::shared_ptr<const ScalpMesh>& fileScalp);

// The colour sets an import makes on a new scalp mesh: the file scalp's
// sets in sorted order, leaving out those named like one of the groom's
// "vertices" maps (they travel in the map data).
std::vector<std::string> importColorSets(const GroomFile& file);

}  // namespace quorvane::maya
