/*
 * Reads groom attributes by name and builds the stroke refusals on those reads. Every read goes
 * through one lookup that yields a null plug for a bad node or a missing attribute, which the
 * typed readers turn into an empty string, false or 0.
 */
#include "groom_node_plugs.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MString.h>

namespace quorvane::maya {

namespace {

// Asks hasAttribute first, so a name the node lacks gives a null plug instead of a failed
// findPlug.
MPlug plugOf(const MObject& node, const char* name) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status || !fn.hasAttribute(name)) return MPlug();
    return fn.findPlug(name, true);
}

}  // namespace

std::string plugText(const MObject& node, const char* name) {
    const MPlug plug = plugOf(node, name);
    return plug.isNull() ? std::string() : std::string(plug.asString().asChar());
}

bool plugBool(const MObject& node, const char* name) {
    const MPlug plug = plugOf(node, name);
    return !plug.isNull() && plug.asBool();
}

int plugInt(const MObject& node, const char* name) {
    const MPlug plug = plugOf(node, name);
    return plug.isNull() ? 0 : plug.asInt();
}

bool isLockedGroom(const MObject& node) { return plugBool(node, "locked"); }

bool refusesReferenceEdits(const MObject& node) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    // A referenced groom without the attribute reads as false here and is refused; an invalid node
    // is not.
    return status && fn.isFromReferencedFile() && !plugBool(node, "allowReferenceEdits");
}

std::string referencedGroomMessage(const MDagPath& path) {
    return std::string(path.partialPathName().asChar()) +
           ": the groom is from a referenced file; brushing would record its whole guide data as a reference edit. "
           "Edit it in its own scene, or add a boolean attribute allowReferenceEdits (on) to allow it";
}

}  // namespace quorvane::maya
