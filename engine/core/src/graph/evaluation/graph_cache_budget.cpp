/*
 * Keeps the cached results of a graph's nodes within a memory limit and carries them over from an
 * earlier graph. Sizes are counted per array address, because several results can share one array.
 * Eviction and the byte total both build on cachedArrays, while adoptCache fills the stash and the
 * nodes that have no valid cache.
 */
#include <quorvane/graph/graph.h>

#include <quorvane/foundation/kept_results.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/param_problems.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quorvane {

namespace {

using ArrayBytes = std::unordered_map<const void*, std::size_t>;

// Every shared array of a node's cached strands, each once.
ArrayBytes cachedArrays(const GraphNode& g) {
    ArrayBytes arrays;
    // Values without strands add nothing to the count. emplace ignores an address it already has,
    // so an array found in both output lists counts once.
    const auto addSet = [&arrays](const NodeValue& value) {
        const std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
        if (!strands) return;
        strands->forEachArray([&arrays](const void* data, std::size_t bytes) { arrays.emplace(data, bytes); });
    };
    for (const NodeValue& value : g.cachedOutputs) addSet(value);
    for (const NodeValue& value : g.previewFreeOutputs) addSet(value);
    return arrays;
}

}  // namespace

uint64_t Graph::cachedBytes() const {
    // Merges the nodes by address as well: two nodes that share one array of 100 bytes count 100,
    // not 200.
    ArrayBytes all;
    for (const auto& entry : nodes_) {
        if (!entry.second.cacheValid) continue;
        for (const auto& array : cachedArrays(entry.second)) all.emplace(array.first, array.second);
    }
    uint64_t total = 0;
    for (const auto& array : all) total += array.second;
    return total;
}

void Graph::clearCache() {
    for (auto& entry : nodes_) entry.second.clearCache();
}

void Graph::setCacheIntermediates(bool on) {
    cacheIntermediates_ = on;
    if (!on) clearCache();
}

void Graph::storeCache(GraphNode& g, const StashedResult& entry, uint64_t key, uint64_t wiringHash) {
    g.cacheKey = key;
    g.cachedOutputs = entry.outputs;
    g.cacheValid = true;
    g.resultSerial = entry.resultSerial;
    g.wiringHash = wiringHash;
    g.inputSerials = entry.inputSerials;
    // Clears what was recorded about the node's former result, so that it is not taken to describe
    // the one stored here.
    g.outputChanges.clear();
    g.previousSerial = 0;
    g.passedThrough = entry.passedThrough;
    g.runNotes = entry.runNotes;
}

void Graph::setNotes(uint32_t id, const GraphNode& g) {
    // A param the node has no use for is read as before, but said, for as
    // long as the node holds it: a result taken over keeps saying it too.
    std::string text = g.runNotes;
    for (const std::string& problem : paramProblems(*g.op, g.label.empty() ? g.op->typeName() : g.label)) {
        if (!text.empty()) text += "; ";
        text += problem;
    }
    if (text.empty())
        notes_.erase(id);
    else
        notes_[id] = std::move(text);
}

// Drops cached results until the total fits the limit. The node protectedId is never dropped, so
// the total can stay above the limit when that node alone is too large.
void Graph::enforceCacheBudget(uint32_t protectedId) {
    struct Held {
        uint32_t id;
        ArrayBytes arrays;
        uint64_t bytes = 0;
        uint64_t lastUsed = 0;
        double costPerByte = 0.0;
    };
    std::vector<Held> held;
    std::unordered_map<const void*, std::pair<std::size_t, uint32_t>> holders;  // bytes, holder count
    for (const auto& entry : nodes_) {
        if (!entry.second.cacheValid) continue;
        Held h;
        h.id = entry.first;
        h.arrays = cachedArrays(entry.second);
        for (const auto& array : h.arrays) {
            h.bytes += array.second;
            auto& slot = holders[array.first];
            slot.first = array.second;
            ++slot.second;
        }
        h.lastUsed = entry.second.lastUsed;
        auto time = runTimes_.find(entry.first);
        const double ms = time == runTimes_.end() ? 0.0 : time->second;
        // A node without a measured time costs 0 and goes first among equals. The 1 avoids
        // dividing by zero for results without arrays.
        h.costPerByte = ms / static_cast<double>(h.bytes == 0 ? 1 : h.bytes);
        held.push_back(std::move(h));
    }
    uint64_t total = 0;
    for (const auto& array : holders) total += array.second.first;
    // The graph a call works on keeps no more than all kept results may
    // hold together: its group's or machine's share, below its own limit.
    const uint64_t limit = std::min(cacheLimit_, keptResultsRoom());
    if (total <= limit) return;
    // The least recently used goes first, then the one that is cheapest to compute again per byte:
    // 100 ms for 1000 bytes (0.1) goes before 100 ms for 100 bytes (1.0). The id settles ties, so
    // the order does not depend on how the nodes are iterated.
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        if (a.lastUsed != b.lastUsed) return a.lastUsed < b.lastUsed;
        if (a.costPerByte != b.costPerByte) return a.costPerByte < b.costPerByte;
        return a.id < b.id;
    });
    for (const Held& h : held) {
        if (total <= limit) break;
        if (h.id == protectedId) continue;
        uint64_t freed = 0;
        for (const auto& array : h.arrays) {
            // Only arrays with no other holder are freed. If A holds 400 bytes alone and shares
            // 600 with B, dropping A frees 400. The count of the shared array then falls to 1, so
            // dropping B later frees the 600.
            if (holders[array.first].second == 1) freed += array.second;
        }
        if (freed == 0) continue;  // dropping it would free nothing
        for (const auto& array : h.arrays) --holders[array.first].second;
        nodes_.at(h.id).clearCache();
        ++cacheEvictions_;
        total = total > freed ? total - freed : 0;
    }
}

void Graph::adoptCache(const Graph& previous) {
    for (const auto& entry : previous.nodes_) {
        const GraphNode& g = entry.second;
        if (!g.cacheValid) continue;
        // Stashed by cache key, so a result can be found again even if its node has no label or a
        // new one.
        stash_[g.cacheKey] = StashedResult{g.cachedOutputs, g.resultSerial, g.inputSerials, g.passedThrough, g.runNotes};
    }
    std::map<std::string, const GraphNode*> byLabel;
    for (const auto& entry : previous.nodes_) {
        // If labels repeat, the node visited last wins. The pointers refer into previous and are
        // used only during this call.
        if (!entry.second.label.empty()) byLabel[entry.second.label] = &entry.second;
    }
    for (auto& entry : nodes_) {
        GraphNode& g = entry.second;
        if (g.label.empty()) continue;
        auto found = byLabel.find(g.label);
        if (found == byLabel.end()) continue;
        const GraphNode& other = *found->second;
        // The operators exchange state only when their types match, since a label can be given to
        // a different kind of node.
        if (other.op->typeName() != g.op->typeName()) continue;
        g.op->adoptCache(*other.op);
        // A valid result of this graph's own is never replaced.
        if (other.cacheValid && !g.cacheValid) {
            g.cacheKey = other.cacheKey;
            g.cachedOutputs = other.cachedOutputs;
            g.resultSerial = other.resultSerial;
            g.wiringHash = other.wiringHash;
            g.inputSerials = other.inputSerials;
            g.passedThrough = other.passedThrough;
            g.cacheValid = true;
            g.outputChanges.clear();
            g.previousSerial = 0;
            g.runNotes = other.runNotes;
            // The notes are rebuilt from the adopted runNotes and this node's own parameters, so
            // they show without the node running again.
            setNotes(entry.first, g);
        }
    }
}

}  // namespace quorvane
