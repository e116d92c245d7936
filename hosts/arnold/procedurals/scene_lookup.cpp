#include "scene_lookup.h"

namespace quorvane::arnold {
namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool ofTheScene(const AtNode* node) {
    // A procedural's children and our procedurals themselves are set and
    // reset by their own expansions, maybe on another thread meanwhile.
    return node != nullptr && AiNodeGetParent(node) == nullptr && !AiNodeIs(node, AtString("quorvane_procedural"));
}

AtNode* findSceneNodeNamed(const AtUniverse* universe, const std::string& name) {
    if (name.empty()) return nullptr;
    // Without a parent the look-up gives a node of the scene's own before
    // any procedural's child of the name.
    AtNode* node = AiNodeLookUpByName(universe, name.c_str());
    return ofTheScene(node) ? node : nullptr;
}

AtNode* findSceneNode(const AtUniverse* universe, const std::string& name) {
    // Every name ends with "" + "Shape" tests of an empty name would match.
    if (name.empty()) return nullptr;
    if (AtNode* exact = findSceneNodeNamed(universe, name)) return exact;
    const std::string tails[] = {"|" + name, "/" + name, "|" + name + "Shape", "/" + name + "Shape", name + "Shape"};
    AtNodeIterator* it = AiUniverseGetNodeIterator(universe, AI_NODE_SHAPE);
    AtNode* found = nullptr;
    while (found == nullptr && !AiNodeIteratorFinished(it)) {
        AtNode* node = AiNodeIteratorGetNext(it);
        if (!ofTheScene(node)) continue;
        const std::string nodeName = AiNodeGetName(node);
        for (const std::string& tail : tails)
            if (endsWith(nodeName, tail)) {
                found = node;
                break;
            }
    }
    AiNodeIteratorDestroy(it);
    return found;
}

std::pair<bool, AtNode*> firstShader(const AtNode* node) {
    if (node == nullptr) return {false, nullptr};
    const AtParamEntry* param = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "shader");
    if (AiParamGetType(param) != AI_TYPE_ARRAY) return {false, nullptr};
    const AtArray* shaders = AiNodeGetArray(node, "shader");
    if (AiArrayGetNumElements(shaders) == 0 || AiArrayGetType(shaders) != AI_TYPE_NODE) return {false, nullptr};
    return {true, static_cast<AtNode*>(AiArrayGetPtr(shaders, 0))};
}

}  // namespace quorvane::arnold
