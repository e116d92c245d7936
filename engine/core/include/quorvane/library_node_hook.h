#pragma once

// Where the graph meets the node library: the library installs a finder of
// node files' definitions; until it does, no library is present.

#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// The definition text (JSON) of the node file with that library id, or none.
using LibraryNodeFinder = std::function<std::optional<std::string>(const std::string& id)>;

// Installed by the node library at start-up; an empty finder removes it.
void setLibraryNodeFinder(LibraryNodeFinder finder);
bool libraryPresent();

// The params of a library node with its "definition" filled in: the node
// file's when one is found, else a placeholder with one Strands input. Sets
// typeName to "Script" or "Compound"; returns compact JSON. Throws GraphError
// for params or a definition that are not valid JSON.
std::string libraryNodeDefinition(const std::string& id, const std::string& paramsText, std::string& typeName);

}  // namespace quorvane
