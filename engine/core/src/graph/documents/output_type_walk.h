#pragma once
// The type a Curves output resolves to, as Graph::outputType gives it, for
// many outputs of one graph: each node's answer is kept, so the outputs of a
// chain of pass-through nodes cost one step each instead of a walk up the
// whole chain each (Graph::outputType gives up past 1,000 hops, which made a
// long chain's check 1,000 steps a link).

#include <quorvane/graph/graph.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane {

// One step of the walk: the node's own answer, or the output to ask next.
struct OutputTypeStep {
    bool resolved = false;
    // The node's declared output type, which holds even at the last hop;
    // the others (what curvesOutput says, a Curves output fed by nothing)
    // are only reached before it.
    bool declared = false;
    PortType type = PortType::Curves;
    uint32_t next = 0;
    std::size_t nextOutput = 0;
};
// Throws GraphError when the node has no such output.
OutputTypeStep outputTypeStep(const GraphNode& node, std::size_t outputIndex);
// The hops Graph::outputType takes before it gives up and answers Curves.
constexpr uint64_t kOutputTypeHops = 1000;

class OutputTypeWalk {
public:
    explicit OutputTypeWalk(const Graph& graph) : graph_(graph) {}
    // Graph::outputType(id, outputIndex), the same answer and the same errors.
    PortType typeOf(uint32_t id, std::size_t outputIndex);
    // The node's wiring changed: what was kept through it goes.
    void wiringChanged(uint32_t id);

private:
    struct Key {
        uint32_t node;
        std::size_t output;
        bool operator==(const Key& other) const { return node == other.node && output == other.output; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<uint64_t>()((static_cast<uint64_t>(key.node) << 32) ^ key.output);
        }
    };
    // Where the output's walk ends: the answer there and the hops to it (a
    // walk that goes round a loop never ends).
    struct Answer {
        PortType type = PortType::Curves;
        bool declared = false;
        uint64_t hops = 0;
        bool endless = false;
    };
    static PortType reached(const Answer& answer);
    void keep(const Key& key, const Answer& answer);

    const Graph& graph_;
    std::unordered_map<Key, Answer, KeyHash> kept_;
    std::unordered_set<uint32_t> keptNodes_;
    std::vector<Key> path_;
    std::unordered_map<Key, std::size_t, KeyHash> onPath_;
};

}  // namespace quorvane
