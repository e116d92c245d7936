/*
 * Works out how many segments each node's strands should have, from the Resample nodes downstream
 * of it, and words the result as a note for one node. strandResolutions first gathers what each
 * eligible Resample asks for, then finds for each node the largest ask among its consumers and
 * theirs. Nodes left with nothing take a fallback, which only an unconnected Resample in a graph
 * with no node feeding an Output can set. strandResolutionNotes reads that map and repeats the
 * same eligibility tests, so a change to the rules in one has to be made in the other too.
 */
#include <quorvane/graph/graph.h>

#include "graph/documents/output_type_walk.h"

#include <algorithm>
#include <vector>

namespace quorvane {

namespace {

// Clamped while still 64 bits wide, so a huge value cannot wrap when narrowed: 900 becomes 256, a
// negative value becomes 0, and a missing parameter counts as 0.
int32_t clampedSegments(const Operator& op) {
    const int64_t s = op.params().getInt("segments", 0);
    return static_cast<int32_t>(std::min<int64_t>(256, std::max<int64_t>(0, s)));
}

// Source id 0 marks an empty slot, and a slot past the end of the list also counts as unconnected.
bool slotConnected(const GraphNode& g, std::size_t slot) {
    return slot < g.inputSources.size() && g.inputSources[slot] != 0;
}

}  // namespace

// A strand of n segments has n + 1 points; the sum is made in long long so that the largest int
// does not overflow.
std::string segmentsLabel(int n) {
    return std::to_string(n) + " segments (" + std::to_string(static_cast<long long>(n) + 1) + " points)";
}

std::string Graph::quotedNodeLabel(uint32_t id) const {
    const GraphNode& g = node(id);
    return "'" + (g.label.empty() ? "#" + std::to_string(id) : g.label) + "'";
}

std::map<uint32_t, Graph::Resolution> Graph::strandResolutions(bool viewport) const {
    const std::set<uint32_t> feeding = nodesFeedingOutputs();
    // The graph stores sources per node, so the links are reversed here to walk downstream. A
    // consumer that reads one source through two slots is listed twice until begin removes the
    // repeat.
    std::map<uint32_t, std::vector<uint32_t>> consumers;
    for (const auto& entry : nodes_) {
        for (uint32_t source : entry.second.inputSources) {
            if (source != 0) consumers[source].push_back(entry.first);
        }
    }
    std::map<uint32_t, int32_t> asks;
    Resolution fallback;
    // A chain of Resample nodes walks up to one type for all of them.
    OutputTypeWalk types(*this);
    for (const auto& entry : nodes_) {
        const GraphNode& g = entry.second;
        if (g.op->typeName() != "Resample" || skippedIn(g, viewport)) continue;
        // Once some node feeds an Output, a Resample off that path has no say. An empty set means
        // there is no such path, and then each Resample counts.
        if (!feeding.empty() && !feeding.count(entry.first)) continue;
        PortType type = PortType::Curves;
        try {
            type = types.typeOf(entry.first, 0);
        } catch (const GraphError&) {
            // A type that cannot be resolved is treated as curves, so the Resample still counts;
            // only one known to output guides is left out.
            type = PortType::Curves;
        }
        if (type == PortType::Guides) continue;
        const int32_t s = clampedSegments(*g.op);
        if (slotConnected(g, 0)) {
            // An ask of 0 is stored too, but it never beats the starting best of 0 segments and so
            // changes nothing.
            asks[entry.first] = s;
        } else if (feeding.empty() && s > fallback.segments) {
            fallback = Resolution{s, entry.first};
        }
    }
    std::map<uint32_t, Resolution> result;
    // The most segments any Resample downstream of a node asks for, memoised;
    // walked with an explicit stack so that a long chain costs heap, not stack.
    struct Pending {
        uint32_t node;
        std::vector<uint32_t> consumers;  // sorted, each once
        std::size_t next;
        Resolution best;
        bool awaiting;  // the consumer at next is being resolved
    };
    std::set<uint32_t> visiting;
    const auto resolve = [&](uint32_t root) {
        std::vector<Pending> pending;
        Resolution last;  // what the node last finished resolved to
        // Returns true when the answer for n is already in last, either memoised or empty because
        // n is still being resolved further up the stack, which ends a cycle. Returns false when n
        // was pushed and has to be worked through first.
        const auto begin = [&](uint32_t n) {
            auto done = result.find(n);
            if (done != result.end()) {
                last = done->second;
                return true;
            }
            if (visiting.count(n)) {
                last = Resolution{};
                return true;
            }
            visiting.insert(n);
            Pending p{n, {}, 0, Resolution{}, false};
            auto list = consumers.find(n);
            if (list != consumers.end()) {
                p.consumers = list->second;
                // Ascending order makes ties predictable: together with the strict comparisons
                // below, the first consumer in id order to reach the maximum keeps it.
                std::sort(p.consumers.begin(), p.consumers.end());
                p.consumers.erase(std::unique(p.consumers.begin(), p.consumers.end()), p.consumers.end());
            }
            pending.push_back(std::move(p));
            return false;
        };
        if (begin(root)) return;
        while (!pending.empty()) {
            Pending& top = pending.back();
            bool descended = false;
            while (top.next < top.consumers.size()) {
                const uint32_t k = top.consumers[top.next];
                if (!top.awaiting) {
                    auto ask = asks.find(k);
                    // The consumer's own ask is weighed before what lies beyond it. For a Scatter
                    // followed by asks of 4 and then 10, best becomes 4 here and 10 once the first
                    // Resample has been resolved.
                    if (ask != asks.end() && ask->second > top.best.segments) top.best = Resolution{ask->second, k};
                    // Must be set before begin, because a push may reallocate pending and leave
                    // top dangling. On return to this entry the flag skips the ask and goes
                    // straight to reading last.
                    top.awaiting = true;
                    if (!begin(k)) {  // top moved
                        descended = true;
                        break;
                    }
                }
                top.awaiting = false;
                // Here last holds the result for the consumer at next, whether begin found it at
                // once or its entry has just been popped.
                if (last.segments > top.best.segments) top.best = last;
                ++top.next;
            }
            if (descended) continue;
            visiting.erase(top.node);
            result[top.node] = top.best;
            // Hands the result to the entry below, which is waiting for it; top is not valid after
            // the pop.
            last = top.best;
            pending.pop_back();
        }
    };
    for (const auto& entry : nodes_) resolve(entry.first);
    // Done only after all nodes are resolved. Applied earlier, the fallback would be memoised and
    // passed upstream, where it could beat a smaller ask made by a connected Resample.
    for (auto& entry : result) {
        if (entry.second.segments < 1) entry.second = fallback;
    }
    return result;
}

// Builds the whole map for one answer, so a caller that needs several nodes should call
// strandResolutions once.
Graph::Resolution Graph::strandResolution(uint32_t id, bool viewport) const {
    node(id);
    const std::map<uint32_t, Resolution> all = strandResolutions(viewport);
    auto it = all.find(id);
    return it == all.end() ? Resolution{} : it->second;
}

std::string strandResolutionNotes(const Graph& graph, uint32_t id, bool viewport) {
    const GraphNode& g = graph.node(id);
    const std::string typeName = g.op->typeName();
    const auto active = [&graph, viewport](uint32_t n) {
        const GraphNode& x = graph.node(n);
        return !(x.bypassed || (x.evaluationMode == Evaluation::ViewportOnly && !viewport) ||
                 (x.evaluationMode == Evaluation::RenderOnly && viewport));
    };
    if ((typeName != "Scatter" && typeName != "Resample") || !active(id)) return std::string();
    const std::map<uint32_t, Graph::Resolution> res = graph.strandResolutions(viewport);
    if (typeName == "Scatter") {
        const Graph::Resolution r = res.count(id) ? res.at(id) : Graph::Resolution{};
        if (r.resample != 0 && r.segments > 0) {
            // A Resample with no input can only have come in through the fallback, so its slot
            // tells the two wordings apart.
            const bool fed = slotConnected(graph.node(r.resample), 0);
            return "Its strands grow with " + segmentsLabel(r.segments) + ", set by Resample " +
                   graph.quotedNodeLabel(r.resample) +
                   (fed ? " (the most segments any Resample after it asks for)"
                        : " (fed nothing, it sets the default: no Resample after this Scatter does)");
        }
        return "Its strands grow with " + segmentsLabel(8) +
               ": no Resample after this Scatter sets their resolution (add one to its branch)";
    }
    try {
        if (graph.outputType(id, 0) == PortType::Guides) return std::string();
    } catch (const GraphError&) {
        return std::string();
    }
    const std::set<uint32_t> feeding = graph.nodesFeedingOutputs();
    const bool fed = slotConnected(g, 0);
    // Matches the fallback rule in strandResolutions: an unconnected Resample counts only while no
    // node feeds an Output.
    if (!fed && !feeding.empty())
        return "Fed nothing: it sets no Scatter's resolution (connect it after the strands it should resample)";
    const auto isActiveScatter = [&](uint32_t n) { return graph.operatorOf(n).typeName() == "Scatter" && active(n); };
    if (!fed) {
        std::string takers;
        for (const auto& entry : res) {
            // Only Scatters whose resolution names this very Resample are listed; the map holds
            // the other node types as well.
            if (entry.second.resample != id || !isActiveScatter(entry.first)) continue;
            if (!takers.empty()) takers += ", ";
            takers += graph.quotedNodeLabel(entry.first);
        }
        if (takers.empty())
            return "Fed nothing: it sets the default resolution, which no Scatter takes (each has a Resample after "
                   "it, or another Resample fed nothing asks for more)";
        return "Fed nothing: it sets the default resolution, " + segmentsLabel(clampedSegments(*g.op)) +
               ", of every Scatter with no Resample after it (Scatter " + takers + ")";
    }
    if (!feeding.empty() && !feeding.count(id))
        return "Its strands reach no Output: it sets no Scatter's resolution (connect it on the way to the Output)";
    // Walks upstream from this Resample: before collects the active Scatters found, and set those
    // among them whose winning Resample is this one.
    std::set<uint32_t> before;
    std::set<uint32_t> set;
    std::set<uint32_t> seen;
    std::vector<uint32_t> stack;
    for (uint32_t source : g.inputSources) {
        if (source != 0) stack.push_back(source);
    }
    while (!stack.empty()) {
        const uint32_t n = stack.back();
        stack.pop_back();
        // The seen check ends cycles and keeps a node reached over two branches from being
        // expanded twice.
        if (!seen.insert(n).second || !graph.hasNode(n)) continue;
        if (isActiveScatter(n)) {
            before.insert(n);
            auto r = res.find(n);
            if (r != res.end() && r->second.resample == id) set.insert(n);
        }
        for (uint32_t source : graph.node(n).inputSources) {
            if (source != 0) stack.push_back(source);
        }
    }
    if (before.empty())
        return "No Scatter comes before it: it sets no Scatter's resolution (a Resample sets only its own branch's)";
    if (!set.empty()) {
        std::string labels;
        for (uint32_t n : set) {
            if (!labels.empty()) labels += ", ";
            labels += graph.quotedNodeLabel(n);
        }
        // All Scatters in set were won by this same Resample, so they share one segment count and
        // the first can speak for all.
        return "Sets the resolution of Scatter " + labels + ": " + segmentsLabel(res.at(*set.begin()).segments) +
               " (a Resample sets only its own branch's)";
    }
    // No Scatter upstream took this ask, so the one with the lowest id is used to name the
    // Resample that won instead.
    const uint32_t m = res.count(*before.begin()) ? res.at(*before.begin()).resample : 0;
    if (m != 0) return "Sets no Scatter's resolution: Resample " + graph.quotedNodeLabel(m) + " after it asks for more";
    return "Sets no Scatter's resolution (0 segments keeps each strand's)";
}

}  // namespace quorvane
