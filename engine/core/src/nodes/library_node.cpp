/*
 * Links library ids to node types, completes a library node's params with its definition, and
 * makes node names from labels. libraryNodeDefinition() does the main work, and
 * installNodeLibrary() stores it as the resolver through which graph code reaches it.
 */
#include <quorvane/nodes/library_node.h>

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/foundation/engine_tables.h>
#include <quorvane/graph/graph_json_library.h>
#include <quorvane/nodes/node_library.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

namespace quorvane {

namespace {

using nlohmann::ordered_json;

// Spelled out because std::isalnum depends on the locale and is undefined for negative char
// values.
bool asciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// An empty result means the type is not a library node's; the bare prefix gives the same.
std::string libraryNodeIdFromType(const std::string& type) {
    if (type.compare(0, libraryNodeTypePrefix.size(), libraryNodeTypePrefix) != 0) return std::string();
    return type.substr(libraryNodeTypePrefix.size());
}

std::string libraryNodeType(const std::string& id) { return std::string(libraryNodeTypePrefix) + id; }

// A definition already in the params wins over the library's, so a saved graph keeps its own even
// if the library file has changed since.
std::string libraryNodeDefinition(const std::string& id, const std::string& paramsText, std::string* typeName) {
    // Text too deep to walk is read as no params, as text that does not parse.
    ordered_json params = detail::jsonNestsWithin(paramsText)
                              ? quorvane::platform::parseJsonC<ordered_json>(
                                    paramsText.empty() ? std::string("{}") : paramsText, nullptr, false)
                              : ordered_json();
    // Text that does not parse, or holds something other than an object, counts as no params.
    if (!params.is_object()) params = ordered_json::object();
    std::string type;
    if (!params.contains("definition")) {
        if (const std::optional<LibraryNodeInfo> record = findLibraryEntry(id)) {
            params["definition"] = quorvane::platform::parseJsonC<ordered_json>(record->definition);
        } else {
            // The placeholder keeps the graph loadable until the file shows up.
            return placeholderLibraryNode(id, params.dump(), typeName ? *typeName : type);
        }
    }
    if (typeName) {
        const ordered_json& definition = params["definition"];
        // The definition may be an object or JSON text inside a string. Such text has its nesting
        // checked before it is parsed, and if it cannot be read the type falls back to "Compound".
        const bool readable =
            !definition.is_string() || detail::jsonNestsWithin(definition.get_ref<const std::string&>());
        const ordered_json parsed = !readable                ? ordered_json()
                                    : definition.is_string() ? quorvane::platform::parseJsonC<ordered_json>(
                                                                   definition.get<std::string>(), nullptr, false)
                                                             : definition;
        *typeName = parsed.is_object() && parsed.contains("script") ? "Script" : "Compound";
    }
    return params.dump();
}

// Drops everything but ASCII letters and digits and capitalises the letter after each gap: "Hair
// tools 2" gives "hairTools2", and "3 strands" gives "node3Strands".
std::string libraryNodeName(const std::string& label) {
    std::string name;
    bool capitalise = false;
    for (const char c : label) {
        if (asciiLetterOrDigit(c)) {
            name.push_back(capitalise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            capitalise = false;
        } else {
            // Separators before the first kept character do not count as a gap.
            capitalise = !name.empty();
        }
    }
    // Runs before the first letter is lowered, so name[0] exists there even for an empty label.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "node" + name;
    if (name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

void installNodeLibrary() {
    detail::storeLibraryNodeResolver([](const std::string& id, const std::string& paramsText, std::string& type) {
        return libraryNodeDefinition(id, paramsText, &type);
    });
}

}  // namespace quorvane
