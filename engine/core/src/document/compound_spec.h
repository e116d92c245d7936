#pragma once

#include <quorvane/platform/json.h>

namespace quorvane::detail {

// A Compound node's inputs, output and exposed params from its definition,
// written into the node spec copied from the Compound type.
void compoundSpec(const nlohmann::json& node, nlohmann::json& spec);

}  // namespace quorvane::detail
