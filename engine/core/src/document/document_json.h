#pragma once

// Small readers the document operations share.

#include <quorvane/foundation/built_once.h>
#include <quorvane/graph/operator.h>

#include <quorvane/platform/json.h>

#include <memory>
#include <string>

namespace quorvane::detail {

// An object member, or the fallback when the member is absent; a member of
// another type is the JSON library's type error.
inline std::string textOr(const nlohmann::json& object, const char* key, const char* fallback) {
    return object.value(key, std::string(fallback));
}

// Whether the graph's "output" names the node. A graph with no output node
// leaves the member out, and then names no node, not even one that carries
// the empty name; an output that is not text is the library's type error.
inline bool namesOutput(const nlohmann::json& graph, const std::string& name) {
    const auto found = graph.find("output");
    return found != graph.end() && found->get<std::string>() == name;
}

// A member's text without copying; empty for a missing member, the
// library's type error for a value that is no object or a member that is
// not text.
inline const std::string& textRef(const nlohmann::json& object, const char* key) {
    static BuiltOnce<const std::string> kEmpty;
    if (!object.is_object()) object.get<nlohmann::json::object_t>();  // the library's type error
    const auto found = object.find(key);
    return found == object.end() ? kEmpty.get([] { return std::string(); }) : found->get_ref<const std::string&>();
}

// JSON text parsed without throwing; a text nesting deeper than the engine
// reads is a discarded value too, so that nothing recursive walks it.
nlohmann::json parseQuietly(const std::string& text);

// True for a JSON object with a "qvnode" member and a text "id".
inline bool isLibraryDefinition(const nlohmann::json& definition) {
    return definition.is_object() && definition.contains("qvnode") && definition.contains("id") &&
           definition.at("id").is_string();
}

// A new operator of a registered type with the params the text gives.
std::unique_ptr<Operator> createOperatorFromJson(const std::string& type, const std::string& paramsText);

}  // namespace quorvane::detail
