#pragma once

// Readers of the "definition" a Compound or Script node holds: a JSON object
// with its subgraph ("graph"), input ports ("inputs") and exposed params
// ("expose"). Every user of a definition reads it through these.

#include <quorvane/graph/operator.h>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <vector>

namespace quorvane {

// The parsed definition; GraphError when the text is not a JSON object.
nlohmann::json parseDefinitionObject(const std::string& definition);

// Exposed param name to the "node.param" it drives, in name order.
std::map<std::string, std::string> definitionExpose(const std::string& definition);

// The subgraph as compact graph JSON, ready for loadGraphJson.
std::string definitionGraph(const std::string& definition);

// The node's input ports in the order the definition lists them. GraphError
// names a faulty input by its member ("inputs[0]: needs a \"name\"").
std::vector<PortSpec> definitionInputs(const std::string& definition);

// definitionInputs with its errors as a node file reports them: under
// "inputs: " unless they name their member already.
std::vector<PortSpec> nodeFileInputs(const std::string& definition);

}  // namespace quorvane
