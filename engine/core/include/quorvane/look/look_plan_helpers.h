#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane {

struct GraphDocument;
class Graph;
class StrandSet;
struct LookChain;
struct LookStage;

// A Blend's two inputs fork from one node and neither branch changes widths
// or the strands' layout; the branches exclude the fork.
bool blendFork(const GraphDocument& doc, uint32_t blend, std::vector<uint32_t>& first, std::vector<uint32_t>& second,
               uint32_t& fork);
// The strands the chain starts from, or null.
std::shared_ptr<const StrandSet> chainStartStrands(const Graph& graph, const LookChain& chain);
// None of the first n stages rewrites the strand channel (clump stages may,
// and interpolate stages while the flag is clear).
bool channelKeptByStages(const Graph& graph, const LookChain& chain, std::size_t n, bool flag,
                         const std::string& channel);
// The last stage of the first chain node met upstream through nodes of the set, or -1.
int64_t lastChainEntryUpstream(const LookChain& chain, const std::unordered_set<uint32_t>& nodes, const Graph& graph,
                               uint32_t node);
// The stages from start read only from inside the tail.
bool tailSelfContained(const std::vector<LookStage>& stages, std::size_t start);

}  // namespace quorvane
