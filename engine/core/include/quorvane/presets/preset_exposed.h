#pragma once

// Which params of a preset's look its Compound exposes, and their names.

#include <set>
#include <string>
#include <vector>

namespace quorvane {

struct ExposedParam {
    std::string name;   // the param's name on the Compound, unique
    std::string node;   // the inner node
    std::string param;  // the inner node's param
};

// text when free, else node + capitalised param, else that with 2, 3, ...;
// the name handed out is added to taken.
std::string uniqueExposedName(const std::string& text, const std::string& node, const std::string& param,
                              std::set<std::string>& taken);

// The node types whose params are exposed first, in priority order.
const std::vector<std::string>& exposePriorityTypes();

// The "role" the type's built-in node description gives; empty without one.
std::string nodeRole(const std::string& type);

}  // namespace quorvane
