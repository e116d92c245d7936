#include "child_nodes.h"

#include "parameter_copy.h"

#include <curve_builders.h>

#include <stdexcept>

namespace quorvane::arnold {

AtNode* makeChild(const AtNode* procedural, const char* type, const std::string& suffix) {
    const std::string name = AiNodeGetName(procedural) + suffix;
    AtUniverse* universe = AiNodeGetUniverse(procedural);
    // A second expansion of the same procedural replaces what the first one
    // made under this name; a node of the name elsewhere is not its own.
    if (AtNode* earlier = AiNodeLookUpByName(universe, name.c_str(), procedural)) AiNodeDestroy(earlier);
    AtNode* node = AiNode(universe, type, name.c_str(), procedural);
    if (node == nullptr) throw std::runtime_error("cannot make the " + std::string(type) + " node '" + name + "'");
    return node;
}

AtNode* makeStrandsNode(const AtNode* procedural, const CurveExportData& data, unsigned keys) {
    AtNode* curves = makeChild(procedural, "curves", "/strands");
    setCurveGeometry(curves, data, keys, AiNodeGetFlt(procedural, "width_scale"));
    AiNodeSetStr(curves, "mode", AiNodeGetInt(procedural, "mode") == 1 ? "thick" : "ribbon");
    for (const char* name : {"min_pixel_width", "motion_start", "motion_end"})
        AiNodeSetFlt(curves, name, AiNodeGetFlt(procedural, name));
    copyShapeAttributes(procedural, curves);
    return curves;
}

}  // namespace quorvane::arnold
