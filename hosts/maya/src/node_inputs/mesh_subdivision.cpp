/*
 * Follows a mesh plug to the node feeding it, derives a subdivision level from that node's
 * attributes, and stamps the level and its description onto a scalp. The scalp is shared and
 * const, so a change is made on a copy and an unchanged one is passed through.
 */
#include "mesh_subdivision.h"

#include "node_plugs.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>

namespace quorvane::maya {

// The source text is cleared first, so every path that returns 0 leaves it empty. It may be null.
int readSubdivision(const MPlug& meshPlug, std::string* source) {
    if (source) source->clear();
    if (meshPlug.isNull() || !meshPlug.isConnected()) return 0;
    const MPlug from = meshPlug.source();
    if (from.isNull()) return 0;
    MStatus status;
    MFnDependencyNode shape(from.node(), &status);
    if (!status) return 0;
    const bool arnold = shape.hasAttribute("aiSubdivType");
    const int type = arnold ? nodePlug(shape, "aiSubdivType").asInt() : 0;
    if (type == 1) {
        const int iterations =
            shape.hasAttribute("aiSubdivIterations") ? nodePlug(shape, "aiSubdivIterations").asInt() : 1;
        // An Arnold type of 1 settles the matter: with 0 iterations the result is 0, and the
        // smooth mesh preview is not consulted.
        if (iterations <= 0) return 0;
        if (source)
            *source = "Arnold catclark, " + std::to_string(iterations) + (iterations == 1 ? " iteration" : " iterations");
        return std::min(iterations, 3);
    }
    // Any other non-zero type also ends here; the preview counts only for type 0 or a shape
    // without the attribute.
    if (type != 0) return 0;
    if (!shape.hasAttribute("displaySmoothMesh") || nodePlug(shape, "displaySmoothMesh").asInt() == 0) return 0;
    const int level = shape.hasAttribute("smoothLevel") ? nodePlug(shape, "smoothLevel").asInt() : 0;
    if (level <= 0) return 0;
    if (source) *source = "smooth mesh preview, level " + std::to_string(level);
    return std::min(level, 3);
}

std::shared_ptr<const ScalpMesh> withRenderSubdivision(std::shared_ptr<const ScalpMesh> scalp, int level,
                                                       const std::string& source) {
    if (!scalp) return scalp;
    // The level is compared after clamping, so -1 matches a stored 0 and makes no copy.
    if (scalp->renderSubdivision == std::max(level, 0) && scalp->renderSubdivisionFrom == source) return scalp;
    auto copy = std::make_shared<ScalpMesh>(*scalp);
    copy->setRenderSubdivision(level, source);
    return copy;
}

std::shared_ptr<const ScalpMesh> withPlugSubdivision(std::shared_ptr<const ScalpMesh> scalp, const MPlug& meshPlug) {
    std::string source;
    const int level = readSubdivision(meshPlug, &source);
    return withRenderSubdivision(std::move(scalp), level, source);
}

}  // namespace quorvane::maya
