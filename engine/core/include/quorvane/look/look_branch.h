#pragma once

// A run the preview plans beside its main chain (a Merge's input b, a
// count-changing stage's input made anew, a drag's tail): its chain and the
// constants bound for it.

#include <memory>
#include <string>

#include "quorvane/look/dragged_params.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_stage.h"

namespace quorvane {

struct GraphDocument;

// The engine's nested plan; the planner keeps the chain in its members.
using LookBranch = gpu::StageBranch;

// A branch over the chain with an empty plan.
std::shared_ptr<LookBranch> makeLookBranch(LookChain chain);
// The chain of a branch makeLookBranch made (only the planner's branches
// reach the planner); null without members.
const LookChain* branchChain(const LookBranch& branch);

// One constants record per stage of the chain, read with the dragged values
// in front of the stored ones; replaces params' stages only when every stage
// is bound, else false with the first stage's reason.
bool bindLookStages(const GraphDocument& doc, const LookChain& chain, const DraggedParams& dragged,
                    gpu::StagePlan& params, std::string& why);

// The chain's tail from stage k as a bound branch; the branch is left as it
// was on failure.
bool planChainTail(const GraphDocument& doc, const LookChain& chain, std::size_t k, const DraggedParams& dragged,
                   std::shared_ptr<LookBranch>& branch, std::string& why);
// The run that makes a Cull's, Split's or Mirror's input anew from a dragged
// node; true with no branch when nothing upstream is dragged.
bool planDraggedInput(const GraphDocument& doc, uint32_t node, const DraggedParams& dragged,
                      std::shared_ptr<LookBranch>& branch, std::string& why);
// The run that makes a Merge's input b anew from a dragged node; true with no
// branch when nothing upstream of b is dragged.
bool planMergeBranch(const GraphDocument& doc, uint32_t merge, const DraggedParams& dragged,
                     std::shared_ptr<LookBranch>& branch, std::string& why);

}  // namespace quorvane
