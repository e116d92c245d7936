#pragma once

// The Clump node's parameters: their defaults, ranges, groups and help.

#include <quorvane/graph/param.h>

#include <vector>

namespace quorvane {
namespace clump_ops {

std::vector<ParamSpec> clumpParamSpecs();

}  // namespace clump_ops
}  // namespace quorvane
