#pragma once

// The one gate every node definition file (.qvnode) passes: the library
// scan, saving, importing and the writers check a file through it.

#include <string>

namespace quorvane {

// The node format this build reads and writes.
inline constexpr int kNodeFileFormat = 1;

// The file's node definition (compact JSON, the file's key order, the
// defaults the file left out appended): the text a Compound or Script node
// holds in its "definition" param. GraphError at the first rule the text
// breaks. Keeps no state.
std::string checkNodeFile(const std::string& text);

}  // namespace quorvane
