// Twist stage inputs: the axes strands twist around, from guides at the
// node's second input or from the clumps a strand channel names.

#include <unordered_set>

#include "look_inputs_entries.h"
#include "look_inputs_sections.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/guides/guide.h"
#include "quorvane/look/look_inputs.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {

// Resolves the second input to guides, or to null when nothing is connected, then makes the record
// from those axes and the channel name, keeping it per node. It returns false with a reason when
// the strands are not cached, the guides belong to the run or the record cannot be made.
bool readTwistInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::shared_ptr<const StrandSet> S = cachedInputStrands(c.graph, node, 0);
    if (!S) return c.fail("not evaluated");
    const std::string name = c.doc.nodeName(node);

    std::shared_ptr<const GuideSet> axes;
    uint32_t source = 0;
    uint64_t output = 0;
    if (c.graph.inputSource(node, 1, &source, &output) && source != 0) {
        std::unordered_set<uint32_t> madeForRun;
        for (const auto& made : c.request.guidesByNode) madeForRun.insert(made.first);
        // This test comes before the cached output is read, because that value would not be the
        // guides made for this run.
        if (dependsOnAny(c.graph, source, madeForRun))
            return c.fail(name + "'s axes are guides made for the run (the CPU's)");
        const NodeValue fed = c.graph.cachedOutput(source, static_cast<std::size_t>(output));
        axes = guidesFromValue(&fed);
    }
    // A guide set with no guides counts as no axes here, so it cannot take the axes-only path
    // below.
    const bool present = axes && !axes->guides.empty();
    const std::string channel = c.graph.operatorOf(node).params().getText("clumpChannel", "");

    SectionEntries::Twist& e = c.entries.sections.twists[node];
    // Strands and axes match by address and the channel by its text; a change in one of them makes
    // a new record.
    if (!(e.inputs && e.strands == S && e.axes == axes && e.clumpChannel == channel)) {
        // New axes over the same strands: the kernel finds each strand's axis.
        const bool axesOnly =
            e.inputs && e.strands == S && e.clumpChannel == channel && e.axes != axes && present && e.inputs->axes;
        std::string reason;
        std::shared_ptr<const TwistInputs> made = twistInputs(*S, axes.get(), channel, axesOnly, reason);
        // Returning before the entry is written leaves its old strands, axes, channel and record
        // matching one another.
        if (!made) return c.fail(name + ": " + reason);
        e.strands = S;
        e.axes = axes;
        e.clumpChannel = channel;
        e.inputs = std::move(made);
    }
    record.twist = e.inputs;
    return true;
}

}  // namespace quorvane::gpu
