#pragma once

// How graph JSON reads a library node ("node:<id>"): the node library's
// resolver, installed by the built-in registration; without the library
// such a node gets the placeholder definition.

#include <functional>
#include <string>

namespace quorvane {

// (library node id, params text, type name to set) -> params text whose
// "definition" holds the node's definition; sets the type name to
// "Compound" or "Script".
using LibraryNodeResolver =
    std::function<std::string(const std::string& id, const std::string& paramsText, std::string& typeName)>;

// Replaces the resolver (an empty one removes it). The built-in
// registration, which installs the node library's, runs first, so a
// replacement is never overwritten by it later.
void setLibraryNodeResolver(LibraryNodeResolver resolver);

// The installed resolver's answer, or the placeholder's without one. Makes
// the built-in registry first, so the node library's resolver is in place
// from the first graph read on.
std::string resolveLibraryNode(const std::string& id, const std::string& paramsText, std::string& typeName);

namespace detail {
// Stores the resolver as it is; the built-in registration installs the node
// library's through this while the registry is being made.
void storeLibraryNodeResolver(LibraryNodeResolver resolver);
}  // namespace detail

// The answer when no node file of that id exists: the params keep their own
// "definition", else get {"qvnode": 1, "id": id, "inputs": [a Strands
// input]}. Compact JSON, members in insertion order.
std::string placeholderLibraryNode(const std::string& id, const std::string& paramsText, std::string& typeName);

}  // namespace quorvane
