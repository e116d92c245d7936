/*
 * Turns part of the node graph into a linear list of GPU stages. The walk starts at an output node
 * and goes upstream, collecting stages and passed nodes until it meets a node that has to serve as
 * the source; the list is then reversed into run order and linked by index. Those links tell a
 * stage which earlier stage it reads, with -1 for the source, so they must be rebuilt whenever the
 * list is cut. A chain can be shortened to a tail that still reads a single outside input, and the
 * strand sets cached along it can be gathered to tell later whether it has changed.
 */
#include "quorvane/look/look_chain.h"

#include <algorithm>
#include <unordered_set>

#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_helpers.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/ops/wet_levels.h"

namespace quorvane {
namespace {

// Bounds the walks upstream, so a very long line of nodes ends in a result instead of an open
// loop.
constexpr int kMaxMoves = 256;
// These must equal the kinds classifyLookNode reports, since the walk compares them directly.
constexpr int32_t kBlend = 11;
constexpr int32_t kMerge = 26;
constexpr int32_t kRestoreLength = 20;

bool readsSecondInput(int32_t kind) { return kind == kBlend || kind == kRestoreLength; }

// The stage feeding input i of a stage's node, through passed nodes.
int64_t feedingStage(const Graph& graph, const LookChain& chain, const std::unordered_set<uint32_t>& passed,
                     uint32_t node, std::size_t input) {
    uint32_t current = upstreamNode(graph, node, input);
    for (int move = 0; move < kMaxMoves; ++move) {
        if (current == 0) return -1;
        // Tested before the source, because a count-changing node can be both the source and stage
        // 0. Its reader must then link to 0, not to -1.
        int64_t index = chain.indexOf(current);
        if (index >= 0) {
            // A Wet node has one stage per level, all in a row, and its result is the last of
            // them. With levels at stages 1 to 3, indexOf gives 1 and this moves on to 3.
            while (static_cast<std::size_t>(index + 1) < chain.stages.size() &&
                   chain.stages[static_cast<std::size_t>(index + 1)].node == current)
                ++index;
            return index;
        }
        if (current == chain.source || !passed.count(current)) return -1;
        current = upstreamNode(graph, current, switchIndex(graph, current));
    }
    return -1;
}

// Appends a blend stage with both its branches, or false when they do not
// meet again upstream in a form the GPU runs; fork is where the walk goes on.
bool appendBlend(const GraphDocument& doc, uint32_t blend, std::vector<LookStage>& stages,
                 std::vector<uint32_t>& passed, uint32_t& fork) {
    const Graph& graph = doc.graph;
    std::vector<uint32_t> branchA, branchB;
    if (!blendFork(doc, blend, branchA, branchB, fork)) return false;
    // A Split can feed the two branches from different outputs, while a chain records a single
    // sourceOutput.
    if (graph.operatorOf(fork).typeName() == "Split") return false;
    appendNodeStages(graph, blend, kBlend, stages);
    // Branch b goes in before a because the list is still output first. After the reversal a's
    // stages run first, then b's, then the blend.
    for (const std::vector<uint32_t>* branch : {&branchB, &branchA}) {
        for (uint32_t node : *branch) {
            int32_t kind = -1;
            std::string why;
            if (classifyLookNode(doc, node, kind, why) == LookNodeRole::Pass)
                passed.push_back(node);
            else
                appendNodeStages(graph, node, kind, stages);
        }
    }
    return true;
}

}  // namespace

// Gives the first stage in list order, which for a Wet node in a finished chain is level 0.
int64_t LookChain::indexOf(uint32_t node) const {
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stages[i].node == node) return static_cast<int64_t>(i);
    return -1;
}

uint32_t LookChain::nodeOfKind(int32_t kind) const {
    for (const LookStage& stage : stages)
        if (stage.kind == kind) return stage.node;
    return 0;
}

// Passed nodes, sourceOutput, kinds and input links are left out, so two chains that differ only
// in these compare equal.
bool operator==(const LookChain& a, const LookChain& b) {
    if (a.source != b.source || a.output != b.output || a.stages.size() != b.stages.size()) return false;
    for (std::size_t i = 0; i < a.stages.size(); ++i)
        if (a.stages[i].node != b.stages[i].node || a.stages[i].pass != b.stages[i].pass) return false;
    return true;
}

void appendNodeStages(const Graph& graph, uint32_t node, int32_t kind, std::vector<LookStage>& stages) {
    const Operator& op = graph.operatorOf(node);
    if (op.typeName() != "Wet") {
        stages.push_back(LookStage{kind, node, -1, -1, -1, 0});
        return;
    }
    const int32_t levels = wetLevelCount(op.params());
    // Highest level first, to match the output-first order of the walk: three levels are pushed as
    // passes 2, 1, 0 and run as 0, 1, 2. The levels take kind 2 whatever kind was passed in.
    for (int32_t level = levels - 1; level >= 0; --level) stages.push_back(LookStage{2, node, -1, -1, level, 0});
}

bool lookChain(const GraphDocument& doc, LookChain& chain, std::string& why) {
    return lookChainFrom(doc, doc.output, chain, why);
}

bool lookChainFrom(const GraphDocument& doc, uint32_t node, LookChain& chain, std::string& why) {
    const Graph& graph = doc.graph;
    if (node == 0 || !graph.hasNode(node)) {
        why = "no output";
        return false;
    }
    // Built apart from the caller's chain, which is written only on success and so keeps its old
    // content on failure.
    LookChain out;
    out.output = node;
    uint32_t current = node;
    // The output of the current node by which the walk arrived, as opposed to the input it will
    // leave through.
    uint64_t outputIndex = 0;
    std::size_t mergeAt = 0;
    bool mergeMet = false;
    int moves = 0;
    std::string sourceReason;  // why a node the GPU runs stopped the walk
    for (;;) {
        int32_t kind = -1;
        std::string reason;
        const LookNodeRole role = classifyLookNode(doc, current, kind, reason, static_cast<std::size_t>(outputIndex));
        if (role == LookNodeRole::Refuse) {
            why = reason;
            return false;
        }
        // A node that stops the walk becomes the source without being a stage: the run starts from
        // its finished strands.
        bool stop = role == LookNodeRole::Source;
        if (stop) sourceReason = reason;
        bool skipOutputTest = false;
        uint32_t next = 0;
        if (role == LookNodeRole::Pass) {
            out.passed.push_back(current);
        } else if (role == LookNodeRole::Stage) {
            if (kind == kMerge) {
                // A run holds at most one Merge. A second one further upstream becomes the source.
                if (mergeMet) {
                    stop = true;
                } else {
                    mergeMet = true;
                    mergeAt = out.stages.size();
                    appendNodeStages(graph, current, kind, out.stages);
                }
            } else if (isCountChanging(kind) && mergeMet) {
                stop = true;
            } else if (kind == kBlend) {
                uint32_t fork = 0;
                // On failure nothing has been appended yet, so the blend can simply become the
                // source.
                if (!appendBlend(doc, current, out.stages, out.passed, fork)) {
                    stop = true;
                } else {
                    // Both branches are already in the list, so the walk jumps to the node where
                    // they meet instead of following one input.
                    skipOutputTest = true;
                    next = fork;
                }
            } else {
                appendNodeStages(graph, current, kind, out.stages);
                if (isCountChanging(kind)) {
                    // A count-changing node is a stage and the source at once, so nothing upstream
                    // of it joins the run.
                    out.source = current;
                    out.sourceOutput = outputIndex;
                    break;
                }
            }
        }
        if (stop) {
            out.source = current;
            out.sourceOutput = outputIndex;
            break;
        }
        if (!skipOutputTest) {
            // Stages and passed nodes can be walked through by their first output only. A source
            // may be read by any output, because the walk has left the loop by then.
            if (outputIndex != 0) {
                why = "node '" + doc.nodeName(current) + "' hands on another output than its first";
                return false;
            }
            // The input the walk follows: for a Switch the one its index selects, or the first
            // when it is bypassed.
            const std::size_t input = switchIndex(graph, current);
            uint32_t feeding = 0;
            uint64_t feedingOutput = 0;
            graph.inputSource(current, input, &feeding, &feedingOutput);
            next = upstreamNode(graph, current, input);
            outputIndex = next ? feedingOutput : 0;
            if (next == 0) {
                why = "node '" + doc.nodeName(current) + "' has no input";
                return false;
            }
        }
        current = next;
        if (++moves >= kMaxMoves) {
            why = "no node feeds the GPU's";
            return false;
        }
    }
    // Reached when the starting node, or the first one after passed nodes, is itself the source. A
    // reason given by classifyLookNode wins over the general text.
    if (out.stages.empty()) {
        const std::string type = graph.operatorOf(out.source).typeName();
        if (!sourceReason.empty()) {
            why = "the graph ends with " + type + ": " + sourceReason;
        } else {
            why = "the graph ends with " + type + ", which the GPU does not run";
            if (type == "Script") why += " (a script node runs on the CPU)";
        }
        return false;
    }
    // The list is still output first, so whatever follows mergeAt lies upstream of the Merge. This
    // has to happen before the reversal, which would make mergeAt point elsewhere.
    if (mergeMet)
        for (std::size_t i = mergeAt + 1; i < out.stages.size(); ++i) out.stages[i].beforeMerge = 1;
    std::reverse(out.stages.begin(), out.stages.end());
    linkStageInputs(graph, out);
    chain = std::move(out);
    return true;
}

void linkStageInputs(const Graph& graph, LookChain& chain) {
    const std::unordered_set<uint32_t> passed(chain.passed.begin(), chain.passed.end());
    for (std::size_t j = 0; j < chain.stages.size(); ++j) {
        LookStage& stage = chain.stages[j];
        // A later Wet level reads the level before it. Looking up its node's input would give
        // every level what feeds level 0.
        if (stage.pass > 0 && j > 0)
            stage.input = static_cast<int64_t>(j) - 1;
        else
            stage.input = feedingStage(graph, chain, passed, stage.node, 0);
        stage.input2 = readsSecondInput(stage.kind) ? feedingStage(graph, chain, passed, stage.node, 1) : -1;
    }
}

LookChain chainTail(const Graph& graph, const LookChain& chain, std::size_t k) {
    const std::size_t n = chain.stages.size();
    if (k == 0 || k >= n) return chain;
    // A cut works when the tail reads just one thing from outside, namely a, the input of its
    // first stage. Take fork 0, a 1 and b 2 both reading 0, and blend 3 reading 1 and 2. A cut at
    // 3 or 2 leaves the blend with another outside input, so the cut moves to 1, where all outside
    // reads are of stage 0.
    auto validCut = [&](std::size_t cut) {
        if (chain.stages[cut].pass > 0) return false;
        const int64_t a = chain.stages[cut].input;
        const int64_t start = static_cast<int64_t>(cut);
        for (std::size_t i = cut; i < n; ++i) {
            const LookStage& s = chain.stages[i];
            auto outside = [&](int64_t in) { return in != a && (in == -1 || in < start); };
            if (outside(s.input) || (s.kind == kBlend && outside(s.input2))) return false;
        }
        return true;
    };
    while (k > 0 && !validCut(k)) --k;
    if (k == 0) return chain;

    LookChain tail;
    tail.output = chain.output;
    tail.stages.assign(chain.stages.begin() + static_cast<std::ptrdiff_t>(k), chain.stages.end());
    const uint32_t first = tail.stages.front().node;
    tail.source = upstreamNode(graph, first, 0);
    uint32_t feeding = 0;
    uint64_t feedingOutput = 0;
    tail.sourceOutput = graph.inputSource(first, 0, &feeding, &feedingOutput) && tail.source ? feedingOutput : 0;

    // Keep the passed nodes still reachable from the output above the new source.
    std::unordered_set<uint32_t> reachable;
    // Walks up from the output and stops at the new source. The insert test drops nodes already
    // seen, such as a fork reached through both branches of a blend.
    std::vector<uint32_t> todo{tail.output};
    while (!todo.empty()) {
        const uint32_t node = todo.back();
        todo.pop_back();
        if (node == 0 || node == tail.source || !reachable.insert(node).second) continue;
        const int64_t index = tail.indexOf(node);
        if (index >= 0) {
            todo.push_back(upstreamNode(graph, node, 0));
            if (tail.stages[static_cast<std::size_t>(index)].kind == kBlend) todo.push_back(upstreamNode(graph, node, 1));
        } else {
            todo.push_back(upstreamNode(graph, node, switchIndex(graph, node)));
        }
    }
    // Filtering the old list, rather than copying the set, keeps the passed nodes in their order.
    for (uint32_t node : chain.passed)
        if (reachable.count(node)) tail.passed.push_back(node);
    // Indices have shifted by the cut, and links that crossed it must become -1, since the new
    // source is not a stage here.
    linkStageInputs(graph, tail);
    return tail;
}

bool inputChain(const GraphDocument& doc, uint32_t node, LookChain& chain, std::string& why) {
    const uint32_t up = upstreamNode(doc.graph, node, 0);
    // Stays "none" when nothing is connected to the input; otherwise the walk replaces it with its
    // own reason.
    std::string reason = "none";
    if (up != 0 && lookChainFrom(doc, up, chain, reason)) return true;
    why = doc.nodeName(node) + "'s input: " + reason;
    return false;
}

std::vector<std::shared_ptr<const StrandSet>> chainStrands(const Graph& graph, const LookChain& chain) {
    // Holds the source's strands, then the input and output of each stage, so two stages give five
    // entries. Entries may be null where nothing is cached. Keeping the sets alive means a later
    // set cannot reuse an address and pass for an old one.
    std::vector<std::shared_ptr<const StrandSet>> key;
    auto atSource = [&]() -> std::shared_ptr<const StrandSet> {
        if (chain.source == 0 || !graph.hasNode(chain.source)) return nullptr;
        const NodeValue value = graph.cachedOutput(chain.source, static_cast<std::size_t>(chain.sourceOutput));
        return strandsFromValue(&value);
    };
    key.push_back(atSource());
    for (std::size_t i = 0; i < chain.stages.size(); ++i) {
        const LookStage& stage = chain.stages[i];
        key.push_back(cachedInputStrands(graph, stage.node, 0));
        // When the first stage is also the source, its result is read through sourceOutput, like
        // the source entry itself.
        key.push_back(i == 0 && stage.node == chain.source ? atSource() : cachedStrands(graph, stage.node));
    }
    return key;
}

}  // namespace quorvane
