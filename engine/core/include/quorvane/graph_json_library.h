#pragma once

// How graph JSON reads a library node ("node:<id>"): the node library
// installs its resolver at start-up; until then no library is present and
// such a node gets the placeholder definition.

#include <functional>
#include <string>

namespace quorvane {

// (library node id, params text, type name to set) -> params text whose
// "definition" holds the node's definition; sets the type name to
// "Compound" or "Script".
using LibraryNodeResolver =
    std::function<std::string(const std::string& id, const std::string& paramsText, std::string& typeName)>;

// Installs the node library's resolver (an empty one removes it).
void setLibraryNodeResolver(LibraryNodeResolver resolver);

// The installed resolver's answer, or the placeholder's without one.
std::string resolveLibraryNode(const std::string& id, const std::string& paramsText, std::string& typeName);

// The answer when no node file of that id exists: the params keep their own
// "definition", else get {"qvnode": 1, "id": id, "inputs": [a Strands
// input]}. Compact JSON, members in insertion order.
std::string placeholderLibraryNode(const std::string& id, const std::string& paramsText, std::string& typeName);

}  // namespace quorvane
