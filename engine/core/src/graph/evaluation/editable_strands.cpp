#include <quorvane/graph/editable_strands.h>

#include <quorvane/graph/operator.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

std::shared_ptr<StrandSet> editableStrandsCopy(const std::shared_ptr<const StrandSet>& input,
                                               const IncrementalInputs& incremental) {
    // The record's value and the caller's pointer are the only holders:
    // nobody else can see the buffers leave.
    const bool take = incremental.hasPrevious && input.use_count() == 2;
    StrandSet scratch;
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
    std::lock_guard<std::mutex> lock(nodeMutex);
    return editableStrandsCopy(input, incremental);
}

void takeOrCopyWidths(StrandSet& result, const std::shared_ptr<const StrandSet>& previous,
                      const IncrementalInputs& incremental, std::mutex& nodeMutex) {
    std::lock_guard<std::mutex> lock(nodeMutex);
    if (incremental.hasPrevious && previous.use_count() == 2)
        result.takeWidthsFrom(const_cast<StrandSet&>(*previous));
    else
        result.copyWidthsFrom(*previous);
}

}  // namespace quorvane
