// The look plan entry: a drag, a stroke or a named start node planned into
// one GPU run, a stroke's plan kept and made again across the shape's
// computes, and the base handed to the engine with only what changed.

#include "quorvane/look/look_plan_state.h"

#include <chrono>
#include <unordered_set>

#include "quorvane/look/dragged_runs.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/nodes/graph_edit.h"
#include "quorvane/presets/graph_scale.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_sculpt_guides.h"
#include "quorvane/look/mapped_params.h"
#include "quorvane/graph/operator.h"
#include "quorvane/look/strand_layout.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using gpu::StageKind;

// Returns the first Interpolate stage, or -1 if the chain has none.
int64_t interpolateStage(const LookChain& chain) {
    for (std::size_t i = 0; i < chain.stages.size(); ++i)
        if (chain.stages[i].kind == static_cast<int32_t>(StageKind::Interpolate)) return static_cast<int64_t>(i);
    return -1;
}

// The fields cache's key: source, its output, and stage by stage node and pass.
bool sameFieldsKey(const LookChain& a, const LookChain& b) {
    if (a.stages.size() != b.stages.size() || a.source != b.source || a.sourceOutput != b.sourceOutput) return false;
    // The pass is compared as well as the node, since one node can stand in several stages.
    for (std::size_t i = 0; i < a.stages.size(); ++i)
        if (a.stages[i].node != b.stages[i].node || a.stages[i].pass != b.stages[i].pass) return false;
    return true;
}

// Returns 0 for an unknown name; callers treat 0 as no node.
uint32_t nodeNamed(const GraphDocument& doc, const std::string& name) {
    const auto it = doc.names.find(name);
    return it == doc.names.end() ? 0 : it->second;
}

// The drag under the names of the graph: forwarded params followed to the
// inner (node, param) holding them; a later pair landing on the same one wins.
DraggedParams translated(const LookPlanSession& session, const DraggedParams& dragged) {
    DraggedParams out;
    for (const auto& node : dragged)
        for (const auto& param : node.second) {
            const std::pair<std::string, std::string> inner =
                session.flattening ? session.flattening->resolveExposedParam(node.first, param.first)
                                   : std::make_pair(node.first, param.first);
            out[inner.first][inner.second] = param.second;
        }
    return out;
}

}  // namespace

// True for a live preview hierarchy, or for a named sculpt target that has preview edits while no
// part previews are set.
bool strokeShapesGuides(const LookPlanSession& session) {
    return session.previewHierarchy || (!session.sculptTarget.empty() && session.sculptTargetEdits && !session.partPreviews);
}

// Multiplies dragged numbers and vectors in place by the factor for their param's declared unit
// and the groom scale. With a factor of 2, 1.5 becomes 3. Nodes and params the graph does not
// know, and values of other types, are left as they are. It must run once per drag, as a second
// call would scale again.
void scaleDraggedValues(const GraphDocument& graph, double groomScale, DraggedParams& dragged) {
    if (groomScale == 1.0) return;
    for (auto& node : dragged) {
        const uint32_t id = nodeNamed(graph, node.first);
        if (id == 0) continue;
        const Operator& op = graph.graph.operatorOf(id);
        const std::vector<ParamSpec> declared = op.paramSpecs();
        for (auto& param : node.second) {
            const ParamSpec* found = nullptr;
            for (const ParamSpec& s : declared)
                if (s.name == param.first) found = &s;
            if (!found) continue;
            // A param whose showWhen condition is not met keeps its dragged value unscaled. The
            // condition is checked against the operator's own params.
            if (!found->showWhen.param.empty()) {
                const std::string shown = op.params().getText(found->showWhen.param, "");
                bool showing = false;
                for (const std::string& v : found->showWhen.in) showing = showing || v == shown;
                if (!showing) continue;
            }
            // No factor means the unit does not follow the groom scale.
            const std::optional<double> factor = unitFactor(found->unit, groomScale);
            if (!factor) continue;
            if (double* number = std::get_if<double>(&param.second)) {
                *number *= *factor;
            } else if (Vec3f* v = std::get_if<Vec3f>(&param.second)) {
                const float f = static_cast<float>(*factor);
                *v = Vec3f(v->x * f, v->y * f, v->z * f);
            }
        }
    }
}

// Turns a request into a plan: choose the first stage to run, cut the chain there, bind the
// params, add a branch where the strand count changes, then gather base strands, fields and
// inputs. On failure why usually tells the reason and out is untouched, because the plan is built
// aside and moved out at the end. The fields cache and inputs belong to this object, though, and
// may have changed even when the build fails.
bool LookPlanState::build(const LookPlanSession& session, const ShownStrands& shown, const DraggedParams& dragged,
                          const PlanRequest& request, LookPlan& out, std::string& why) {
    const bool stroke = request.kind == PlanRequest::Stroke;
    const DraggedParams named = translated(session, dragged);
    // Drags and named starts are refused while a stroke is live; only a stroke request may plan
    // then.
    if (!stroke && (session.previewHierarchy || session.liveStroke)) {
        why = "a brush stroke is live";
        return false;
    }
    const std::shared_ptr<const StrandSet> shownStrands = shown ? shown() : nullptr;
    if (!session.graph) {
        why = "no graph";
        return false;
    }
    const GraphDocument& doc = *session.graph;
    const Graph& graph = doc.graph;

    // Stays empty for a stroke, so nothing dragged is checked, scaled or bound in that case.
    DraggedParams runDrag;
    if (!stroke) {
        if (!checkDraggedParams(doc, named, why)) return false;
        runDrag = named;
    }
    scaleDraggedValues(doc, session.groomScale, runDrag);

    // A dragged Sculpt strength: its guides made here, the node left out of the binding.
    std::map<uint32_t, std::shared_ptr<const GuideSet>> sculpted;
    std::unordered_set<uint32_t> resculpted;
    // A Sculpt entry is erased whatever params it holds, so binding never meets it. The iterator
    // advances by hand for the others, since erase already returns the next entry.
    for (auto it = runDrag.begin(); it != runDrag.end();) {
        const uint32_t id = nodeNamed(doc, it->first);
        if (id == 0 || graph.operatorOf(id).typeName() != "Sculpt") {
            ++it;
            continue;
        }
        const auto strength = it->second.find("strength");
        if (strength != it->second.end()) {
            const double* value = std::get_if<double>(&strength->second);
            const SculptEdits* edits = nullptr;
            if (session.sculptEdits) {
                const auto found = session.sculptEdits->find(it->first);
                if (found != session.sculptEdits->end()) edits = &found->second;
            }
            std::shared_ptr<const GuideSet> guides;
            if (!sculptGuides(doc, id, edits, value ? *value : 0.0, guides, why)) return false;
            // Without new guides the node is not counted as resculpted and does not influence
            // where the run starts.
            if (guides) {
                sculpted[id] = guides;
                resculpted.insert(id);
            }
        }
        it = runDrag.erase(it);
    }

    LookChain chain;
    if (!lookChain(doc, chain, why)) return false;
    if (chain.stages.empty()) {
        why = "no node of the drag is one the GPU runs";
        return false;
    }
    const bool countChanging = isCountChanging(chain.stages[0].kind);
    // Only a chain whose first stage changes the strand count needs the chain that feeds it. A
    // failure here is not fatal yet: inputWhy is reported later, and only if a branch turns out to
    // be required.
    LookChain input;
    std::string inputWhy;
    const bool hasInput = countChanging && inputChain(doc, chain.stages[0].node, input, inputWhy);

    int64_t start = -1;
    if (stroke) {
        start = interpolateStage(chain);
        // The Interpolate may lie in the input chain instead. The run then begins at stage 0, and
        // a branch made below supplies its input.
        if (start < 0 && hasInput && interpolateStage(input) >= 0) start = 0;
        if (start < 0) {
            why = "the guides do not shape the strands through an Interpolate the GPU runs";
            return false;
        }
    } else if (request.kind == PlanRequest::From) {
        if (request.node == "*") {
            start = 0;
        } else {
            const uint32_t id = nodeNamed(doc, request.node);
            if (id != 0) start = chain.indexOf(id);
            // The name may be that of a flattened node, which has no stage of its own; the first
            // stage inside it is used. The slash in the prefix keeps "fringe" from matching
            // "fringe2/clump" while it matches "fringe/clump".
            if (start < 0 && session.flattening && session.flattening->outputPaths.count(request.node)) {
                const std::string prefix = request.node + "/";
                for (std::size_t i = 0; i < chain.stages.size() && start < 0; ++i)
                    if (doc.nodeName(chain.stages[i].node).compare(0, prefix.size(), prefix) == 0)
                        start = static_cast<int64_t>(i);
            }
        }
    } else {
        start = firstDraggedStage(doc, chain, runDrag);
        if (!resculpted.empty()) {
            // The earlier of the two starts wins. If a dragged param first matters at stage 3 but
            // new guides reach stage 1, starting at 3 would leave stages 1 and 2 with the old
            // guides.
            const int64_t made = firstStageMadeFrom(graph, chain, resculpted);
            if (made >= 0 && (start < 0 || made < start)) start = made;
        }
    }
    if (start < 0) {
        why = "no node of the drag is one the GPU runs";
        return false;
    }

    auto plan = std::make_unique<LookPlan>();
    plan->chain = chainTail(graph, chain, static_cast<std::size_t>(start));
    plan->document = session.graph;
    plan->documentGeneration = session.graphGeneration;
    if (!bindLookStages(doc, plan->chain, runDrag, plan->params, why)) return false;

    gpu::Stage& first = plan->params.stages.front();
    // A run starting at a count-changing stage may need its input made on the GPU too. A branch
    // that is already there after binding is kept. Otherwise k picks the stage of the input chain
    // to begin from, and if it stays -1 no branch is made.
    if (isCountChanging(plan->chain.stages.front().kind) && !first.branch) {
        const std::string name = doc.nodeName(plan->chain.stages.front().node);
        const std::string through = name + "'s input: made through nodes the GPU does not run";
        int64_t k = -1;
        if (stroke) {
            if (!hasInput) {
                why = inputWhy;
                return false;
            }
            k = interpolateStage(input);
            if (k < 0) {
                why = through;
                return false;
            }
        } else if (request.kind == PlanRequest::From && request.node == "*") {
            if (!hasInput) {
                why = inputWhy;
                return false;
            }
            // "*" asks for everything, so the input chain is run from its first stage as well.
            k = 0;
        } else if (!resculpted.empty()) {
            if (!hasInput) {
                why = inputWhy;
                return false;
            }
            // The input has to be remade from the first stage that the new guides reach.
            k = firstStageMadeFrom(graph, input, resculpted);
            if (k < 0) {
                why = through;
                return false;
            }
        }
        if (k >= 0) {
            std::shared_ptr<LookBranch> branch;
            if (!planChainTail(doc, input, static_cast<std::size_t>(k), runDrag, branch, why)) return false;
            first.branch = std::move(branch);
        }
    }

    // With a branch, the run really begins in the branch's chain, so the run node and the source
    // check below must look there and not at the main chain.
    const LookChain* runChain = first.branch ? branchChain(*first.branch) : nullptr;
    if (!runChain) runChain = &plan->chain;
    plan->runNode = runChain->stages.empty() ? 0 : runChain->stages.front().node;
    // The starting strands come from the graph's results, which were made with the strength before
    // the drag. If they depend on a resculpted node, the run would start from outdated strands.
    if (!resculpted.empty() && dependsOnAny(graph, runChain->source, resculpted)) {
        why = "the strands the GPU starts from (" + doc.nodeName(runChain->source) +
              ") are made from the dragged Sculpt node's guides";
        return false;
    }

    if (!runBaseStrands(doc, plan->chain, plan->base, plan->output, why)) return false;
    // The plan is only valid if the graph's output is the very strand set on screen.
    if (plan->output != shownStrands) {
        why = "the viewport shows other strands than the graph's output";
        return false;
    }

    // Matching nodes and passes is not enough for reuse; the cached fields must also still fit the
    // chain as the graph stands now.
    if (!(sameFieldsKey(fieldsChain, plan->chain) && fieldsFitChain(graph, plan->chain, fieldsCache))) {
        const auto begin = std::chrono::steady_clock::now();
        gpu::LookFields fields;
        if (!readLookFields(doc, plan->chain, session.scalp.get(), fields, why)) {
            // Both halves of the cache are cleared together, so the old key cannot vouch for
            // fields that are gone.
            fieldsCache = gpu::LookFields();
            fieldsChain = LookChain();
            return false;
        }
        fieldsCache = std::move(fields);
        fieldsChain = plan->chain;
        fieldsReadMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        ++fieldReads;
    }
    // Runs for reused fields too, not just after a fresh read.
    if (!checkMappedParams(doc, plan->chain, fieldsCache.stages, why)) return false;
    // A copy, not a move: the cache must stay filled for the next build.
    plan->fields = fieldsCache;
    plan->params.mappedValues = plan->fields.stages;

    gpu::LookInputsRequest read;
    read.done.insert(resculpted.begin(), resculpted.end());
    if (stroke) {
        // For a stroke, the node on input 1 of the run node and the edited sculpt target join the
        // nodes marked as done. An id of 0 is no node and is kept out.
        uint32_t guides = 0;
        if (plan->runNode != 0 && graph.inputSource(plan->runNode, 1, &guides) && guides != 0) read.done.insert(guides);
        if (session.sculptTargetEdits) {
            const uint32_t target = nodeNamed(doc, session.sculptTarget);
            if (target != 0) read.done.insert(target);
        }
    }
    read.parts = session.parts.get();
    read.scalp = session.scalp.get();
    read.scalpShared = session.scalp;
    read.fields = &plan->fields;
    read.guidesByNode = sculpted;
    if (!inputs.read(doc, plan->chain, plan->params, read, plan->params.inputs, why)) return false;

    out = std::move(*plan);
    return true;
}

// Makes the stroke's plan on the first call; later calls only repeat that outcome until reset(). A
// repeated refusal leaves why untouched.
bool LookPlanState::planStroke(const LookPlanSession& session, const ShownStrands& shown, std::string& why) {
    // Latched for the rest of the stroke: planned once, or given up.
    if (planned) return true;
    if (gaveUp) return false;
    if (!strokeShapesGuides(session)) {
        why = "the stroke does not shape guides";
        gaveUp = true;
        return false;
    }
    auto fresh = std::make_unique<LookPlan>();
    if (!build(session, shown, {}, PlanRequest{PlanRequest::Stroke, ""}, *fresh, why)) {
        gaveUp = true;
        return false;
    }
    planned = true;
    // Kept for replanAfterCompute, which refuses to go on if the session's parts are no longer
    // these.
    partsAtPlan = session.parts;
    // Read before fresh is moved into plan on the next line, which leaves it null.
    runNodeName = session.graph->nodeName(fresh->runNode);
    plan = std::move(fresh);
    return true;
}

// A failure here keeps the old plan and does not give up the stroke, unlike replanAfterCompute.
bool LookPlanState::replanForLines(const LookPlanSession& session, const ShownStrands& shown, std::string& why) {
    auto fresh = std::make_unique<LookPlan>();
    if (!build(session, shown, {}, PlanRequest{PlanRequest::Stroke, ""}, *fresh, why)) return false;
    plan = std::move(fresh);
    return true;
}

// Needs a successful planStroke first. Changed parts or a failed build end planning for the rest
// of the stroke and drop the old plan.
bool LookPlanState::replanAfterCompute(const LookPlanSession& session, const ShownStrands& shown, std::string& why) {
    if (!planned || gaveUp) return false;
    auto fresh = std::make_unique<LookPlan>();
    if (partsAtPlan != session.parts) {
        why = "the parts changed";
    } else if (build(session, shown, {}, PlanRequest{PlanRequest::Stroke, ""}, *fresh, why)) {
        plan = std::move(fresh);
        return true;
    }
    giveUp();
    return false;
}

// Leaves gaveUp set, so planStroke keeps refusing until reset() clears it.
void LookPlanState::giveUp() {
    planned = false;
    gaveUp = true;
    plan.reset();
    runNodeName.clear();
}

// Opens the way for a new stroke. The fields cache and the record of the last base are not
// touched.
void LookPlanState::reset() {
    planned = false;
    gaveUp = false;
    plan.reset();
    runNodeName.clear();
}

// A serial of 0 means no known base, so the next setBase uploads without a hint.
void LookPlanState::forgetBase() {
    lastBaseSerial = 0;
    lastBaseNode = 0;
}

// Uploads the plan's base strands and returns the changes used as a hint, or null if the upload
// had none.
std::shared_ptr<const StrandChanges> LookPlanState::setBase(gpu::LookEngine& engine, const LookPlan& plan,
                                                            const ScalpMesh* scalp, bool incremental) {
    const Graph& graph = plan.document->graph;
    const uint32_t source = plan.chain.source;
    // The result's serial, unlike its address, never names another result.
    const uint64_t serial = graph.resultSerialOf(source);
    std::shared_ptr<const StrandChanges> changes;
    // Changes can be asked for only if the last base came from the same node, and only for output
    // 0, since the query names a node but no output.
    if (incremental && lastBaseSerial != 0 && lastBaseNode == source && plan.chain.sourceOutput == 0)
        changes = graph.strandChangesSince(source, lastBaseSerial, false);
    gpu::UploadHint hint;
    if (changes) {
        hint.all = changes->all;
        hint.changed = changes->strands;
    }
    // A null hint is different from an empty one: null says nothing is known about what changed.
    engine.uploadStrands(plan.base, scalp, changes ? &hint : nullptr);
    // Recorded after every upload, incremental or not, so the next call compares with what the
    // engine now holds. After uploads at serials 41 and 44, the next query asks for changes since
    // 44.
    lastBaseSerial = serial;
    lastBaseNode = source;
    return changes;
}

// Compares the generation as well as the document, because the same document can have moved to a
// new generation.
bool planIsCurrent(const LookPlan& plan, const LookPlanSession& session) {
    return plan.document == session.graph && plan.documentGeneration == session.graphGeneration;
}

}  // namespace quorvane
