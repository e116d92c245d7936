/*
 * Finds plugs by name and reads them so that a missing attribute becomes a null plug, and a null
 * plug an empty text or false, without checks by callers.
 */
#include "node_plugs.h"

namespace quorvane::maya {

MPlug nodePlug(const MFnDependencyNode& node, const char* name) {
    if (!node.hasAttribute(name)) return MPlug();
    return node.findPlug(name, true);
}

std::string plugText(const MPlug& plug) {
    if (plug.isNull()) return std::string();
    return plug.asString().asChar();
}

std::string plugText(const MFnDependencyNode& node, const char* name) { return plugText(nodePlug(node, name)); }

bool isConnectedInput(const MPlug& plug) { return !plug.isNull() && plug.isDestination(); }

}  // namespace quorvane::maya
