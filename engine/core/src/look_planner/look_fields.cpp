/*
 * Accepts look fields for a chain only if they carry a nonzero stamp, match its stage count and
 * came from the same strand sets, compared by address in order.
 */
#include "quorvane/look_fields.h"

#include "quorvane/look_chain.h"

namespace quorvane {

bool fieldsFitChain(const Graph& graph, const LookChain& chain, const gpu::LookFields& fields) {
    if (fields.stamp == 0 || fields.stages.size() != chain.stages.size()) return false;
    const std::vector<std::shared_ptr<const StrandSet>> key = chainStrands(graph, chain);
    if (key.size() != fields.sources.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i].get() != fields.sources[i].get()) return false;
    return true;
}

}  // namespace quorvane
