// Root inputs of Bend, Direction, Transform and Displace stages: one record
// serves every stage whose strands keep one root array on one scalp.

#include "look_inputs_entries.h"
#include "look_inputs_sections.h"
#include "quorvane/graph/graph.h"
#include "quorvane/look/look_inputs.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {

// Gives the owning pointer only when it owns the very mesh the request names by raw pointer, and
// null otherwise.
std::shared_ptr<const ScalpMesh> heldScalp(const ReadContext& c) {
    return c.request.scalpShared.get() == c.request.scalp ? c.request.scalpShared : nullptr;
}

bool readRootInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::shared_ptr<const StrandSet> S = cachedInputStrands(c.graph, node, 0);
    if (!S) return c.fail("not evaluated");
    const ScalpMesh* scalp = c.request.scalp;
    std::map<uint32_t, SectionEntries::Root>& roots = c.entries.sections.roots;
    SectionEntries::Root& e = roots[node];
    // The entry is matched by the addresses of the strands and scalp, so an equal copy at a new
    // address misses.
    if (!(e.inputs && e.strands == S && e.scalp == scalp)) {
        std::shared_ptr<const RootInputs> shared;
        const std::vector<StrandRoot>* array = S->rootsStorage().get();
        // The walk includes this node's own entry, so it must run before that entry's strands are
        // overwritten. New strands that kept the old root array then find the record already made
        // for it.
        for (const auto& other : roots)
            if (other.second.inputs && other.second.scalp == scalp && other.second.strands &&
                other.second.strands->rootsStorage().get() == array)
                shared = other.second.inputs;
        e.inputs = shared ? shared : rootInputs(*S, scalp);
        e.strands = S;
        e.scalp = scalp;
        // Keeping an owner beside the raw pointer stops the mesh's address from passing to another
        // mesh while the entry compares against it.
        e.scalpHeld = heldScalp(c);
    }
    record.roots = e.inputs;
    return true;
}

}  // namespace quorvane::gpu
