#pragma once

// Whether another groom shape of the scene uses a map file or bakes its
// cards to a prefix, so that a groom neither paints into nor bakes over
// another groom's files.

#include <maya/MObject.h>

#include <string>

namespace quorvane::maya {

// The node's card bake prefix (from its cardMaps text) resolved for the
// node, with one "x" appended (see isCardBakeFile); empty without a bake.
std::string cardBakePrefixOf(const MObject& node);
// Another groom shape names the file as a texture map or holds it in its card bake.
bool isMapFileShared(const MObject& node, const std::string& file);
// Another groom shape bakes its cards to the prefix.
bool isCardPrefixShared(const MObject& node, const std::string& prefix);

// The file-safe form of the name, or of it with "_2", "_3" and on, whose
// card bake prefix in the folder no other groom shape of the scene uses.
std::string uniqueBakeName(const MObject& node, const std::string& folder, const std::string& name);
// folder + "/" + name; the name alone for an empty folder.
std::string bakeFileStem(const std::string& folder, const std::string& name);

}  // namespace quorvane::maya
