#pragma once

// How node types are presented in every host's add-node menu.

#include <quorvane/graph/operator_registry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct NodeCategory {
    std::string id;
    std::string title;
};

const std::vector<NodeCategory>& nodeCategories();
// Position of the id; the list's size for an id not there.
int32_t nodeCategoryIndex(const std::string& id);
const std::vector<std::string>& nodeMenuOrder();
// Position in the menu order; the order's size for a name not there.
int32_t nodeMenuIndex(const std::string& typeName);
// The built-in registry's information of the type, or null.
const OperatorInfo* nodeTypeInfo(const std::string& typeName);
// The registered label, else the type name with spaces between words.
std::string nodeTypeLabel(const std::string& typeName);

}  // namespace quorvane
