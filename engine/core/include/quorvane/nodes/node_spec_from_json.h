#pragma once

// A node's ports and params computed from the node's own JSON: a Compound's
// come from its definition, an Input's output from its "type", a Script's
// from its script, and every node gains an input per param it feeds through
// a port. The form is that of nodeSpecJson, with "nodeVersion" and
// "outdated" added.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace quorvane {

// The node's definition (its params' "definition", as an object or as JSON
// text); an empty object when it has none or it does not parse.
nlohmann::json nodeDefinition(const nlohmann::json& node);

// The node's "version" when it is an integer, else the type's newest. A
// version is only compared, so one past 64 bits is held at INT64_MAX: newer
// than any type's, never wrapped to an old one.
int64_t nodeJsonVersion(const nlohmann::json& node, const nlohmann::json& typeSpec);

// "valueKind" becomes "any" on a Value port and is removed on any other.
void resetPortValueKind(nlohmann::json& port);

// The port type word a Compound definition's graph gives at its output node.
std::string definitionOutputType(const nlohmann::json& definition, int depth);

// The node is read, never changed. GraphError "unknown operator type
// '<type>'" for an unregistered type.
nlohmann::json nodeSpecFromJson(const nlohmann::json& node);

// The same from node text, as compact JSON. GraphError "a node is a JSON
// object" for text that is not one.
std::string nodeSpecJsonFromNode(const std::string& nodeJson);

}  // namespace quorvane
