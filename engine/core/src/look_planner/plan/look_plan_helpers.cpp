/*
 * Answers questions about a graph and its chain of stages: where the two inputs of a blend part,
 * which strands a chain starts from, whether a channel survives its stages, and whether the end of
 * a chain can run alone. The functions keep no state between calls, so each answer holds only for
 * the graph and caches as they are at the call. A negative answer comes back as null, false or -1.
 */
#include "quorvane/look/look_plan_helpers.h"

#include <algorithm>

#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

constexpr int kMaxMoves = 256;
constexpr int32_t kInterpolate = 0;
constexpr int32_t kClump = 2;
constexpr int32_t kBlend = 11;

}  // namespace

// The fork is the first node of runB that runA also holds, and each branch keeps the nodes ahead
// of it, without the fork itself. Runs {a, x} and {b, x} give {a}, {b} and x. The three outputs
// are written only on success.
bool blendFork(const GraphDocument& doc, uint32_t blend, std::vector<uint32_t>& first, std::vector<uint32_t>& second,
               uint32_t& fork) {
    const Graph& graph = doc.graph;
    const std::vector<uint32_t> runA = upstreamRun(doc, upstreamNode(graph, blend, 0));
    const std::vector<uint32_t> runB = upstreamRun(doc, upstreamNode(graph, blend, 1));
    for (std::size_t i = 0; i < runB.size(); ++i) {
        const auto it = std::find(runA.begin(), runA.end(), runB[i]);
        if (it == runA.end()) continue;
        std::vector<uint32_t> a(runA.begin(), it);
        std::vector<uint32_t> b(runB.begin(), runB.begin() + static_cast<std::ptrdiff_t>(i));
        for (const std::vector<uint32_t>* branch : {&a, &b}) {
            for (uint32_t node : *branch) {
                // Either rejection in this loop ends the search: no later common node is tried. A
                // Width that is bypassed or render-only does not reject.
                if (graph.operatorOf(node).typeName() == "Width" && !graph.bypassed(node) &&
                    graph.evaluationMode(node) != Evaluation::RenderOnly)
                    return false;
                int32_t kind = -1;
                std::string why;
                if (classifyLookNode(doc, node, kind, why) == LookNodeRole::Stage && isCountChanging(kind))
                    return false;
            }
        }
        first = std::move(a);
        second = std::move(b);
        fork = runB[i];
        return true;
    }
    return false;
}

std::shared_ptr<const StrandSet> chainStartStrands(const Graph& graph, const LookChain& chain) {
    if (chain.source == 0) return nullptr;
    const NodeValue value = graph.cachedOutput(chain.source, static_cast<std::size_t>(chain.sourceOutput));
    return strandsFromValue(&value);
}

// Compares the channel on the cached input and output of the first n stages. A stage with either
// cache missing counts as not keeping it, while an empty channel name is always kept.
bool channelKeptByStages(const Graph& graph, const LookChain& chain, std::size_t n, bool flag,
                         const std::string& channel) {
    if (channel.empty()) return true;
    for (std::size_t i = 0; i < n && i < chain.stages.size(); ++i) {
        const LookStage& stage = chain.stages[i];
        const std::shared_ptr<const StrandSet> in = cachedInputStrands(graph, stage.node, 0);
        const std::shared_ptr<const StrandSet> out = cachedStrands(graph, stage.node);
        if (!in || !out) return false;
        if (in->strandChannel(channel) == out->strandChannel(channel)) continue;
        // A difference is accepted from a clump stage, and from an interpolate stage only while
        // flag is false.
        if (stage.kind == kClump || (stage.kind == kInterpolate && !flag)) continue;
        return false;
    }
    return true;
}

// Returns -1 when the walk reaches the source, leaves nodes, or runs out of moves before meeting a
// chain entry. The start node need not be in nodes if the chain holds it.
int64_t lastChainEntryUpstream(const LookChain& chain, const std::unordered_set<uint32_t>& nodes, const Graph& graph,
                               uint32_t node) {
    for (int move = 0; move < kMaxMoves && node != 0; ++move) {
        int64_t index = chain.indexOf(node);
        if (index >= 0) {
            // One node can fill several consecutive stages, so step on to its last one.
            while (static_cast<std::size_t>(index + 1) < chain.stages.size() &&
                   chain.stages[static_cast<std::size_t>(index + 1)].node == node)
                ++index;
            return index;
        }
        if (node == chain.source || !nodes.count(node)) return -1;
        node = upstreamNode(graph, node, switchIndex(graph, node));
    }
    return -1;
}

// True when the stages from start on read only each other or the one input that the stage at start
// reads.
bool tailSelfContained(const std::vector<LookStage>& stages, std::size_t start) {
    if (start >= stages.size()) return true;
    const int64_t a = stages[start].input;
    const int64_t first = static_cast<int64_t>(start);
    // With start 2 and a = 1, an input of 0 is outside, 1 is the shared input, and 2 or more is in
    // the tail. -1 is outside unless a is -1 too.
    auto outside = [&](int64_t in) { return in != a && (in == -1 || in < first); };
    for (std::size_t i = start; i < stages.size(); ++i) {
        if (outside(stages[i].input)) return false;
        if (stages[i].kind == kBlend && outside(stages[i].input2)) return false;
    }
    return true;
}

}  // namespace quorvane
