#include "input_loops.h"

#include <maya/MFn.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObjectHandle.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

namespace quorvane::maya {

namespace {

// What the shape's compute reads (the inputs its attributes make affect its outputs).
constexpr const char* kEvaluatedInputs[] = {
    "inMesh",        "restMesh",        "followScalp",   "scalpTopology",    "scaleSource",
    "scaleReference", "scaleTransformReference", "colliderMeshes", "extraScalps", "simGuides",
    "guideCache",    "guideCacheObject", "simCaches",    "guideCurves",      "time",
    "graph",         "guideData",       "correctiveData", "correctiveWeight", "sculptData",
    "sculptNode",    "flowData",        "partData",      "previewDensity",   "previewPointBudget",
    "renderView",    "sculptDensity",   "viewNode",      "brushTick",        "cardDensity",
    "displayCards",  "displayStrandMesh", "cardMaps",    "scalpMaps"};

constexpr const char* kOutputs[] = {"outCards",  "outRachis", "outStrandMesh", "outStrandCount", "lastError",
                                    "outFrame",  "groomScale", "scaleArea",    "scaleTransform"};

const char* const kGroomType = "quorvaneShape";

// "colliderMeshes[2].colliderMesh", with "node." before it when asked: long names, the whole path.
std::string plugLabel(const MPlug& plug, bool withNode) {
    return plug.partialName(withNode, false, false, false, true, true).asChar();
}

// The plug's top attribute: "colliderMeshes" of colliderMeshes[2].colliderMesh.
std::string rootAttribute(const MPlug& plug) {
    const std::string path = plugLabel(plug, false);
    return path.substr(0, path.find_first_of(".["));
}

// One way data flows toward the groom: a connection (source to destination),
// or a DAG parent whose matrix the child's world outputs follow. `next` is
// the step nearer the groom, -1 for the connection into the groom itself.
struct Step {
    MObject from;
    MPlug source, destination;
    MObject child;  // set for a parent step
    std::ptrdiff_t next = -1;
};

bool isGroom(const MObject& node) {
    MStatus status;
    const MFnDependencyNode fn(node, &status);
    return status && std::string(fn.typeName().asChar()) == kGroomType;
}

std::string nodeName(const MObject& node) { return MFnDependencyNode(node).name().asChar(); }

std::string stepText(const Step& step) {
    if (!step.child.isNull()) return nodeName(step.from) + " is the parent of " + nodeName(step.child);
    return plugLabel(step.source, true) + " -> " + plugLabel(step.destination, true);
}

// The connected inputs of a node the walk goes on through: a groom's
// evaluated ones, any other node's all.
void connectedInputs(const MObject& node, bool groom, std::vector<MPlug>& inputs) {
    inputs.clear();
    MPlugArray plugs;
    if (!MFnDependencyNode(node).getConnections(plugs)) return;
    for (unsigned int i = 0; i < plugs.length(); ++i) {
        const MPlug& plug = plugs[i];
        if (!plug.isDestination()) continue;
        if (groom && !isEvaluatedGroomInput(rootAttribute(plug))) continue;
        inputs.push_back(plug);
    }
}

class Visited {
public:
    // True the first time a node is offered.
    bool insert(const MObject& node) {
        const MObjectHandle handle(node);
        auto range = seen_.equal_range(handle.hashCode());
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == handle) return false;
        seen_.emplace(handle.hashCode(), handle);
        return true;
    }

private:
    std::unordered_multimap<unsigned int, MObjectHandle> seen_;
};

}  // namespace

bool isEvaluatedGroomInput(const std::string& name) {
    if (name.size() > 4 && name.compare(0, 4, "ctl_") == 0) return true;
    return std::find_if(std::begin(kEvaluatedInputs), std::end(kEvaluatedInputs),
                        [&](const char* input) { return name == input; }) != std::end(kEvaluatedInputs);
}

bool isGroomOutput(const std::string& name) {
    return std::find_if(std::begin(kOutputs), std::end(kOutputs), [&](const char* output) { return name == output; }) !=
           std::end(kOutputs);
}

std::string inputLoopOf(const MObject& node, const std::function<bool(const std::string&)>& entries) {
    if (node.isNull()) return {};
    std::vector<Step> steps;
    std::deque<std::ptrdiff_t> work;
    std::vector<MPlug> inputs;
    const auto follow = [&](const std::vector<MPlug>& destinations, std::ptrdiff_t next) {
        for (const MPlug& destination : destinations) {
            const MPlug source = destination.source();
            if (source.isNull()) continue;
            steps.push_back(Step{source.node(), source, destination, MObject(), next});
            work.push_back(static_cast<std::ptrdiff_t>(steps.size()) - 1);
        }
    };
    connectedInputs(node, true, inputs);
    if (entries)
        inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                                    [&](const MPlug& plug) { return !entries(rootAttribute(plug)); }),
                     inputs.end());
    follow(inputs, -1);
    Visited visited;
    // Breadth first, so the loop named is one of the shortest.
    while (!work.empty()) {
        const std::ptrdiff_t at = work.front();
        work.pop_front();
        const MObject from = steps[static_cast<std::size_t>(at)].from;
        const bool byParent = !steps[static_cast<std::size_t>(at)].child.isNull();
        const bool groom = !byParent && isGroom(from);
        // Only a groom's outputs come from its evaluation; what it passes on
        // otherwise (its message, say) depends on none of its inputs.
        if (groom && !isGroomOutput(rootAttribute(steps[static_cast<std::size_t>(at)].source))) continue;
        if (from == node) {
            std::string chain;
            for (std::ptrdiff_t i = at; i >= 0; i = steps[static_cast<std::size_t>(i)].next)
                chain += (chain.empty() ? "" : ", ") + stepText(steps[static_cast<std::size_t>(i)]);
            std::ptrdiff_t entry = at;
            while (steps[static_cast<std::size_t>(entry)].next >= 0) entry = steps[static_cast<std::size_t>(entry)].next;
            return plugLabel(steps[static_cast<std::size_t>(entry)].destination, false) +
                   " comes from this groom's own output, a loop of connections: " + chain + "; break one of them";
        }
        if (!visited.insert(from)) continue;
        connectedInputs(from, groom, inputs);
        follow(inputs, at);
        if (from.hasFn(MFn::kDagNode)) {
            MStatus status;
            const MFnDagNode dag(from, &status);
            const unsigned int parents = status ? dag.parentCount() : 0u;
            for (unsigned int p = 0; p < parents; ++p) {
                const MObject parent = dag.parent(p);
                if (parent.isNull()) continue;
                steps.push_back(Step{parent, MPlug(), MPlug(), from, at});
                work.push_back(static_cast<std::ptrdiff_t>(steps.size()) - 1);
            }
        }
    }
    return {};
}

std::string scalpLoopOf(const MObject& node) {
    return inputLoopOf(node, [](const std::string& name) { return name == "inMesh" || name == "restMesh"; });
}

}  // namespace quorvane::maya
