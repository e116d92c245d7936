#include "child_nodes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::arnold {

void retireChildren(const AtNode* procedural, const NodeList& kept) {
    const std::string prefix = AiNodeGetName(procedural) + std::string("/");
    std::vector<AtNode*> retired;
    AtNodeIterator* it = AiUniverseGetNodeIterator(AiNodeGetUniverse(procedural), AI_NODE_ALL);
    while (!AiNodeIteratorFinished(it)) {
        AtNode* node = AiNodeIteratorGetNext(it);
        // The name first: asking each node's parent would cost the walk.
        if (std::string(AiNodeGetName(node)).compare(0, prefix.size(), prefix) != 0) continue;
        if (AiNodeGetParent(node) != procedural) continue;
        if (std::find(kept.begin(), kept.end(), node) == kept.end()) retired.push_back(node);
    }
    AiNodeIteratorDestroy(it);
    // Kept rather than destroyed: other procedurals expanding meanwhile
    // walk the universe's nodes and read their names.
    for (AtNode* node : retired) {
        resetChild(node);
        if (AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "visibility") != nullptr)
            AiNodeSetByte(node, "visibility", 0);
    }
}

}  // namespace quorvane::arnold
