/*
 * Decides whether a mesh can stand in for a groom file's scalp, and which of that scalp's colour
 * sets a newly made mesh should get. Both functions only read their arguments.
 */
#include "import_commands/scalp_match.h"

namespace quorvane::maya {

std::string scalpMismatch(const std::shared_ptr<const ScalpMesh>& mesh,
                          const std::shared_ptr<const ScalpMesh>& fileScalp) {
    if (!fileScalp) return "";
    if (!mesh) return "there is no mesh";
    if (mesh->points.size() != fileScalp->points.size())
        return "it has " + std::to_string(mesh->points.size()) + " vertices and the file's scalp " +
               std::to_string(fileScalp->points.size());
    // Exact comparison: the order of the triangles and of the corners in each one counts, because
    // roots refer to both.
    if (mesh->triangles == fileScalp->triangles) return "";
    return "its faces are not the file's scalp's (another topology or vertex order, " +
           std::to_string(mesh->triangles.size()) + " triangles against " +
           std::to_string(fileScalp->triangles.size()) + ")";
}

std::vector<std::string> importColorSets(const GroomFile& file) {
    std::vector<std::string> names;
    if (!file.data.scalp) return names;
    for (const std::string& name : file.data.scalp->colorSetNames()) {
        const auto map = file.data.maps.find(name);
        // Only the "vertices" kind drops a set; a texture map of the same name leaves it in.
        if (map != file.data.maps.end() && map->second.kind == "vertices") continue;
        names.push_back(name);
    }
    return names;
}

}  // namespace quorvane::maya
