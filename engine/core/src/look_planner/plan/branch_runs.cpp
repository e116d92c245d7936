// Second runs a stage needs made anew: a Merge's input b or a count-changing
// stage's input while a drag changes it, and a Clump's centres made from
// strands the run moves. Each is read by a nested reader the outer one keeps.

#include <cstdlib>
#include <mutex>

#include "look_inputs_entries.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/mapped_params.h"
#include "quorvane/graph/operator.h"
#include "quorvane/look/strand_layout.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {
namespace {

// The planner's members of a run: its chain.
struct RunMembers {
    // The run's own copy of the chain, held through BranchRun::planner.
    LookChain chain;
};

// Fields (kept while they fit), their check and the nested read of a run
// whose chain, params and base are set.
bool readNested(ReadContext& c, LookInputs::Entries::Nested& entry, const std::string& label, const LookChain& chain,
                const std::set<uint32_t>& done, BranchRun& run) {
    // The reader is made once and stays in the entry, so later calls for the same node go on with
    // it.
    if (!entry.reader) entry.reader = std::make_shared<LookInputs>();
    std::string reason;
    // Fields are read anew if the chain differs from the last one or they no longer fit the graph;
    // otherwise the kept ones serve again.
    if (!(entry.chain == chain && fieldsFitChain(c.graph, chain, entry.fields))) {
        LookFields fields;
        if (!readLookFields(c.doc, chain, run.scalp, fields, reason)) {
            // Both are emptied on failure, so the next call can't take fields left from an earlier
            // chain for a match.
            entry.chain = LookChain();
            entry.fields = LookFields();
            return c.fail(label + ": " + reason);
        }
        entry.fields = std::move(fields);
        entry.chain = chain;
    }
    // Checked on each call, also when the fields were kept.
    if (!checkMappedParams(c.doc, chain, entry.fields.stages, reason)) return c.fail(label + ": " + reason);
    run.plan.mappedValues = entry.fields.stages;
    LookInputsRequest request;
    request.parts = c.request.parts;
    request.done = done;
    request.scalp = run.scalp;
    request.scalpShared = c.request.scalpShared;
    // Points into the entry, which is why the fields must stay in place until the nested read is
    // done.
    request.fields = &entry.fields;
    request.guidesByNode = c.request.guidesByNode;
    // The plan handed in and the inputs filled belong to the same run, so its stages and
    // mappedValues have to be set by now.
    if (!entry.reader->read(c.doc, chain, run.plan, request, run.plan.inputs, reason))
        return c.fail(label + ": " + reason);
    // The reader's count is a running total, so only the growth since the last call is added: 3
    // before and 5 now adds 2.
    c.inputs.rebinds += entry.reader->rebinds - entry.rebinds;
    entry.rebinds = entry.reader->rebinds;
    c.inputs.guidesPrepared += entry.reader->guidesPrepared;
    return true;
}

// Sets the chain, stages and scalp only; the caller still has to set strands and have readNested
// fill the rest. The scalp is a plain pointer that has to outlive the run.
std::shared_ptr<BranchRun> newRun(const LookChain& chain, std::vector<Stage> stages, const ScalpMesh* scalp) {
    auto run = std::make_shared<BranchRun>();
    auto members = std::make_shared<RunMembers>();
    members->chain = chain;
    run->planner = members;
    run->plan.stages = std::move(stages);
    run->scalp = scalp;
    return run;
}

}  // namespace

// Builds the run from the plan the branch already carries, checks that its strands match what the
// node took, and reads its inputs. out is assigned only on success.
bool readBranchRun(ReadContext& c, uint32_t node, const StageBranch& branch, const std::set<uint32_t>& done,
                   std::shared_ptr<const BranchRun>& out) {
    const LookChain* chain = branchChain(branch);
    if (!chain || !branch.plan) return c.fail(c.doc.nodeName(node) + ": its branch was planned elsewhere");
    const bool merge = c.graph.operatorOf(node).typeName() == "Merge";
    const std::string name = c.doc.nodeName(node);
    const std::string label = name + (merge ? "'s input b" : "'s input");
    std::shared_ptr<BranchRun> run = newRun(*chain, branch.plan->stages, c.request.scalp);

    std::shared_ptr<const StrandSet> base, output;
    std::string reason;
    if (!runBaseStrands(c.doc, *chain, base, output, reason)) return c.fail(label + ": " + reason);
    if (merge) {
        // The run's strands must sit behind a's in the result, so the counts have to add up. With
        // 3 strands and 12 points in a and 2 strands and 8 points in b, the result needs 5 and 20.
        const std::shared_ptr<const StrandSet> result = cachedStrands(c.graph, node);
        const std::shared_ptr<const StrandSet> a = cachedInputStrands(c.graph, node, 0);
        if (!result || !a || result->strandCount() != a->strandCount() + base->strandCount() ||
            result->pointCount() != a->pointCount() + base->pointCount())
            return c.fail(label + ": its strands are not laid out after a's in " + name + "'s result");
    } else {
        // Any other stage takes the run's strands as they are, so both counts must equal those of
        // its cached input.
        const std::shared_ptr<const StrandSet> taken = cachedInputStrands(c.graph, node, 0);
        if (!taken || taken->strandCount() != base->strandCount() || taken->pointCount() != base->pointCount())
            return c.fail(label + ": its run's strands are laid out unlike the strands " + name + " took");
    }
    run->strands = base;
    if (!readNested(c, c.entries.branchRuns[node], label, *chain, done, *run)) return false;
    out = std::move(run);
    return true;
}

// Unlike a branch run, this one has no plan yet: the chain is walked back from the centres, cut
// down to the part that depends on nodes in c.done, and bound here.
bool readCentersRun(ReadContext& c, uint32_t clump, uint32_t centres, std::shared_ptr<const BranchRun>& out) {
    const std::string label = c.doc.nodeName(clump) + "'s centers";
    LookChain walked;
    std::string reason;
    if (!lookChainFrom(c.doc, centres, walked, reason)) return c.fail(label + ": " + reason);
    int64_t first = -1;
    // The first dependent stage starts the tail. If stages 0 and 1 don't depend on c.done and
    // stage 2 does, first is 2 and the earlier two are left to their cached result.
    for (std::size_t i = 0; i < walked.stages.size() && first < 0; ++i)
        if (dependsOnAny(c.graph, walked.stages[i].node, c.done)) first = static_cast<int64_t>(i);
    if (first < 0)
        return c.fail(label + " are made by nodes the GPU does not run (" + c.doc.nodeName(walked.source) + ")");
    const LookChain tail = chainTail(c.graph, walked, static_cast<std::size_t>(first));
    // The tail starts from cached strands, which would be out of date if the source itself
    // depended on a node in c.done.
    if (dependsOnAny(c.graph, tail.source, c.done))
        return c.fail(label + " are made from strands the run moves before the GPU's part of their branch (the CPU's)");
    StagePlan bound;
    if (!bindLookStages(c.doc, tail, {}, bound, reason)) return c.fail(label + ": " + reason);
    // The centres run reads the groom's scalp, as a branch run does.
    std::shared_ptr<BranchRun> run = newRun(tail, std::move(bound.stages), c.request.scalp);
    std::shared_ptr<const StrandSet> base, output;
    if (!runBaseStrands(c.doc, tail, base, output, reason)) return c.fail(label + ": " + reason);
    run->strands = base;
    const std::set<uint32_t> done(c.done.begin(), c.done.end());
    // Kept apart from branchRuns, so a node's centres and its branch don't replace each other's
    // fields and reader.
    if (!readNested(c, c.entries.centresRuns[clump], label, tail, done, *run)) return false;
    out = std::move(run);
    return true;
}

// On unless the variable's first character is '0', so "0ff" turns it off while an unset or empty
// one leaves it on. call_once has concurrent first callers wait for the one read.
bool centersBranchEnabled() {
    static std::once_flag once;
    static bool enabled = true;
    std::call_once(once, [] {
        const char* value = std::getenv("QUORVANE_GPU_CENTERS_BRANCH");
        enabled = !(value && value[0] == '0');
    });
    return enabled;
}

}  // namespace quorvane::gpu
