/*
 * Fills a node's spec with a label, a description and a "library" object taken from the node's own
 * definition, and sets the definition's version against the one the library holds now to tell
 * whether an update is on offer.
 */
#include <quorvane/nodes/library_info.h>

#include <quorvane/nodes/node_library.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_integer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

using nlohmann::json;

namespace {

std::string textMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// The definition must hold "id" as text, or at() or get() throws before spec is touched; the other
// members may be missing.
void addLibraryInfo(json& spec, const json& definition) {
    const std::string id = definition.at("id").get<std::string>();
    const auto versionMember = definition.find("version");
    // Only compared: a version past 64 bits is newer than any, never wrapped.
    const bool written = versionMember != definition.end() && versionMember->is_number_integer();
    // No whole-number version compares as 0, so a library entry of version 1 or more is then an
    // update.
    const int64_t version = written ? detail::jsonComparedInteger(*versionMember) : 0;
    const std::optional<LibraryNodeInfo> record = findLibraryEntry(id);

    const std::string label = textMember(definition, "label");
    spec["label"] = label.empty() ? id : label;
    const auto description = definition.find("description");
    if (description != definition.end() && description->is_string()) spec["description"] = *description;

    json library = json::object();
    library["id"] = id;
    library["version"] = written ? *versionMember : json(version);
    // An id the library lacks reads as latest 0 with no update; a held 1 against a record of 2
    // offers one.
    library["latest"] = record ? record->version : int64_t(0);
    library["updateAvailable"] = record.has_value() && version < record->version;
    library["embedded"] = definition.contains("graph") || definition.contains("script");
    library["kind"] = definition.contains("script") ? "script" : "compound";
    for (const char* key : {"category", "author", "license", "icon"}) library[key] = textMember(definition, key);
    spec["library"] = std::move(library);
}

}  // namespace quorvane
