/*
 * Gives an operator a strand set whose positions and widths it may edit. Where mayTakeOver allows
 * it, these arrays are taken out of the input instead of being copied, and the overloads with a
 * mutex do the check and the taking under one lock.
 */
#include <quorvane/graph/editable_strands.h>

#include <quorvane/graph/operator.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

std::shared_ptr<StrandSet> editableStrandsCopy(const std::shared_ptr<const StrandSet>& input,
                                               const IncrementalInputs& incremental) {
    const bool take = mayTakeOver(input, incremental);
    StrandSet scratch;
    // The cast is needed because taking changes the input, so callers must not read its positions
    // or widths afterwards. The input must not be null.
    StrandSet& source = const_cast<StrandSet&>(*input);
    if (take) {
        scratch.takePositionsFrom(source);
        scratch.takeWidthsFrom(source);
    } else {
        scratch.copyPositionsFrom(*input);
        scratch.copyWidthsFrom(*input);
    }
    auto out = std::make_shared<StrandSet>(*input);
    out->takePositionsFrom(scratch);
    out->takeWidthsFrom(scratch);
    return out;
}

std::shared_ptr<StrandSet> editableStrandsCopy(const std::shared_ptr<const StrandSet>& input,
                                               const IncrementalInputs& incremental, std::mutex& nodeMutex) {
    // The lock is not recursive, so the caller must not already hold nodeMutex.
    std::lock_guard<std::mutex> lock(nodeMutex);
    return editableStrandsCopy(input, incremental);
}

void takeOrCopyWidths(StrandSet& result, const std::shared_ptr<const StrandSet>& previous,
                      const IncrementalInputs& incremental, std::mutex& nodeMutex) {
    std::lock_guard<std::mutex> lock(nodeMutex);
    if (mayTakeOver(previous, incremental))
        result.takeWidthsFrom(const_cast<StrandSet&>(*previous));
    else
        result.copyWidthsFrom(*previous);
}

}  // namespace quorvane
