#pragma once

// Plug access the readers share: plugs found by long name (networked), read
// in the caller's DG context.

#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>

#include <string>

namespace quorvane::maya {

// The node's plug of that name; a null plug when the node has no such attribute.
MPlug nodePlug(const MFnDependencyNode& node, const char* name);

// The plug's text; empty for a null plug.
std::string plugText(const MPlug& plug);
std::string plugText(const MFnDependencyNode& node, const char* name);

// The plug is the destination of a connection.
bool isConnectedInput(const MPlug& plug);

}  // namespace quorvane::maya
