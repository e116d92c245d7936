#include "library_lookup.h"

namespace quorvane::detail {

// The node library's records are not part of this build, so no id is found.
std::optional<LibraryNodeToAdd> libraryNodeToAdd(const std::string&, std::optional<double>) { return std::nullopt; }

}  // namespace quorvane::detail
