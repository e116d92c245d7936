#pragma once

// Library nodes in graphs: a node of type "node:<id>" is read as a Compound
// or Script node whose params carry the library's definition of the id (or
// a placeholder when the library has no valid node of it).

#include <string>

namespace quorvane {

// The text after "node:", else empty.
std::string libraryNodeIdFromType(const std::string& type);

// "node:" + id.
std::string libraryNodeType(const std::string& id);

// The params (empty text counts as {}; text that is not an object as an
// empty object) with "definition" in place, as compact JSON: a "definition"
// the params hold is kept, else the library's is added last. Writes
// "Script" or "Compound" into the type when one is given.
std::string libraryNodeDefinition(const std::string& id, const std::string& paramsText,
                                  std::string* typeName = nullptr);

// The name a node added from the library takes: "Soft Frizz" -> "softFrizz".
std::string libraryNodeName(const std::string& label);

}  // namespace quorvane
