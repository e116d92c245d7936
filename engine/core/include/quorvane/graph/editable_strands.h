#pragma once

// A copy of a node's strands whose positions and widths the node may write.

#include <memory>
#include <mutex>

namespace quorvane {

class StrandSet;
struct IncrementalInputs;

// Shares every array of input but positions and widths, which are its own:
// moved out of input when the graph lets the node take its previous output
// over and only the record and the caller hold input, copied otherwise.
std::shared_ptr<StrandSet> editableStrandsCopy(const std::shared_ptr<const StrandSet>& input,
                                               const IncrementalInputs& incremental);
// The same, deciding and moving under the node's lock: whatever the node
// hands out under that lock (a cache reader taking input by weak reference)
// then either counts as a holder, and input is copied, or comes after the
// move, which the node must make it see by dropping or re-pointing that
// reference before it unlocks.
std::shared_ptr<StrandSet> editableStrandsCopy(const std::shared_ptr<const StrandSet>& input,
                                               const IncrementalInputs& incremental, std::mutex& nodeMutex);

// For a node that writes only widths: result (a copy of the node's input)
// takes the widths of its previous output over under the same rule and lock
// as editableStrandsCopy, or copies them when anyone else may read them.
void takeOrCopyWidths(StrandSet& result, const std::shared_ptr<const StrandSet>& previous,
                      const IncrementalInputs& incremental, std::mutex& nodeMutex);

}  // namespace quorvane
