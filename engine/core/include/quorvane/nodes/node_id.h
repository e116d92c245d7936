#pragma once

// Node ids: the name of a node file (<id>.qvnode) and the suffix of the graph
// node type that stands for it ("node:<id>"). Two or more parts of a-z, 0-9,
// _ and - joined by single dots, like "yourname.soft_frizz".

#include <string>

namespace quorvane {

// Empty when the id is acceptable, else the one message saying why (the
// first offending byte decides). Never throws.
std::string nodeIdError(const std::string& id);

// "<author words>.<label words>", "my" and "node" standing in for empty
// parts; always passes nodeIdError.
std::string suggestNodeId(const std::string& label, const std::string& author);

// The text lowered (ASCII), runs of anything but letters and digits turned
// into one underscore, no underscore at either end; empty without a letter
// or digit.
std::string idWords(const std::string& text);

}  // namespace quorvane
