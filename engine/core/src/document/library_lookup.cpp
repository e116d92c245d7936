/*
 * Looks an id up among the library's entries and turns the one found into the type, name and
 * definition a new node is made of; an id with no entry gives nullopt.
 */
#include "library_lookup.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/nodes/library_node.h>
#include <quorvane/nodes/node_library.h>

namespace quorvane::detail {

std::optional<LibraryNodeToAdd> libraryNodeToAdd(const std::string& id, std::optional<double> groomSize) {
    const std::optional<LibraryNodeInfo> entry = findLibraryEntry(id);
    if (!entry) return std::nullopt;
    LibraryNodeToAdd node;
    // Any kind but "script" becomes a Compound.
    node.type = entry->kind == "script" ? "Script" : "Compound";
    node.name = libraryNodeName(entry->label);
    node.definition =
        quorvane::platform::parseJsonC<nlohmann::json>(libraryNodeParamsJson(*entry, groomSize)).at("definition");
    return node;
}

}  // namespace quorvane::detail
