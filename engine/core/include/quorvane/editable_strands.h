#pragma once

// A copy of a node's strands whose positions and widths the node may write.

#include <memory>

namespace quorvane {

class StrandSet;
struct IncrementalInputs;

// Shares every array of input but positions and widths, which are its own:
// moved out of input when the graph lets the node take its previous output
// over and only the record and the caller hold input, copied otherwise.
std::shared_ptr<StrandSet> editableStrandsCopy(const std::shared_ptr<const StrandSet>& input,
                                               const IncrementalInputs& incremental);

}  // namespace quorvane
