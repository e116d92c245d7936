#pragma once

// The example groom on a shape with extra nodes in its graph, rendered the
// curves way, and the Arnold arrays of a translator's nodes as bytes.

#include "graph_chain_test_support.h"
#include "builder_test_support.h"
#include "node_scene.h"
#include "scene_folders.h"

#include <ai.h>
#include <maya/MAnimControl.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <translators/NodeTranslator.h>

#include <quorvane/graph/frame_time.h>

#include <quorvane/platform/json.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

using quorvane::testing::childrenChain;
using quorvane::testing::graphNode;
using quorvane::testing::graphThrough;
using quorvane::testing::propagateNode;

// The patch groom "groom1" at frame 1 in curves mode at the render density,
// its graph through `chain`; the transforms go to `created`.
inline PatchGroom curvesPatch(const std::vector<nlohmann::json>& chain, double density, std::vector<MObject>& created) {
    PatchGroom patch = buildPatchGroom("groom1");
    created.push_back(patch.nodes.transform);
    created.push_back(patch.nodes.scalpTransform);
    setText(patch.nodes.shape, "graph", graphThrough(patch.document.at("graph"), chain).dump());
    plugOf(patch.nodes.shape, "renderMode").setShort(0);
    setNumber(patch.nodes.shape, "renderDensity", density);
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    return patch;
}

// Every key of the array as bytes, empty for none; a node array as names.
inline std::string arrayBytes(AtArray* array) {
    if (array == nullptr) return std::string();
    const uint32_t count = AiArrayGetNumElements(array) * AiArrayGetNumKeys(array);
    if (AiArrayGetType(array) == AI_TYPE_NODE) {
        std::string names;
        for (uint32_t i = 0; i < count; ++i) {
            const AtNode* node = static_cast<const AtNode*>(AiArrayGetPtr(array, i));
            names += std::string(node ? AiNodeGetName(node) : "(none)") + ";";
        }
        return names;
    }
    const std::size_t bytes = count * arnold::testing::elementBytes(AiArrayGetType(array));
    const auto* data = static_cast<const char*>(AiArrayMap(array));
    std::string copy(data, bytes);
    AiArrayUnmap(array);
    return copy;
}

// "tag.param" -> bytes for the translator's nodes of these tags ("" the main
// node); a missing node or parameter gives an empty entry.
using NodeArrays = std::map<std::string, std::string>;
inline NodeArrays arraysOf(CNodeTranslator& translator, const std::map<std::string, std::vector<const char*>>& params) {
    NodeArrays arrays;
    for (const auto& [tag, names] : params) {
        AtNode* node = translator.GetArnoldNode(tag.c_str());
        for (const char* name : names) arrays[tag + "." + name] = node ? arrayBytes(AiNodeGetArray(node, name)) : "";
    }
    return arrays;
}

}  // namespace quorvane::maya::testing
