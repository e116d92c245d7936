#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct GraphDocument;
class Graph;
class StrandSet;

// One GPU stage of a look chain.
struct LookStage {
    int32_t kind = 0;
    uint32_t node = 0;
    int64_t input = -1;   // the stage feeding input 0; -1 for the run's source
    int64_t input2 = -1;  // blend and restoreLength: the stage feeding input 1
    int32_t pass = -1;    // a Wet level, 0 first; -1 for other stages
    uint8_t beforeMerge = 0;
};

// The run of graph nodes, from a node upstream, that the GPU evaluates.
struct LookChain {
    uint32_t source = 0;
    uint32_t output = 0;
    uint64_t sourceOutput = 0;
    std::vector<LookStage> stages;  // evaluation order, most upstream first
    std::vector<uint32_t> passed;

    // The first stage of the node, or -1.
    int64_t indexOf(uint32_t node) const;
    // The node of the first stage of the kind, or 0.
    uint32_t nodeOfKind(int32_t kind) const;
};

// Same source, output, and stage by stage the same node and pass.
bool operator==(const LookChain& a, const LookChain& b);
inline bool operator!=(const LookChain& a, const LookChain& b) { return !(a == b); }

// Cull, split and mirror change the strand count and may only open a run.
inline bool isCountChanging(int32_t kind) { return kind >= 27 && kind <= 29; }

// The stages of one node in walk order: a Wet gives one clump stage per
// level, the last level first.
void appendNodeStages(const Graph& graph, uint32_t node, int32_t kind, std::vector<LookStage>& stages);

// The chain from the graph's output node; false with the reason.
bool lookChain(const GraphDocument& doc, LookChain& chain, std::string& why);
// On failure the chain is left as it was.
bool lookChainFrom(const GraphDocument& doc, uint32_t node, LookChain& chain, std::string& why);
void linkStageInputs(const Graph& graph, LookChain& chain);
// The chain from stage k, the cut moved earlier until no stage of the tail
// reads from before it.
LookChain chainTail(const Graph& graph, const LookChain& chain, std::size_t k);
// The chain ending at the node feeding the node's first input.
bool inputChain(const GraphDocument& doc, uint32_t node, LookChain& chain, std::string& why);
// The strands at the source, then per stage those at its first input and
// those it made.
std::vector<std::shared_ptr<const StrandSet>> chainStrands(const Graph& graph, const LookChain& chain);

}  // namespace quorvane
