#include "child_nodes.h"

#include "parameter_copy.h"

#include <curve_builders.h>

#include <quorvane/export/output_allocation.h>

#include <stdexcept>
#include <vector>

namespace quorvane::arnold {

void resetChild(AtNode* node) {
    std::vector<AtString> names;
    AtParamIterator* params = AiNodeEntryGetParamIterator(AiNodeGetNodeEntry(node));
    while (!AiParamIteratorFinished(params)) names.push_back(AiParamGetName(AiParamIteratorGetNext(params)));
    AiParamIteratorDestroy(params);
    // Names first: a reset user parameter leaves the node.
    AtUserParamIterator* user = AiNodeGetUserParamIterator(node);
    while (!AiUserParamIteratorFinished(user))
        names.push_back(AtString(AiUserParamGetName(AiUserParamIteratorGetNext(user))));
    AiUserParamIteratorDestroy(user);
    const AtString kName("name");
    for (const AtString& name : names)
        if (name != kName) AiNodeResetParameter(node, name.c_str());
}

AtNode* makeChild(const AtNode* procedural, const char* type, const std::string& suffix) {
    const std::string name = AiNodeGetName(procedural) + suffix;
    AtUniverse* universe = AiNodeGetUniverse(procedural);
    // A second expansion of the same procedural takes up what the first one
    // made under this name, never destroying it: other procedurals expanding
    // meanwhile walk the universe's nodes and read their names. A node of
    // the name elsewhere is not its own.
    if (AtNode* earlier = AiNodeLookUpByName(universe, name.c_str(), procedural)) {
        if (AiNodeIs(earlier, type)) {
            resetChild(earlier);
            return earlier;
        }
        // Never one of this procedural's own: each suffix has one type.
        AiNodeDestroy(earlier);
    }
    AtNode* node = AiNode(universe, type, name.c_str(), procedural);
    if (node == nullptr) throw std::runtime_error("cannot make the " + std::string(type) + " node '" + name + "'");
    return node;
}

AtNode* makeStrandsNode(const AtNode* procedural, const CurveExportData& data, unsigned keys) {
    outputAllocation("Arnold curves");
    AtNode* curves = makeChild(procedural, "curves", "/strands");
    setCurveGeometry(curves, data, keys, AiNodeGetFlt(procedural, "width_scale"));
    AiNodeSetStr(curves, "mode", AiNodeGetInt(procedural, "mode") == 1 ? "thick" : "ribbon");
    for (const char* name : {"min_pixel_width", "motion_start", "motion_end"})
        AiNodeSetFlt(curves, name, AiNodeGetFlt(procedural, name));
    copyShapeAttributes(procedural, curves);
    return curves;
}

}  // namespace quorvane::arnold
