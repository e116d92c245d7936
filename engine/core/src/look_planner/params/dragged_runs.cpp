/*
 * Finds the first stage of a look chain that a set of nodes or dragged parameters reaches. Dragged
 * names become node ids, and a walk up the graph's inputs tells whether a stage's strands come
 * from one of them. Both stage searches give an index in chain order, or -1 when nothing is
 * reached.
 */
#include "quorvane/look/dragged_runs.h"

#include <vector>

#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"

namespace quorvane {
namespace {

constexpr int32_t kMerge = 26;

}  // namespace

// Walks upstream with its own stack and counts the starting node itself as a match. The visited
// set keeps a node reached by several paths from being expanded twice.
bool dependsOnAny(const Graph& graph, uint32_t node, const std::unordered_set<uint32_t>& nodes) {
    if (nodes.empty()) return false;
    std::vector<uint32_t> stack{node};
    std::unordered_set<uint32_t> visited;
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        if (id == 0 || !visited.insert(id).second) continue;
        if (nodes.count(id)) return true;
        const std::size_t inputs = graph.inputSpecs(id).size();
        for (std::size_t slot = 0; slot < inputs; ++slot) {
            uint32_t source = 0;
            if (graph.inputSource(id, slot, &source) && source != 0) stack.push_back(source);
        }
    }
    return false;
}

std::unordered_set<uint32_t> draggedNodeIds(const GraphDocument& doc, const DraggedParams& dragged) {
    std::unordered_set<uint32_t> ids;
    for (const auto& node : dragged) {
        // A name the document lacks is skipped, so a drag on it reaches no stage.
        const auto found = doc.names.find(node.first);
        if (found != doc.names.end()) ids.insert(found->second);
    }
    return ids;
}

int64_t firstStageMadeFrom(const Graph& graph, const LookChain& chain, const std::unordered_set<uint32_t>& nodes) {
    for (std::size_t i = 0; i < chain.stages.size(); ++i)
        if (dependsOnAny(graph, chain.stages[i].node, nodes)) return static_cast<int64_t>(i);
    return -1;
}

int64_t firstDraggedStage(const GraphDocument& doc, const LookChain& chain, const DraggedParams& dragged) {
    const std::unordered_set<uint32_t> ids = draggedNodeIds(doc, dragged);
    for (std::size_t i = 0; i < chain.stages.size(); ++i) {
        const LookStage& stage = chain.stages[i];
        if (ids.count(stage.node)) return static_cast<int64_t>(i);
        // Other kinds are judged by their own id alone. A Merge also looks up its second input,
        // and a count-changing stage up its first, so a drag on a node outside the chain can still
        // name the stage.
        uint32_t upstream = 0;
        if (stage.kind == kMerge)
            upstream = upstreamNode(doc.graph, stage.node, 1);
        else if (isCountChanging(stage.kind))
            upstream = upstreamNode(doc.graph, stage.node, 0);
        else
            continue;
        if (upstream != 0 && dependsOnAny(doc.graph, upstream, ids)) return static_cast<int64_t>(i);
    }
    return -1;
}

}  // namespace quorvane
