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
    "displayCards",  "displayStrandMesh", "cardMaps",    "scalpMaps",
    // Read in the render view, though no change of theirs dirties the outputs.
    "renderDensity", "renderWidthScale", "renderLengthScale"};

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

// One way data flows on from the groom: a connection (source to
// destination), or a transform to its child, whose world outputs follow its
// matrix. `previous` is the step before, nearer the groom's output, -1 for a
// connection out of the groom itself.
struct Step {
    MObject to;
    MPlug source, destination;
    MObject parent;  // set for a step from a transform to its child
    std::ptrdiff_t previous = -1;
};

bool isGroom(const MObject& node) {
    MStatus status;
    const MFnDependencyNode fn(node, &status);
    return status && std::string(fn.typeName().asChar()) == kGroomType;
}

std::string nodeName(const MObject& node) { return MFnDependencyNode(node).name().asChar(); }

std::string stepText(const Step& step) {
    if (!step.parent.isNull()) return nodeName(step.parent) + " is the parent of " + nodeName(step.to);
    return plugLabel(step.source, true) + " -> " + plugLabel(step.destination, true);
}

// The connected outputs of a node the walk goes on from: a groom's outputs
// (what its evaluation makes), any other node's all.
void connectedOutputs(const MObject& node, bool groom, std::vector<MPlug>& outputs) {
    outputs.clear();
    MPlugArray plugs;
    if (!MFnDependencyNode(node).getConnections(plugs)) return;
    for (unsigned int i = 0; i < plugs.length(); ++i) {
        const MPlug& plug = plugs[i];
        if (!plug.isSource()) continue;
        if (groom && !isGroomOutput(rootAttribute(plug))) continue;
        outputs.push_back(plug);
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
    // Walked downstream from the groom's connected outputs: a groom whose
    // outputs feed nothing, the usual case, costs one look at its connections.
    std::vector<Step> steps;
    std::deque<std::ptrdiff_t> work;
    std::vector<MPlug> plugs;
    const auto follow = [&](const std::vector<MPlug>& sources, std::ptrdiff_t previous) {
        MPlugArray destinations;
        for (const MPlug& source : sources) {
            if (!source.destinations(destinations)) continue;
            for (unsigned int i = 0; i < destinations.length(); ++i) {
                steps.push_back(Step{destinations[i].node(), source, destinations[i], MObject(), previous});
                work.push_back(static_cast<std::ptrdiff_t>(steps.size()) - 1);
            }
        }
    };
    connectedOutputs(node, true, plugs);
    follow(plugs, -1);
    Visited visited;
    // Breadth first, so the loop named is one of the shortest.
    while (!work.empty()) {
        const std::ptrdiff_t at = work.front();
        work.pop_front();
        const Step step = steps[static_cast<std::size_t>(at)];
        const bool byParent = !step.parent.isNull();
        const bool groom = isGroom(step.to);
        // A groom reads neither its transform nor the inputs its evaluation
        // leaves alone (its display settings, say): nothing goes on from there.
        if (groom && (byParent || !isEvaluatedGroomInput(rootAttribute(step.destination)))) continue;
        if (step.to == node) {
            if (entries && !entries(rootAttribute(step.destination))) continue;
            std::vector<std::ptrdiff_t> path;
            for (std::ptrdiff_t i = at; i >= 0; i = steps[static_cast<std::size_t>(i)].previous) path.push_back(i);
            std::string chain;
            for (auto i = path.rbegin(); i != path.rend(); ++i)
                chain += (chain.empty() ? "" : ", ") + stepText(steps[static_cast<std::size_t>(*i)]);
            return plugLabel(step.destination, false) + " comes from this groom's own output, a loop of connections: " +
                   chain + "; break one of them";
        }
        if (!visited.insert(step.to)) continue;
        connectedOutputs(step.to, groom, plugs);
        follow(plugs, at);
        if (!groom && step.to.hasFn(MFn::kTransform)) {
            MStatus status;
            const MFnDagNode dag(step.to, &status);
            const unsigned int children = status ? dag.childCount() : 0u;
            for (unsigned int c = 0; c < children; ++c) {
                const MObject child = dag.child(c);
                if (child.isNull()) continue;
                steps.push_back(Step{child, MPlug(), MPlug(), step.to, at});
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
