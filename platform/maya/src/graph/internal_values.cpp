// Internal attributes: Maya hands every set of one to the node's
// setInternalValue before storing it, so a node can watch or keep it.

#include "model/model.h"

#include <maya/MDataHandle.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>

using namespace mayastandin;

bool mayastandin::offerInternalSet(Node* node, const PlugPath& path, const Value& value) {
    if (!node || !node->user || path.empty() || !path.back().attr->internal) return false;
    const MPlug plug(scene().sharedOf(node), path);
    const MDataHandle handle(std::make_shared<const Value>(value), path);
    return node->user->setInternalValue(plug, handle);
}
