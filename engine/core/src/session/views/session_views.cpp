// The session's views: one view request evaluated into strands, bounds and
// reports, the detached evaluations a host runs off the main thread and
// adopts back, and single node or render evaluations.

#include <quorvane/session/groom_session.h>

#include "named_node.h"
#include "simulation_record.h"

#include <quorvane/session/external_inputs.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator.h>
#include <quorvane/session/rest_evaluator.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/time_dependence.h>
#include <quorvane/foundation/white_space.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>
namespace quorvane {
namespace {

// Compares control blocks, not addresses. The weak pointer keeps its control block alive after the
// set is gone, so a new set allocated at the old address is never taken for the one remembered.
bool sameOwner(const std::weak_ptr<const StrandSet>& a, const std::shared_ptr<const StrandSet>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Grows the box to hold p. The box must start inverted (low at the largest float, high at the
// smallest), so that the first point merged sets both corners.
void mergePoint(Vec3f& low, Vec3f& high, const Vec3f& p) {
    low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
}

// A null hierarchy adds nothing. Points that are not finite are passed over: an infinity would
// blow the box up, and a NaN's effect on std::min and std::max depends on the argument order.
void mergeHierarchy(Vec3f& low, Vec3f& high, const GuideHierarchy* hierarchy) {
    if (!hierarchy) return;
    for (const HierarchyGuide& guide : hierarchy->guides)
        for (const Vec3f& p : guide.points)
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) mergePoint(low, high, p);
}
}  // namespace

DetachedEvaluation::DetachedEvaluation() = default;
DetachedEvaluation::~DetachedEvaluation() = default;

// Runs on whatever thread calls it and works on this object and the evaluation it follows, not on
// the session. A failure is kept in error_ instead of being thrown, and the time spent is returned
// either way.
double DetachedEvaluation::run() {
    const auto start = std::chrono::steady_clock::now();
    bool ready = true;
    if (followed_) {
        // The followed evaluation's graph may be read only once its run has ended, so the order of
        // the two runs is the host's duty. Breaking it becomes a stored logic_error, and a failure
        // of the followed run is passed on as this run's own.
        if (!followed_->ran()) {
            error_ = std::make_exception_ptr(std::logic_error("a detached evaluation ran before the one it follows"));
            ready = false;
        } else if (followed_->error_) {
            error_ = followed_->error_;
            ready = false;
        } else if (followed_->graph_) {
            // The graph is copied here and not when the evaluation is detached, because only now
            // does the followed graph hold its finished results. Its run counts are added so that
            // the totals continue across the chain.
            graph_ = std::make_unique<GraphDocument>(*followed_->graph_);
            graph_->graph.addRunCounts(followed_->graph_->graph.evaluationCount(),
                                       followed_->graph_->graph.incrementalCount());
        }
    }
    if (ready && graph_) {
        try {
            // An empty name, or one the graph does not hold, falls back to the output node. The
            // name is looked up directly, so it must already be the flattened one that
            // detachedNode gives.
            const auto named = node_.empty() ? graph_->names.end() : graph_->names.find(node_);
            const uint32_t node = named != graph_->names.end() ? named->second : graph_->outputNode();
            // The returned value is dropped: the product of the run is the evaluated graph itself,
            // which adoptView or adoptStroke later hands to the session.
            graph_->graph.evaluateOutput(node, 0, context_);
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    // Letting go of the followed evaluation keeps a long chain of them from holding on to every
    // earlier graph.
    followed_.reset();
    milliseconds_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Stored last and with release order, so a thread that reads the flag with acquire order and
    // finds it true also sees graph_, error_ and milliseconds_ as this run left them.
    ran_.store(true, std::memory_order_release);
    return milliseconds_;
}

// Gives the shown strands a serial and, where the graph can tell, the list of strands that changed
// since the serial in changesBaseSerial. The memo remembers what was shown last from this graph.
// `evaluated` is the graph's own result, which may differ from the strands finally shown.
void GroomSession::trackStrandChanges(OutputMemo& memo, const GraphDocument& graph, uint32_t node,
                                      const std::shared_ptr<const StrandSet>& evaluated) {
    ViewResult& result = lastResult_;
    const uint64_t cached = graph.graph.resultSerialOf(node);
    // The graph's change list describes its own result only. Strands that were carried onto a
    // moved scalp or replaced by the rest evaluator are another set, so no list may be given for
    // them. A cached serial of 0 also rules it out.
    const bool reusable = result.sourceStrands && result.sourceStrands == evaluated && !following_ && cached != 0;
    const bool sameNode = memo.strandsSerial != 0 && memo.node == node;
    // The very result shown last time is shown again, so serial and base stay equal. With a memo
    // at 7 both become 7, and the change list is asked for from the cached serial to itself.
    if (reusable && sameNode && memo.resultSerial == cached && sameOwner(memo.strands, result.sourceStrands)) {
        result.strandsSerial = result.changesBaseSerial = memo.strandsSerial;
        result.strandChanges = graph.graph.strandChangesSince(node, cached, false);
        return;
    }
    // New strands take the next serial and name the memo's as their base: after a memo at 7 the
    // result might have serial 8 and base 7. A null change list means that nothing is known about
    // what differs.
    result.strandsSerial = ++strandsSerialCounter_;
    result.changesBaseSerial = memo.strandsSerial;
    result.strandChanges =
        reusable && sameNode ? graph.graph.strandChangesSince(node, memo.resultSerial, false) : nullptr;
    // A serial of 0 marks the memo as no base to build on. After a carried view, sameNode is
    // therefore false next time, and that view gets a new serial with no change list.
    memo = OutputMemo{node, cached, reusable ? result.strandsSerial : 0, result.sourceStrands};
}

// Takes the box from the strands in the cheapest way that fits: an estimate for lazily carried
// strands, an update of the previous extent where the changed strands are known, or a full pass.
// The guides of the hierarchies are then merged in.
void GroomSession::computeBounds(const GraphDocument* graph, const std::shared_ptr<const StrandSet>& previous,
                                 uint64_t previousSerial, std::vector<std::string>& errors,
                                 std::vector<SessionMessage>& messages) {
    ViewResult& result = lastResult_;
    // An inverted box. If nothing is merged, high stays below low, which is how the end of the
    // method knows that there are no bounds.
    Vec3f low(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    Vec3f high(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    notFiniteError_.clear();
    if (result.sourceStrands) {
        const StrandChanges* changes = result.strandChanges.get();
        StrandSet::Extent extent;
        // With a lazy carry the source strands still lie on the rest scalp, so their own extent
        // would be that of the wrong pose. It is estimated from boxes built at rest and moved with
        // the current scalp.
        if (result.carry && result.carry->restScalp() && result.carry->currentScalp()) {
            // The boxes hold for one strand set on one rest scalp and are kept while both stay the
            // same. Only the current scalp differs from frame to frame, so playback builds them
            // once. The set is compared by owner because it is held weakly.
            const bool sameBoxes = followBoxes_ && followBoxesScalp_ == result.carry->restScalp() &&
                                   !followBoxesSource_.owner_before(result.sourceStrands) &&
                                   !result.sourceStrands.owner_before(followBoxesSource_);
            if (!sameBoxes) {
                followBoxes_ = buildStrandBoxes(*result.sourceStrands, *result.carry->restScalp());
                followBoxesSource_ = result.sourceStrands;
                followBoxesScalp_ = result.carry->restScalp();
            }
            extent = estimateCarriedExtent(*result.sourceStrands, *followBoxes_, *result.carry->currentScalp());
        } else if (changes && !changes->all && previous && result.changesBaseSerial == previousSerial &&
                   previousSerial != 0)
            extent = result.sourceStrands->extentReusing(*previous, changes->strands);
        else
            extent = result.sourceStrands->extent();
        // Strands with a point that is not finite add nothing to the box. The fault is kept in
        // notFiniteError_, so that a later view of the same strands can report it again without
        // computing the bounds.
        if (!extent.finite) {
            notFiniteError_ = checkFiniteStrands(graph);
            errors.push_back(notFiniteError_);
            messages.push_back(SessionMessage{notFiniteError_, true});
        } else if (extent.min.x <= extent.max.x) {
            // An extent whose min lies above its max holds no points, so the test above keeps an
            // empty strand set from spoiling the box. The two corners are enough to merge the
            // whole extent.
            mergePoint(low, high, extent.min);
            mergePoint(low, high, extent.max);
        }
    }
    mergeHierarchy(low, high, activeHierarchy_.get());
    // The result can show another hierarchy than the active one, and then both must fit in the
    // box. The comparison saves a second pass over the same guides.
    if (result.hierarchy != activeHierarchy_) mergeHierarchy(low, high, result.hierarchy.get());
    result.hasBounds = high.x >= low.x;
    // Without bounds both corners are zero, so a reader that ignores hasBounds does not meet the
    // huge starting values.
    result.boundsLow = result.hasBounds ? low : Vec3f(0.0f, 0.0f, 0.0f);
    result.boundsHigh = result.hasBounds ? high : Vec3f(0.0f, 0.0f, 0.0f);
}

namespace {

// The failure rethrown later in the words the view gave it, where its class
// is one the engine raises; any other as it was thrown.
std::exception_ptr withMessage(std::exception_ptr thrown, const std::string& message) {
    try {
        // An exception_ptr does not show the type it holds, so it is thrown again to let the
        // handlers sort it. Any type not named in them comes back unchanged and keeps its own
        // message.
        std::rethrow_exception(thrown);
    } catch (const GraphError&) {
        return std::make_exception_ptr(GraphError(message));
    } catch (const TextureError&) {
        return std::make_exception_ptr(TextureError(message));
    } catch (...) {
        return thrown;
    }
}

}  // namespace

// Prepares the inputs, steps the simulations, evaluates the wanted node and then compares the
// result with the previous one to raise the version counters. It returns the session's one
// lastResult_, so the next view overwrites what the reference shows. Evaluation failures are
// reported in errors and kept in storedError_; a memory shortage in the preparation is thrown.
const ViewResult& GroomSession::view(const ViewRequest& request) {
    // The bakes a view reads (at its time, and at the frames a live node
    // steps through) are of one version of each file.
    const VersionHold bakes = holdBakeVersions();
    ViewResult& result = lastResult_;
    // Must be cleared before advanceSimulations, which can store a refusal of its own.
    storedError_ = nullptr;
    std::vector<std::string> errors;
    std::vector<SessionMessage> messages;
    // The message is given once per hierarchy serial. The error itself is added to errors further
    // down on every view for as long as it holds.
    if (hierarchySerial_ != 0 && hierarchySerial_ != reportedHierarchySerial_) {
        reportedHierarchySerial_ = hierarchySerial_;
        if (!hierarchyError_.empty()) messages.push_back(SessionMessage{hierarchyError_, true});
    }
    // Taken before the inputs are prepared, since these are what the new state is compared with to
    // find out what changed.
    const auto previousActive = viewedActive_;
    const auto previousPartLines = result.partLines;
    const auto previousFlowField = result.flowField;

    // A shortage in the session's own steps around the graph is said with
    // what ran out, as a node's is, never as a bare "out of memory".
    try {
        prepareInputs(request.time, messages);
        // Messages left by work between views, such as evaluateNode or detachView, come first
        // because they were raised earlier.
        messages.insert(messages.begin(), pendingMessages_.begin(), pendingMessages_.end());
        pendingMessages_.clear();
        advanceSimulations(request, errors);
    } catch (const OutOfMemoryError&) {
        // Already says what ran out, so it passes unchanged. This handler has to stand before the
        // one for bad_alloc, which would give it a more general text.
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError::toDo("read the groom's inputs and step its simulations for this view");
    }

    // While a preview hierarchy is set, the hierarchy counts as changed on every view, even if the
    // pointer is the same as before.
    bool hierarchyTouched = activeHierarchy_ != previousActive || previewHierarchy_ != nullptr;
    const auto previousHierarchy = result.hierarchy;
    for (const std::string* text : {&correctivesError_, &partsError_, &flowError_})
        if (!text->empty()) errors.push_back(*text);

    ExternalInputs inputs;
    buildExternalInputs(inputs);

    float density = request.density;
    // A sculpt preview thins the strands further: a request density of 0.5 with a sculpt density
    // of 0.25 evaluates at 0.125.
    if (previewActive()) density *= request.sculptDensity;
    if (liveStroke_) strokeDensityTaken_ = true;

    GraphDocument* graph = evaluationGraph_.get();
    int memoSlot = 0;
    // The thinned preview has a graph of its own, so the full density results cached in the main
    // graph are not replaced during a stroke. While that graph is lent to a detached stroke, the
    // main graph serves instead. Each graph has its own memo slot, because result serials mean
    // something only within one graph.
    if (previewActive() && density != request.density && evaluationGraph_ && (reducedGraph_ || !strokeGraphLent())) {
        graph = reducedGraph().get();
        memoSlot = 1;
        lastViewReduced_ = true;
    } else {
        lastViewReduced_ = false;
    }

    const EvalContext context = contextFor(request, density, &inputs);
    // The context is kept for later use with the density the caller asked for, not the thinned
    // one. Its pointers are cleared because `inputs` lives only as long as this call.
    sculptViewRequest_ = request;
    lastContext_ = context;
    lastContext_.previewDensity = request.density;
    lastContext_.externals = nullptr;
    lastContext_.searchPaths = nullptr;

    result.density = std::min(std::max(density, 0.0f), 1.0f);
    // Moved out, so that a failed evaluation leaves no strands in the result. The local pointer
    // keeps the previous set alive for the comparison below and for computeBounds, which may reuse
    // its extent.
    std::shared_ptr<const StrandSet> previousStrands = std::move(result.sourceStrands);
    result.sourceStrands.reset();
    std::shared_ptr<const FollowCarry> previousCarry = std::move(result.carry);
    result.carry.reset();
    const std::string previousViewed = result.viewedNode;
    const auto previousCenters = result.clumpCenters;
    const auto previousCards = result.cards;
    const uint64_t previousMeshesSerial = result.strandMeshesSerial;
    const bool previousRoots = result.viewedRoots;
    const uint64_t previousSerial = result.strandsSerial;

    // May be called only inside a catch block, as it reads the current exception. It clears both
    // memos and the serials, so the next good view cannot offer changes counted from strands that
    // are no longer shown.
    const auto fail = [&](const std::string& raw) {
        // A file read through a groom's held folder is named where it is.
        const std::string message = anchorsShown(raw);
        outputMemos_[0] = OutputMemo{};
        outputMemos_[1] = OutputMemo{};
        result.strandsSerial = result.changesBaseSerial = 0;
        result.strandChanges.reset();
        storedError_ = message == raw ? std::current_exception() : withMessage(std::current_exception(), message);
        errors.push_back(message);
        messages.push_back(SessionMessage{message, true});
    };

    if (graph) {
        // Warming evaluates what feeds a node, not the node itself, so that a later view of it
        // finds its inputs ready. An unknown name gives 0 and the request is handled as an
        // ordinary view.
        const uint32_t warm = request.warmNode.empty() ? 0 : findNamed(*graph, nodeRenames_, request.warmNode);
        if (warm != 0) {
            try {
                const std::size_t slots = graph->graph.inputSpecs(warm).size();
                for (std::size_t slot = 0; slot < slots; ++slot) {
                    uint32_t source = 0;
                    uint64_t output = 0;
                    if (graph->graph.inputSource(warm, slot, &source, &output))
                        graph->graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
                }
                // A warming request shows nothing new. Putting the previous strands and carry back
                // keeps strandsVersion from rising on their account.
                result.sourceStrands = previousStrands;
                result.carry = previousCarry;
            } catch (const std::exception& error) {
                fail(error.what());
            } catch (...) {
                fail("evaluation failed");
            }
        } else {
            try {
                uint32_t node = graph->output;
                result.viewedNode.clear();
                result.viewedRoots = false;
                if (!request.viewNode.empty()) {
                    const uint32_t named = findNamed(*graph, nodeRenames_, request.viewNode);
                    // Only a node whose first output is strands can be viewed. For any other, or
                    // for an unknown name, the groom's output is shown and viewedNode stays empty,
                    // which tells the caller so.
                    if (named != 0 && graph->graph.outputType(named, 0) == PortType::Strands) {
                        node = named;
                        result.viewedNode = request.viewNode;
                        result.viewedRoots = graph->graph.operatorOf(named).typeName() == "Scatter";
                    }
                }
                const NodeValue value = graph->graph.evaluate(node != 0 ? node : graph->outputNode(), context);
                if (node != graph->output && graph->graph.operatorOf(node).typeName() == "Clump") {
                    auto centers = viewedClumpCenters(*graph, node, context);
                    // The old pointer is kept when the centers are equal by value, since
                    // strandsChanged below compares pointers and would otherwise see a change on
                    // every view.
                    result.clumpCenters = previousCenters && *previousCenters == *centers ? previousCenters : centers;
                } else {
                    result.clumpCenters.reset();
                }
                const auto strands = strandsFromValue(&value);
                std::shared_ptr<const StrandSet> shown = strands;
                // Some instances can be completed only from the rest state. They go through a
                // second evaluator with its own graph, which is kept while needed and dropped at
                // the first view that does without it.
                if (strands && strands->instances() && strands->instances()->needsRest()) {
                    if (!restEvaluator_) {
                        restEvaluator_ = std::make_unique<RestEvaluator>(duplicate(nullptr), nullptr);
                        restEvaluator_->setCacheIntermediates(cacheIntermediates_);
                    }
                    RestInputs rest;
                    // While following, the graph works on the rest pose, so the evaluator is given
                    // the rest scalp, preview and guides. Otherwise the evaluated ones already are
                    // the rest state.
                    rest.scalp = following_ ? restScalp_ : evaluatedScalp_;
                    if (previewHierarchy_ && !previewFinal_) {
                        rest.hierarchy = following_ ? restPreview_ : previewHierarchy_;
                        rest.hierarchyAsGiven = true;
                    } else if (!(hierarchyFromText_ && isBlankText(data_.hierarchyJson))) {
                        rest.hierarchy = workingHierarchy_;
                    }
                    rest.guides = following_ ? restGuides_ : rootedGuides_;
                    rest.parts = *activeParts_;
                    rest.flow = *activeFlow_;
                    rest.controls = scaledControls();
                    rest.maps = data_.maps;
                    // The evaluator's graph is the flattened one: a viewed Compound
                    // is found there only under the name it was flattened to.
                    const std::string restNode =
                        result.viewedNode.empty() ? std::string() : resolveRenamedNode(nodeRenames_, result.viewedNode);
                    shown = restEvaluator_->evaluate(strands, restNode, rest, context);
                } else {
                    restEvaluator_.reset();
                }
                // With a lazy carry the result holds the rest strands and a FollowCarry with both
                // scalps, and the strands are not moved here. Strands with derived geometry do not
                // qualify and are carried at once by carryFollowed.
                const bool lazy = following_ && request.carryLazily && shown && shown->hasNoDerivedGeometry();
                if (lazy) {
                    result.sourceStrands = shown;
                    // The earlier carry is used again when source, rest scalp and current scalp
                    // are all the same objects, so a repeated view of one frame builds nothing
                    // new.
                    const bool same = previousCarry && previousCarry->source() == shown &&
                                      previousCarry->restScalp() == restScalp_ &&
                                      previousCarry->currentScalp() == evaluatedScalp_;
                    result.carry =
                        same ? previousCarry : std::make_shared<const FollowCarry>(shown, restScalp_, evaluatedScalp_);
                } else {
                    result.sourceStrands = carryFollowed(shown);
                }
                // Takes `strands`, the graph's own value, and not `shown`. The method compares it
                // with result.sourceStrands to learn whether the graph's change list applies to
                // what is shown.
                trackStrandChanges(outputMemos_[memoSlot], *graph, node, strands);
                // During a preview the cards are laid out again only if the last layout took at
                // most 250 ms. After one of 300 ms the old cards stay until the preview ends, so
                // the stroke does not wait for them.
                if (!request.wantCards)
                    dropCards();
                else if (!previewActive() || cardLayoutMilliseconds_ <= 250.0)
                    layoutCards(context, request.cardDensity, messages);
                if (request.wantStrandMeshes) {
                    if (!previewActive() || strandMeshMilliseconds_ <= 250.0) {
                        const auto start = std::chrono::steady_clock::now();
                        std::vector<StrandMeshSource> meshes = strandMeshSources(request.time);
                        // This measure decides whether the next view within a preview builds the
                        // meshes again, by the same 250 ms limit as the cards.
                        strandMeshMilliseconds_ =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                        // The serial rises only if the meshes differ in content, so a reader that
                        // compares serials does not take up the same meshes twice.
                        if (!strandMeshSourcesEqual(meshes, result.strandMeshes)) {
                            result.strandMeshes = std::move(meshes);
                            ++result.strandMeshesSerial;
                        }
                    }
                } else if (!result.strandMeshes.empty()) {
                    result.strandMeshes.clear();
                    ++result.strandMeshesSerial;
                }
            } catch (const std::exception& error) {
                fail(error.what());
            } catch (...) {
                fail("evaluation failed");
            }
        }
    }

    // Each insertion goes to the front, so the last one made is read first: hierarchy, graph,
    // scale and scalp errors, then those gathered during the view. A sculpts error comes last.
    errors.insert(errors.begin(), scalpErrors_.begin(), scalpErrors_.end());
    if (!scaleError_.empty()) errors.insert(errors.begin(), scaleError_);
    if (!graphError_.empty()) errors.insert(errors.begin(), graphError_);
    if (!hierarchyError_.empty()) errors.insert(errors.begin(), hierarchyError_);
    if (!sculptsError_.empty()) errors.push_back(sculptsError_);

    result.hierarchy = activeHierarchy_;
    applySculptView(graph, context, result, hierarchyTouched);
    // A lazy carry keeps the same source strands while the scalp moves. Without comparing the
    // current scalps, such a frame would pass for unchanged.
    const auto carryScalp = [](const std::shared_ptr<const FollowCarry>& carry) {
        return carry ? carry->currentScalp() : nullptr;
    };
    const bool strandsChanged = result.sourceStrands != previousStrands ||
                                carryScalp(result.carry) != carryScalp(previousCarry) ||
                                result.viewedNode != previousViewed || result.viewedRoots != previousRoots ||
                                result.clumpCenters != previousCenters;
    const bool cardsChanged = result.cards != previousCards;
    if (cardsChanged) ++result.cardsVersion;
    const bool hierarchyChanged = result.hierarchy != previousHierarchy || hierarchyTouched;
    const bool partsFlowChanged = partLines_ != previousPartLines || flowField_ != previousFlowField;
    if (strandsChanged) ++result.strandsVersion;
    if (hierarchyChanged) ++result.hierarchyVersion;

    // A change seen by a view that wants no bounds is remembered. The next view that wants them
    // then computes them, even if nothing changed in between.
    if ((strandsChanged || hierarchyChanged) && !request.wantBounds) boundsStale_ = true;
    if (request.wantBounds && (strandsChanged || hierarchyChanged || boundsStale_)) {
        boundsStale_ = false;
        computeBounds(graph, previousStrands, previousSerial, errors, messages);
    } else if (request.wantBounds && !notFiniteError_.empty()) {
        // The strands the bounds were taken of are shown again, and so is their
        // fault; the messages said it when they were made.
        errors.push_back(notFiniteError_);
    }
    if (strandsChanged || hierarchyChanged || cardsChanged || partsFlowChanged ||
        result.strandMeshesSerial != previousMeshesSerial)
        ++result.evaluationVersion;

    result.scalp = evaluatedScalp_;
    result.cageScalp = cage_;
    result.authoredHierarchy = rootedHierarchy_;
    result.partLines = partLines_;
    result.flowField = flowField_;
    viewedActive_ = activeHierarchy_;
    result.errors = std::move(errors);
    result.messages = std::move(messages);
    return result;
}

// Every field is set: viewport and buildCards default to true.
EvalContext GroomSession::contextFor(const ViewRequest& request, float density, const ExternalInputs* inputs) const {
    EvalContext context;
    context.previewDensity = density;
    context.time = request.time;
    context.framesPerSecond = framesPerSecond_;
    context.groomScale = groomScale_;
    context.viewport = request.viewport;
    context.dragging = liveDrag_;
    context.externals = inputs;
    context.searchPaths = pathResolver_.get();
    context.buildCards = request.buildCards;
    const double budget = request.pointBudget;
    // A budget that is zero, negative, NaN or infinite becomes 0, which also avoids casting a
    // value that an integer cannot hold. A budget of 1500.7 becomes 1500. The context only points
    // to the inputs and the resolver, so both must outlive its use.
    context.maxPoints = budget > 0.0 && std::isfinite(budget) ? static_cast<uint64_t>(budget) : 0;
    context.keepPreview = false;
    context.strandSegments = 0;
    context.notesSink = nullptr;
    return context;
}

// Gives the name as the flattened graph holds it, because DetachedEvaluation::run looks it up
// without the session's renames. An empty string stands for the output node and is also the answer
// for a node that is unknown or gives no strands.
std::string GroomSession::detachedNode(const GraphDocument& graph, const ViewRequest& request) const {
    if (request.viewNode.empty()) return std::string();
    const uint32_t id = findNamed(graph, nodeRenames_, request.viewNode);
    if (id == 0 || graph.graph.outputType(id, 0) != PortType::Strands) return std::string();
    return resolveRenamedNode(nodeRenames_, request.viewNode);
}

namespace {

// What a run apart from the session cannot give as a view would: the cards
// graph, the strand-mesh graphs and a warmed node stay the session's.
bool asksSessionGraphs(const ViewRequest& request) {
    return request.wantCards || request.wantStrandMeshes || !request.warmNode.empty();
}

}  // namespace

// Packs a view into an object that can run on another thread without the session. Null means that
// the request has to go through view(). The caller then runs the evaluation and offers it to
// adoptView.
std::shared_ptr<DetachedEvaluation> GroomSession::detachView(const ViewRequest& request,
                                                             const std::shared_ptr<DetachedEvaluation>& followed) {
    // Simulations step on the session's thread, frame by frame; cards and
    // strand meshes are laid out on graphs only the session holds.
    if (previewHierarchy_ || liveStroke_ || !simulations_.empty() || asksSessionGraphs(request) || !evaluationGraph_)
        return nullptr;
    // A follower starts from the followed graph, so that graph must stem from the session's
    // present generation. A follower of an outdated one could not be adopted either.
    if (followed && (followed->warmup_ || followed->generation_ != evaluationGeneration_)) return nullptr;
    auto evaluation = std::make_shared<DetachedEvaluation>();
    prepareInputs(request.time, pendingMessages_);
    buildExternalInputs(evaluation->externals_);
    evaluation->resolver_ = pathResolver_;
    // The context points at the evaluation's own externals_ and at a resolver it shares ownership
    // of, so both stay valid if the session replaces its own during the run.
    evaluation->context_ = contextFor(request, request.density, &evaluation->externals_);
    evaluation->context_.searchPaths = evaluation->resolver_.get();
    evaluation->node_ = detachedNode(*evaluationGraph_, request);
    evaluation->request_ = request;
    if (followed) {
        // No graph is copied yet: run() copies the followed one once that has finished. Without a
        // followed evaluation the session's graph is copied now, on the session's thread.
        evaluation->followed_ = followed;
        evaluation->generation_ = followed->generation_;
    } else {
        evaluation->graph_ = std::make_unique<GraphDocument>(*evaluationGraph_);
        evaluation->generation_ = evaluationGeneration_;
    }
    return evaluation;
}

// Lends the session's reduced graph, instead of a copy, to a run of the current sculpt preview.
// One loan at a time is possible, and null means that view() has to draw the stroke.
std::shared_ptr<DetachedEvaluation> GroomSession::detachStroke(const ViewRequest& request) {
    if (!reducedGraph_ || strokeGraphLent() || !previewHierarchy_) return nullptr;
    if (liveStroke_ || previewParts_ || previewFlow_ || !simulations_.empty() || asksSessionGraphs(request))
        return nullptr;
    if (previewVertexValues_ || previewTexture_) return nullptr;  // the cage's maps are the session's
    const float density = request.density * request.sculptDensity;
    // With a sculpt density of 1 the stroke is not thinned, and view() uses the main graph for it,
    // so there is no reduced evaluation to run.
    if (density == request.density) return nullptr;
    auto evaluation = std::make_shared<DetachedEvaluation>();

    // The inputs are built on a private copy of the stroke's hierarchy, then
    // the session's own state is put back.
    const auto keptPreview = previewHierarchy_;
    const auto keptActive = activeHierarchy_;
    const auto keptPosed = posedHierarchy_;
    // The run reads this copy, so the stroke can go on with the session's hierarchy in the
    // meantime. The inputs must be built while the copy stands in previewHierarchy_, or they would
    // refer to the session's own.
    evaluation->hierarchy_ = std::make_shared<const GuideHierarchy>(*previewHierarchy_);
    previewHierarchy_ = evaluation->hierarchy_;
    prepareInputs(request.time, pendingMessages_);
    buildExternalInputs(evaluation->externals_);
    previewHierarchy_ = keptPreview;
    activeHierarchy_ = keptActive;
    posedHierarchy_ = keptPosed;
    activeKeyValid_ = false;  // the key was taken on the private copy

    evaluation->resolver_ = pathResolver_;
    evaluation->context_ = contextFor(request, density, &evaluation->externals_);
    evaluation->context_.searchPaths = evaluation->resolver_.get();
    evaluation->node_ = detachedNode(*reducedGraph_, request);
    evaluation->request_ = request;
    // Moved, not copied: reducedGraph_ is now empty, and view() falls back on the main graph until
    // the loan ends. The lending generation is noted so that adoptStroke can tell whether the
    // graph still fits the session.
    evaluation->graph_ = std::move(reducedGraph_);
    evaluation->generation_ = evaluationGeneration_;
    evaluation->lent_ = true;
    evaluation->strokeGeneration_ = lendingGeneration_;
    lentEvaluation_ = evaluation;
    return evaluation;
}

// Takes a finished run's graph as the session's own. On false the session is unchanged. Stroke
// loans, warm-ups, failed runs and runs that have not ended are refused here.
bool GroomSession::adoptView(DetachedEvaluation& evaluation) {
    if (evaluation.lent_ || evaluation.warmup_ || !evaluation.ran() || evaluation.error_ || !evaluation.graph_)
        return false;
    if (!evaluationGraph_ || evaluation.generation_ != evaluationGeneration_) return false;
    // The session's counts are added to the new graph before the swap, so the totals do not drop
    // when the graph is replaced.
    evaluation.graph_->graph.addRunCounts(evaluationGraph_->graph.evaluationCount(),
                                          evaluationGraph_->graph.incrementalCount());
    std::swap(evaluationGraph_, evaluation.graph_);
    // The memo held a result serial of the graph swapped out, which means nothing in the new one.
    // Raising the generation also rules out other runs of the old one: of two detached at
    // generation 4, adopting the first makes it 5 and the second is refused.
    outputMemos_[0] = OutputMemo{};
    ++evaluationGeneration_;
    return true;
}

// Ends the loan made by detachStroke. The loan is cleared even when the graph is then turned down,
// as otherwise no further stroke could be lent. True means that the graph was taken back.
bool GroomSession::adoptStroke(DetachedEvaluation& evaluation) {
    if (!evaluation.lent_ || !evaluation.ran()) return false;
    if (lentEvaluation_.lock().get() == &evaluation) lentEvaluation_.reset();
    // The graph was evaluated with the private copy, so the session goes on with that same object,
    // provided a preview is still set.
    if (previewHierarchy_ && evaluation.hierarchy_) previewHierarchy_ = evaluation.hierarchy_;
    // The graph is dropped if the session's lending generation has moved on since the loan or if a
    // reduced graph exists again.
    if (!evaluation.graph_ || evaluation.strokeGeneration_ != lendingGeneration_ || reducedGraph_) return false;
    reducedGraph_ = std::move(evaluation.graph_);
    outputMemos_[1] = OutputMemo{};
    return true;
}

// Evaluates one node on a duplicate of the graph, so the session's cached results, memos and last
// view are left alone. An empty name means the output node. A groom without a graph throws, with
// the graph's own error where there is one.
NodeValue GroomSession::evaluateNode(const std::string& name, float density, double seconds) {
    if (!evaluationGraph_) throw std::runtime_error(graphError_.empty() ? "the groom has no graph" : graphError_);
    std::unique_ptr<GraphDocument> scratch = duplicate(evaluationGraph_.get());
    const uint32_t node = name.empty() ? scratch->outputNode() : scratch->nodeId(resolveRenamedNode(nodeRenames_, name));
    std::vector<SessionMessage> messages;
    prepareInputs(seconds, messages);
    // This call has no way to return messages, so they wait for the next view to report them.
    pendingMessages_.insert(pendingMessages_.end(), messages.begin(), messages.end());
    ExternalInputs inputs;
    buildExternalInputs(inputs);
    ViewRequest request;
    request.time = seconds;
    const EvalContext context = contextFor(request, std::min(std::max(density, 0.0f), 1.0f), &inputs);
    NodeValue value = scratch->graph.evaluate(node, context);
    const auto strands = strandsFromValue(&value);
    if (!strands || !following_) return value;
    // The slot keeps the last carry with the strands and the two scalps it was made from. While
    // all three are the same objects, the carried strands are handed out again instead of being
    // computed.
    if (!(nodeSlot_.source == strands && nodeSlot_.rest == restScalp_ && nodeSlot_.scalp == evaluatedScalp_))
        nodeSlot_ =
            FollowSlot{strands, restScalp_, evaluatedScalp_, carryOntoScalp(strands, *restScalp_, *evaluatedScalp_)};
    return nodeSlot_.carried;
}

std::shared_ptr<const StrandSet> GroomSession::renderStrands(double seconds) {
    if (!evaluationGraph_) return nullptr;
    // Unlike evaluateNode, this keeps its duplicate between calls, so rendering one time after
    // another can use what that graph has cached. It is evaluated at full density, apart from the
    // graph that serves the views.
    if (!renderGraph_) renderGraph_ = duplicate(evaluationGraph_.get());
    std::vector<SessionMessage> messages;
    prepareInputs(seconds, messages);
    pendingMessages_.insert(pendingMessages_.end(), messages.begin(), messages.end());
    ExternalInputs inputs;
    buildExternalInputs(inputs);
    ViewRequest request;
    request.time = seconds;
    const NodeValue value = renderGraph_->graph.evaluate(renderGraph_->outputNode(), contextFor(request, 1.0f, &inputs));
    const auto strands = strandsFromValue(&value);
    if (!strands || !following_) return strands;
    if (!(renderSlot_.source == strands && renderSlot_.rest == restScalp_ && renderSlot_.scalp == evaluatedScalp_))
        renderSlot_ =
            FollowSlot{strands, restScalp_, evaluatedScalp_, carryOntoScalp(strands, *restScalp_, *evaluatedScalp_)};
    return renderSlot_.carried;
}

// A view reduced to its strands. The failure that view() only reports is thrown here, a refused
// simulation or an unreadable bake included. Bounds are not wanted, so a change is marked in
// boundsStale_ for a later view.
std::shared_ptr<const StrandSet> GroomSession::evaluate(float density, double seconds, bool buildCards) {
    ViewRequest request;
    request.density = density;
    request.time = seconds;
    request.buildCards = buildCards;
    request.wantBounds = false;
    const ViewResult& result = view(request);
    if (storedError_) std::rethrow_exception(storedError_);
    return result.sourceStrands;
}

}  // namespace quorvane
