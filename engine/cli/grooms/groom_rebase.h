#pragma once

// Moving a groom's stored relative paths to a new folder, so that a groom
// saved somewhere else still reads the files it read before.

#include <string>
#include <vector>

namespace quorvane::cli {

// The graph text with every relative file text of its nodes' params (a
// Compound's inner nodes too) that the folder `from` reaches (the first of
// the folders the groom looks in) written relative to `to` instead. A file
// text is a mapped value's texture, or a plain text that ends in a file's
// extension, steps up a folder ("..") or names an entry of `from`; expressions, texts found through a
// search path, absolute texts, texts with variables and a script's own text
// stay. The text itself when nothing moves.
std::string rebasedGraphJson(const std::string& graphJson, const std::string& from, const std::string& to,
                             const std::vector<std::string>& searchPaths);

}  // namespace quorvane::cli
