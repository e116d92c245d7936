#pragma once

// A Compound node of a graph turned into the text of a node file, so that a
// group of nodes can be shared as a library node: the values set on its
// exposed params are baked into its inner graph and become their defaults.

#include <optional>
#include <string>

namespace quorvane {

// The node file as JSON indented by two spaces (no final line feed), keys
// in the file's order, having passed checkNodeFile. The header (empty text
// for {}) gives what the user typed: "id", "version", "label", "category",
// "description", "author", "license", "icon", "params" (exposed names in the
// order to list them) and "paramInfo". The size is recorded when positive.
std::string nodeFileFromCompound(const std::string& graphJson, const std::string& compound,
                                 const std::string& headerJson = std::string(),
                                 std::optional<double> size = std::nullopt);

// "softFrizz" and "soft_frizz" -> "Soft Frizz"; "ABC" -> "A B C".
std::string labelFromNodeName(const std::string& name);

// "clumpRadius" -> "Clump radius"; "tip_width" -> "Tip width".
std::string labelFromParamName(const std::string& name);

}  // namespace quorvane
