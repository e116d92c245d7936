#pragma once

// The groom session draws a viewed Clump's picked centres from the node's
// cached assignment, which only the clump family can read, and that family
// sits above the session: it installs its reader here when it registers its
// operators.

#include <quorvane/ops/clump_cache.h>

#include <memory>

namespace quorvane {

// cachedClumpsOf's form: fills out and returns true when op is a Clump node
// whose last output is strands.
using ClumpAssignmentReader = bool (*)(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                                       ClumpAssignment& out);

// Null until the clump family is registered: the session then shows no
// picked centres.
void setClumpAssignmentReader(ClumpAssignmentReader reader);
ClumpAssignmentReader clumpAssignmentReader();

}  // namespace quorvane
