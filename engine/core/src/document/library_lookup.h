#pragma once

// The node library as adding a node reads it.

#include <quorvane/platform/json.h>

#include <optional>
#include <string>

namespace quorvane::detail {

// What a node added from the library is made of.
struct LibraryNodeToAdd {
    std::string type;           // "Compound" or "Script"
    std::string name;           // from the node file's label ("Soft Frizz": softFrizz)
    nlohmann::json definition;  // the node file, fitted to the groom size
};

// None when the library has no valid node file of the id.
std::optional<LibraryNodeToAdd> libraryNodeToAdd(const std::string& id, std::optional<double> groomSize);

}  // namespace quorvane::detail
