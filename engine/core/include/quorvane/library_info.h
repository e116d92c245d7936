#pragma once

// What a library node's type description (JSON) shows the node editor about the node
// file it came from. The node library installs the lookup of its records'
// versions; until then no library is present.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// The version of the library's valid record of a node id, none without one.
using LibraryVersionLookup = std::function<std::optional<int64_t>(const std::string& id)>;

// Installs the node library's lookup (an empty one removes it).
void setLibraryVersionLookup(LibraryVersionLookup lookup);

// Writes "label", "description" (when the definition has a text one) and
// "library" into the type description (JSON), for a definition that has "qvnode" and
// a text "id".
void addLibraryInfo(nlohmann::json& spec, const nlohmann::json& definition);

}  // namespace quorvane
