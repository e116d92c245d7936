#pragma once

// What a library node's type description (JSON) shows the node editor about the node
// file it came from, and what the node library holds of it now.

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

// Writes "label", "description" (when the definition has a text one) and
// "library" into the type description (JSON), for a definition that has "qvnode" and
// a text "id"; "latest" and "updateAvailable" read the library's valid
// record of the id.
void addLibraryInfo(nlohmann::json& spec, const nlohmann::json& definition);

}  // namespace quorvane
