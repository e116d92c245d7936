#pragma once

// What a node takes from its input values before it runs: the strands it
// needs, and whether its previous result may be patched in place of a rebuild.

#include <quorvane/graph/node_value.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

class StrandSet;
struct IncrementalInputs;

// The strands of input i; GraphError "<name>: strands input not connected"
// for input 0, "<name>: input <i> is not connected" for another, when the
// value is missing or holds anything but strands.
std::shared_ptr<const StrandSet> requireStrands(const std::vector<NodeValue>& inputs, std::size_t index,
                                                const std::string& nodeName);
std::shared_ptr<const StrandSet> requireStrands(const std::vector<NodeValue>& inputs, const std::string& nodeName);

// The previous output's strands when they have strands' layout (strand and
// point counts and every strand's offset); null otherwise. Equal totals alone
// would let one strand's growth hide another's shrinking.
std::shared_ptr<const StrandSet> reusableOutput(const NodeValue& previous, const StrandSet& strands);

// Whether a node may move the previous output's buffers out: the graph
// handed the previous output over and only its record and `previous` hold
// it, so nobody else can see a buffer leave. A node whose readers on other
// threads take its last output asks under its own lock.
bool mayTakeOver(const std::shared_ptr<const StrandSet>& previous, const IncrementalInputs& incremental);

// Gives target the previous output's positions: moved when the graph handed
// the previous output over and only the record and previous hold it, copied
// otherwise.
void adoptPreviousPositions(StrandSet& target, const std::shared_ptr<const StrandSet>& previous,
                            const IncrementalInputs& incremental);
// The same, for a node that keeps a weak reference to its last output which
// readers on other threads lock under nodeMutex: the count is read and the
// buffer moved under that lock, and `held` lets go of previous when its
// positions moved, so a reader either holds previous (and it is copied) or
// never reaches the emptied set.
void adoptPreviousPositions(StrandSet& target, const std::shared_ptr<const StrandSet>& previous,
                            const IncrementalInputs& incremental, std::mutex& nodeMutex,
                            std::weak_ptr<const StrandSet>& held);

// A copy of a sharing all its arrays, with b's positions (b has a's layout).
std::shared_ptr<StrandSet> strandsWithPositionsOf(const StrandSet& a, const StrandSet& b);

}  // namespace quorvane
