#pragma once

// The node library's side of every host's add-node menu.

#include <optional>
#include <string>

namespace quorvane {

// Compact JSON {"nodes": [add-node entries of type "node:<id>"], "errors":
// [{"path", "id", "error"}], "dirs", "userDir"}. Reads the folders anew.
std::string libraryNodes();

// The index of the built-in category the text names by id or title (blanks
// around it and letter case aside), or none.
std::optional<std::size_t> builtinCategoryIndex(const std::string& category);

}  // namespace quorvane
