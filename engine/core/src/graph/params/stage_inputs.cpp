/*
 * Gives a node its strands input and lets it recycle the output of its last run. requireStrands
 * turns a missing or wrongly typed input into a GraphError that names the node. reusableOutput
 * tells whether an old result has the same strand layout as the new input, and
 * adoptPreviousPositions then moves or copies the old positions into a target. Moving depends on
 * the reference count of the old set, so stray copies of its pointer turn a move into a copy.
 */
#include <quorvane/graph/stage_inputs.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

std::shared_ptr<const StrandSet> requireStrands(const std::vector<NodeValue>& inputs, std::size_t index,
                                                const std::string& nodeName) {
    std::shared_ptr<const StrandSet> strands;
    if (index < inputs.size()) strands = strandsFromValue(&inputs[index]);
    if (strands) return strands;
    if (index == 0) throw GraphError(nodeName + ": strands input not connected");
    throw GraphError(nodeName + ": input " + std::to_string(index) + " is not connected");
}

std::shared_ptr<const StrandSet> requireStrands(const std::vector<NodeValue>& inputs, const std::string& nodeName) {
    return requireStrands(inputs, 0, nodeName);
}

std::shared_ptr<const StrandSet> reusableOutput(const NodeValue& previous, const StrandSet& strands) {
    std::shared_ptr<const StrandSet> old = strandsFromValue(&previous);
    if (!old || old->strandCount() != strands.strandCount() || old->pointCount() != strands.pointCount()) return {};
    // Equal totals can hide another split of points among strands, so the offsets decide.
    // Comparing addresses first spares the element by element compare when both sets share one
    // array.
    if (&old->offsets() != &strands.offsets() && old->offsets() != strands.offsets()) return {};
    return old;
}

// The two owners counted are the caller's pointer and the one inside incremental.previous. With a
// third owner the positions must stay, since taking them would change a set someone else still
// reads.
bool mayTakeOver(const std::shared_ptr<const StrandSet>& previous, const IncrementalInputs& incremental) {
    return incremental.hasPrevious && previous.use_count() == 2;
}

void adoptPreviousPositions(StrandSet& target, const std::shared_ptr<const StrandSet>& previous,
                            const IncrementalInputs& incremental) {
    if (mayTakeOver(previous, incremental))
        target.takePositionsFrom(const_cast<StrandSet&>(*previous));
    else
        target.copyPositionsFrom(*previous);
}

void adoptPreviousPositions(StrandSet& target, const std::shared_ptr<const StrandSet>& previous,
                            const IncrementalInputs& incremental, std::mutex& nodeMutex,
                            std::weak_ptr<const StrandSet>& held) {
    std::lock_guard<std::mutex> lock(nodeMutex);
    if (mayTakeOver(previous, incremental)) {
        target.takePositionsFrom(const_cast<StrandSet&>(*previous));
        // When neither pointer orders before the other they share one owner, so held refers to the
        // set whose positions were just taken and must not hand it out again.
        if (!held.owner_before(previous) && !previous.owner_before(held)) held.reset();
    } else {
        target.copyPositionsFrom(*previous);
    }
}

std::shared_ptr<StrandSet> strandsWithPositionsOf(const StrandSet& a, const StrandSet& b) {
    auto out = std::make_shared<StrandSet>(a);
    out->assignPositions(b);
    return out;
}

}  // namespace quorvane
