#pragma once

// The strands a GPU run starts from (its base) and ends with must have one
// layout: the run moves points in place.

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane {

struct GraphDocument;
class Graph;
class StrandSet;
struct LookChain;

// The run's base (carried through its Merges) and the strands its output
// shows, with equal layouts; false with the reason.
bool runBaseStrands(const GraphDocument& doc, const LookChain& run, std::shared_ptr<const StrandSet>& base,
                    std::shared_ptr<const StrandSet>& output, std::string& why);
// The Merge's result with its first strands' points taken from base, which
// must be laid out as the Merge's first input; null with the reason. The last
// result is kept for the same base and Merge result.
std::shared_ptr<const StrandSet> mergeBase(const Graph& graph, uint32_t merge,
                                           const std::shared_ptr<const StrandSet>& base, std::string& why);

}  // namespace quorvane
