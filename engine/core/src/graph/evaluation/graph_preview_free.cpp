/*
 * Strips the strands marked by the "_preview" channel out of a node's outputs and keeps the
 * stripped copies on the node. previewFreeOutputs does the work and, when asked to remember,
 * stores the copies beside weak references to the strand sets they came from. A later call with
 * the same strand objects gets the stored copies back, and cachedPreviewFreeOutput reads them
 * without stripping anything itself. Both trust the stored copies only while the node's cache is
 * valid.
 */
#include <quorvane/graph/graph.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

std::vector<NodeValue> Graph::previewFreeOutputs(uint32_t id, std::vector<NodeValue> outputs, bool remember) {
    bool marked = false;
    for (const NodeValue& value : outputs) {
        const std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
        if (strands && strands->strandChannel("_preview")) marked = true;
    }
    if (!marked) return outputs;
    GraphNode& g = node(id);
    if (remember && g.cacheValid && g.cachedOutputs.size() == outputs.size() &&
        g.previewSources.size() == outputs.size() && g.previewFreeOutputs.size() == outputs.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < outputs.size(); ++i) {
            const std::shared_ptr<const StrandSet> strands = strandsFromValue(&outputs[i]);
            const std::shared_ptr<const StrandSet> source = g.previewSources[i].lock();
            // Strands match by object identity, not by content. An output without strands matches
            // an empty reference.
            same = strands ? strands == source : !source;
        }
        if (same) return g.previewFreeOutputs;
    }
    std::vector<NodeValue> copy = outputs;
    for (NodeValue& value : copy) {
        if (const std::shared_ptr<const StrandSet> strands = strandsFromValue(&value)) value = stripPreview(strands);
    }
    if (remember && g.cacheValid && g.cachedOutputs.size() == outputs.size()) {
        g.previewFreeOutputs = copy;
        g.previewSources.clear();
        for (const NodeValue& value : outputs) g.previewSources.emplace_back(strandsFromValue(&value));
        g.previewIndexMap.reset();
        uint64_t e = 0;
        if (const std::shared_ptr<const StrandSet> strands =
                outputs.empty() ? nullptr : strandsFromValue(&outputs[0])) {
            std::vector<int> m = previewSelection(*strands);
            if (!m.empty()) {
                // The hash covers the map's length and the positions holding -1: for {0, -1, 1} it
                // is hash64(3) combined with 1. It stays 0 when the map is empty.
                e = hash64(m.size());
                for (std::size_t j = 0; j < m.size(); ++j) {
                    if (m[j] == -1) e = hashCombine(e, j);
                }
                g.previewIndexMap = std::make_shared<const std::vector<int32_t>>(m.begin(), m.end());
            }
        }
        // The previous pair moves only when the result is a new one. Stripping result 5 twice
        // after result 4 leaves 4 as the previous serial; without the test the second pass would
        // overwrite it with 5.
        if (g.stripSerial != g.resultSerial) {
            g.previousStripSerial = g.stripSerial;
            g.previousPreviewHash = g.previewHash;
        }
        g.stripSerial = g.resultSerial;
        g.previewHash = e;
    }
    return copy;
}

NodeValue Graph::cachedPreviewFreeOutput(uint32_t id, std::size_t i) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->second.cacheValid || i >= it->second.cachedOutputs.size()) return NodeValue{};
    const GraphNode& g = it->second;
    if (i < g.previewFreeOutputs.size() && i < g.previewSources.size()) {
        const std::shared_ptr<const StrandSet> source = g.previewSources[i].lock();
        const std::shared_ptr<const StrandSet> cached = strandsFromValue(&g.cachedOutputs[i]);
        // An expired source locks to null and must not match an output that holds no strands,
        // hence the check for null first.
        if (source && source == cached) return g.previewFreeOutputs[i];
    }
    return g.cachedOutputs[i];
}

}  // namespace quorvane
