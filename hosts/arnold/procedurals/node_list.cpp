// The node list Arnold reads back after ProceduralInit.

#include "procedural.h"

namespace quorvane::arnold {

int ProceduralCleanup(const AtNode*, void* user_ptr) {
    // The nodes stay: they belong to the universe.
    delete static_cast<NodeList*>(user_ptr);
    return 1;
}

int ProceduralNumNodes(const AtNode*, void* user_ptr) {
    const auto* nodes = static_cast<const NodeList*>(user_ptr);
    return nodes == nullptr ? 0 : static_cast<int>(nodes->size());
}

AtNode* ProceduralGetNode(const AtNode*, void* user_ptr, int i) {
    const auto* nodes = static_cast<const NodeList*>(user_ptr);
    if (nodes == nullptr || i < 0 || static_cast<std::size_t>(i) >= nodes->size()) return nullptr;
    return (*nodes)[static_cast<std::size_t>(i)];
}

}  // namespace quorvane::arnold
