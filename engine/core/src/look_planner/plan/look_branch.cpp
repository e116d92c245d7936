/*
 * Plans the extra GPU run that a node needs when one of its inputs depends on a node being
 * dragged. The input is walked into a chain, the chain is cut at its first dragged stage, and the
 * remaining stages are bound into a plan owned by a new LookBranch. The strands at the cut come
 * from the CPU, so planning is refused when they depend on a dragged node themselves. A true
 * return with a null branch means the drag does not reach that input; false comes with a reason in
 * why.
 */
#include "quorvane/look/look_branch.h"

#include "quorvane/look/dragged_runs.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_node_role.h"

namespace quorvane {
namespace {

// What the planner hangs on a branch it makes.
struct BranchMembers {
    LookChain chain;
};

std::string nameOf(const GraphDocument& doc, uint32_t id) { return doc.nodeName(id); }

}  // namespace

std::shared_ptr<LookBranch> makeLookBranch(LookChain chain) {
    auto branch = std::make_shared<LookBranch>();
    branch->plan = std::make_shared<gpu::StagePlan>();
    auto members = std::make_shared<BranchMembers>();
    members->chain = std::move(chain);
    // The void pointer shares ownership with members, so the chain lives as long as the branch and
    // is destroyed through its real type.
    branch->planner = std::shared_ptr<const void>(members, members.get());
    return branch;
}

const LookChain* branchChain(const LookBranch& branch) {
    // The cast holds only for a planner set by makeLookBranch, since the void pointer carries no
    // type. A branch without one gives nullptr.
    const auto* members = static_cast<const BranchMembers*>(branch.planner.get());
    return members ? &members->chain : nullptr;
}

bool planChainTail(const GraphDocument& doc, const LookChain& chain, std::size_t k, const DraggedParams& dragged,
                   std::shared_ptr<LookBranch>& branch, std::string& why) {
    // chainTail may cut earlier than k, so the test below looks at the source of the tail it
    // returned, not at the node above stage k.
    LookChain tail = chainTail(doc.graph, chain, k);
    if (dependsOnAny(doc.graph, tail.source, draggedNodeIds(doc, dragged))) {
        why = "the strands the run up " + nameOf(doc, chain.output) + " starts from (" + nameOf(doc, tail.source) +
              ") are made from a dragged node (the CPU's)";
        return false;
    }
    std::shared_ptr<LookBranch> made = makeLookBranch(std::move(tail));
    // The tail was moved into the branch, so binding reads it back from there. The caller's branch
    // is assigned only once binding succeeds.
    if (!bindLookStages(doc, *branchChain(*made), dragged, *made->plan, why)) return false;
    branch = std::move(made);
    return true;
}

bool planDraggedInput(const GraphDocument& doc, uint32_t node, const DraggedParams& dragged,
                      std::shared_ptr<LookBranch>& branch, std::string& why) {
    // Cleared first, so neither a failure nor an input the drag does not reach leaves an earlier
    // branch in place.
    branch.reset();
    const uint32_t upstream = upstreamNode(doc.graph, node, 0);
    if (upstream == 0 || !dependsOnAny(doc.graph, upstream, draggedNodeIds(doc, dragged))) return true;
    LookChain input;
    std::string reason;
    if (!inputChain(doc, node, input, reason)) {
        why = nameOf(doc, node) + "'s input: " + reason;
        return false;
    }
    const int64_t k = firstDraggedStage(doc, input, dragged);
    // The drag reaches this input, yet no stage of the chain is dragged, so the dragged node lies
    // at or above the source, where the GPU has nothing to rerun.
    if (k < 0) {
        why = nameOf(doc, node) + "'s input is made from the dragged node through nodes the GPU does not run (" +
              nameOf(doc, input.source) + ")";
        return false;
    }
    std::shared_ptr<LookBranch> made;
    if (!planChainTail(doc, input, static_cast<std::size_t>(k), dragged, made, why)) return false;
    branch = std::move(made);
    return true;
}

bool planMergeBranch(const GraphDocument& doc, uint32_t merge, const DraggedParams& dragged,
                     std::shared_ptr<LookBranch>& branch, std::string& why) {
    branch.reset();
    // Input 1 is the merge's second input; the first belongs to the chain that holds the merge
    // itself.
    const uint32_t b = upstreamNode(doc.graph, merge, 1);
    const std::unordered_set<uint32_t> ids = draggedNodeIds(doc, dragged);
    if (b == 0 || !dependsOnAny(doc.graph, b, ids)) return true;
    const std::string label = nameOf(doc, merge) + "'s input b";
    LookChain chain;
    std::string reason;
    if (!lookChainFrom(doc, b, chain, reason)) {
        why = label + ": " + reason;
        return false;
    }
    const int64_t k = firstDraggedStage(doc, chain, dragged);
    if (k < 0) {
        why = label + " is made from the dragged node through nodes the GPU does not run (" +
              nameOf(doc, chain.source) + ")";
        return false;
    }
    LookChain tail = chainTail(doc.graph, chain, static_cast<std::size_t>(k));
    // Same rule as in planChainTail, repeated so that the reason can name the merge's input b.
    if (dependsOnAny(doc.graph, tail.source, ids)) {
        why = label + ": the strands its run starts from (" + nameOf(doc, tail.source) +
              ") are made from a dragged node (the CPU's)";
        return false;
    }
    std::shared_ptr<LookBranch> made = makeLookBranch(std::move(tail));
    if (!bindLookStages(doc, *branchChain(*made), dragged, *made->plan, why)) return false;
    branch = std::move(made);
    return true;
}

}  // namespace quorvane
