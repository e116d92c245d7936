#pragma once

// The groom node's plugs the brush reads directly, and the two refusals
// every stroke shares: a locked groom and a groom from a referenced file.

#include <maya/MDagPath.h>
#include <maya/MObject.h>

#include <string>

namespace quorvane::maya {

// The string plug's value; empty when the node has no such plug.
std::string plugText(const MObject& node, const char* name);
// False when the node has no such plug.
bool plugBool(const MObject& node, const char* name);
int plugInt(const MObject& node, const char* name);

bool isLockedGroom(const MObject& node);
// From a referenced file and no allowReferenceEdits plug that is on.
bool refusesReferenceEdits(const MObject& node);
// "<partial path>: the groom is from a referenced file; ..."
std::string referencedGroomMessage(const MDagPath& path);

}  // namespace quorvane::maya
