#pragma once

// The graph JSON: the one text every groom, preset, node file and host
// stores its node graph in.

#include <quorvane/graph/graph_document.h>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorvane {

class Operator;

// The whole load; a blank text or "{}" gives the built-in default graph.
// Every failure is a GraphError.
GraphDocument loadGraphJson(const std::string& text);

// Reads a parsed graph into the document; loadGraphJson wraps it so that
// every failure is a GraphError.
void readGraphJson(GraphDocument& document, const nlohmann::json& value);

// The document's graph JSON, indented by 2 spaces, members in key order.
std::string writeGraphJson(const GraphDocument& document);

// The built-in default graph text (1173 bytes), made once.
const std::string& defaultGraphJson();

// Sets a node's params from a params object given as text, skipping
// without a word whatever cannot be read.
Operator& applyParamsJson(Operator& op, const std::string& typeName, const std::string& paramsText);

}  // namespace quorvane
