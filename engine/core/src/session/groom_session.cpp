/*
 * Holds a groom's inputs, turns them into graphs that can be evaluated and keeps results until an
 * input they rest on changes. Graph text is scaled, flattened and loaded into parsedGraph_, and
 * the evaluating graphs are copies of it that can take over the caches of the copies they replace.
 * Most setters return early on an unchanged value; otherwise they store it, keep or throw its
 * error, and some move a serial or generation. prepareInputs() brings scalp, guides, hierarchy,
 * parts and follow state up to date, and buildExternalInputs() then hands the results to the
 * graph.
 */
#include <quorvane/session/groom_session.h>

#include "named_node.h"
#include "simulation_record.h"

#include <quorvane/session/external_inputs.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/presets/graph_scale.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/pose_carry.h>
#include <quorvane/session/rest_evaluator.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/graph/scalp_history_query.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/graph/time_dependence.h>
#include <quorvane/foundation/white_space.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quorvane {
namespace {

// The walk from the output towards the sources never runs away on a
// malformed chain.
constexpr int kFiniteWalkLimit = 4096;
constexpr const char* kNotFinite = "the strands have points that are not numbers (NaN or infinite)";

}  // namespace

// Walks from the output along input 0 and reads cached outputs on the way. Each node with
// non-finite strands overwrites culprit, so the one farthest upstream wins. In a chain a, b, c
// where b and c hold NaN, c is noted first, b replaces it, and the finite a leaves b standing.
std::string checkFiniteStrands(const GraphDocument* graph) {
    std::string culprit;
    if (graph && graph->graph.hasNode(graph->output)) {
        uint32_t node = graph->output;
        for (int step = 0; step < kFiniteWalkLimit; ++step) {
            const NodeValue value = graph->graph.cachedOutput(node, 0);
            const auto strands = strandsFromValue(&value);
            if (strands && !strands->extent().finite) culprit = graph->nodeName(node);
            uint32_t source = 0;
            // The walk ends at a node with no inputs or with input 0 unconnected. Bad points that
            // arrive through another input are therefore put down to the node where they first
            // show on this chain.
            if (graph->graph.inputSpecs(node).empty() || !graph->graph.inputSource(node, 0, &source)) break;
            node = source;
        }
    }
    if (!culprit.empty()) return "node '" + culprit + "' makes " + kNotFinite;
    // Reached without a graph, without an output node, or when none of the cached values on the
    // walk had non-finite strands, so no node can be named.
    return std::string(kNotFinite) + ": a node before the output made them";
}

// Reads "key=value" pieces split at semicolons. A piece without an equals sign is dropped, a
// repeated key keeps its last value, and the cut is at the first equals sign, so "a=1=2" gives a
// the value "1=2".
std::map<std::string, std::string> parseCardBakeRef(const std::string& text) {
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    // start may equal the text's size, for an empty text or after a closing semicolon. That pass
    // sees an empty piece, which is skipped, and then start moves past the size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos) result[piece.substr(0, equals)] = piece.substr(equals + 1);
        start = end + 1;
    }
    return result;
}

// Both callbacks hold a reference to the session, so the returned object must not outlive it or be
// handed to another session. The constructors keep it as a member of the session it refers to.
std::unique_ptr<KeptResults> GroomSession::keptResultsOf(GroomSession& session) {
    return std::make_unique<KeptResults>([&session] { session.releaseResultsWhileParked(); },
                                         [&session] { return session.resultBytesWhileParked(); });
}

void GroomSession::releaseResultsWhileParked() {
    releaseEvaluationCaches();
    // The last view's strands and what was carried or boxed from them are
    // made again by the next view, which takes a view with none before it as
    // the first: no caller holds the view of a parked session.
    lastResult_.sourceStrands.reset();
    lastResult_.carry.reset();
    lastResult_.strandChanges.reset();
    // An emptied slot lets go of the strands and scalps it shares; a slot left filled would keep
    // their memory alive after the caches are gone.
    for (FollowSlot* slot : {&renderSlot_, &nodeSlot_, &followSlot_}) *slot = FollowSlot();
    followBoxes_.reset();
}

// Estimates what releaseResultsWhileParked() would free. The last view's strands are added when
// the view is their sole owner: with another owner, such as a graph cache, dropping the view's
// pointer frees nothing, and cached arrays could be counted twice.
uint64_t GroomSession::resultBytesWhileParked() const {
    uint64_t total = evaluationCacheBytes();
    // Held by the view alone: its arrays go with it.
    if (lastResult_.sourceStrands && lastResult_.sourceStrands.use_count() == 1)
        lastResult_.sourceStrands->forEachArray([&](const void*, std::size_t bytes) { total += bytes; });
    return total;
}

GroomSession::GroomSession() : keptResults_(keptResultsOf(*this)) {
    CompoundFlattening flattening;
    parsedGraph_ = buildGraph(data_.graphJson, &flattening);
    keepFlattening(std::move(flattening));
    // duplicate() copies parsedGraph_, so that has to be set first. The null argument means there
    // is no earlier graph to take cached results from.
    evaluationGraph_ = duplicate(nullptr);
    graphInstalled_ = true;
}

// Builds the session from stored data. Unlike the later setters for hierarchy, parts, flow and
// correctives, which keep a bad text's error for the views, a text that does not read here throws
// and no session is made.
GroomSession::GroomSession(GroomData data) : data_(std::move(data)), keptResults_(keptResultsOf(*this)) {
    CompoundFlattening flattening;
    parsedGraph_ = buildGraph(data_.graphJson, &flattening);
    keepFlattening(std::move(flattening));
    evaluationGraph_ = duplicate(nullptr);
    graphInstalled_ = true;
    // Blank text means no hierarchy and is not parsed, so storedHierarchy_ stays null.
    if (!isBlankText(data_.hierarchyJson))
        storedHierarchy_ = std::make_shared<const GuideHierarchy>(GuideHierarchy::fromJson(data_.hierarchyJson));
    workingHierarchy_ = storedHierarchy_;
    updateScale();
    // Marking the hierarchy as set from text lets setHierarchyJson() recognise the same text later
    // and return without a new parse or serial.
    hierarchySet_ = hierarchyFromText_ = true;
    ++hierarchySerial_;
    parts_ = PartSet::fromJson(data_.partsJson);
    // std::invalid_argument is a logic_error, which a caller that catches std::runtime_error would
    // miss, so it is turned into one with the same message.
    try {
        flow_ = FlowSet::fromJson(data_.flowJson);
        correctives_ = Correctives::fromJson(data_.correctivesJson);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(error.what());
    }
    ++correctivesSerial_;
    readSculpts(data_.sculptsJson, true);
    guidePosesHash_ = data_.guidePoses ? guideSetHash(*data_.guidePoses) : 0;
    framesPerSecond_ = 24.0;
    time_ = data_.time;
}

GroomSession::~GroomSession() = default;

namespace {

// The plain Compounds flattened, so their nodes evaluate as graph nodes
// under paths ("compound1/sculpt1"). Any failure: the text as it came and no
// flattening.
std::string flattenGraphText(const std::string& text, CompoundFlattening& flattening) {
    flattening = CompoundFlattening();
    try {
        GraphEdit edit(text);
        CompoundFlattening result = edit.flattenCompounds();
        // With nothing flattened the text goes back exactly as it came, not written out again by
        // the editor.
        if (result.outputPaths.empty()) return text;
        std::string flat = edit.toJson();
        loadGraphJson(flat);  // a check: a flat text that does not load is not used
        // Handed over only after the flat text has loaded, so the paths always belong to the text
        // that is returned.
        flattening = std::move(result);
        return flat;
    } catch (...) {
        flattening = CompoundFlattening();
        return text;
    }
}

}  // namespace

// Scales, flattens and loads a text without touching the session. Any failure throws before the
// flattening is written to the caller, which is what lets setGraphJson() refuse a text and keep
// its old graph.
std::unique_ptr<GraphDocument> GroomSession::buildGraph(const std::string& text, CompoundFlattening* flattening) const {
    std::string scaled = text;
    if (groomScale_ != 1.0) {
        // A bad graph fails with its own error, not the scaled text's.
        loadGraphJson(text);
        scaled = scaleGraphJson(text, groomScale_);
    }
    CompoundFlattening made;
    auto built = std::make_unique<GraphDocument>(loadGraphJson(flattenGraphText(scaled, made)));
    if (flattening) *flattening = std::move(made);
    return built;
}

// The renames let findNamed() resolve names the host uses for compounds that were flattened away.
// They fit one graph only, so they have to be replaced together with it.
void GroomSession::keepFlattening(CompoundFlattening flattening) {
    flattening_ = std::move(flattening);
    nodeRenames_ = flattening_.outputPaths;
}

// A copy of the parsed graph that takes over the cached results of the graph
// it replaces, so a new text re-runs only what it changed.
std::unique_ptr<GraphDocument> GroomSession::duplicate(const GraphDocument* adoptFrom) const {
    auto copy = std::make_unique<GraphDocument>(*parsedGraph_);
    // Set on each copy because setCacheIntermediates() changes the evaluating graphs and not
    // parsedGraph_, which the copy is made from.
    copy->graph.setCacheIntermediates(cacheIntermediates_);
    if (adoptFrom) copy->graph.adoptCache(adoptFrom->graph);
    return copy;
}

void GroomSession::installGraph(std::unique_ptr<GraphDocument> parsed) {
    // The old graph is held until the end of the method because the new evaluation graph adopts
    // its cache further down.
    std::unique_ptr<GraphDocument> previous = std::move(evaluationGraph_);
    // This copy of the graph has to be made before parsed is moved away below. A rest evaluator is
    // replaced only if one exists, and the new one is given the old one to start from.
    if (restEvaluator_)
        restEvaluator_ =
            std::make_unique<RestEvaluator>(std::make_unique<GraphDocument>(*parsed), restEvaluator_.get());
    // From here on duplicate() copies the new graph. Called any earlier it would give the
    // evaluating graphs the old nodes again.
    parsedGraph_ = std::move(parsed);
    evaluationGraph_ = duplicate(previous.get());
    // duplicate() finishes before the assignment frees the old graph, so it can safely adopt the
    // cache of the object it is about to replace.
    if (reducedGraph_) reducedGraph_ = duplicate(reducedGraph_.get());
    std::fill(std::begin(runCounters_), std::end(runCounters_), 0);
    // The card and strand-mesh copies keep their results too: a text that
    // leaves their nodes' inputs alone hands back the same strands, so the
    // laid-out cards and the mesh sources (kept by those strands) still stand.
    if (cardsGraph_) cardsGraph_ = duplicate(cardsGraph_.get());
    if (renderGraph_) renderGraph_ = duplicate(renderGraph_.get());
    for (auto& kept : strandMeshGraphs_)
        if (kept.second) kept.second = duplicate(kept.second.get());
    // Memos and generations go together: the memos were filled from the old graph, and the moved
    // counters tell whoever remembered a generation that the graph is another one.
    outputMemos_[0] = OutputMemo{};
    outputMemos_[1] = OutputMemo{};
    ++evaluationGeneration_;
    ++reducedGeneration_;
    ++lendingGeneration_;
}

void GroomSession::setGraphJson(const std::string& text) {
    // The same-text shortcut holds only while a graph is held: a refused text
    // must load again once it can.
    if (graphInstalled_ && evaluationGraph_ && text == data_.graphJson) {
        // The held graph again: a failed text before it no longer stands.
        graphError_.clear();
        return;
    }
    CompoundFlattening flattening;
    // Everything that can fail in reading the text happens here, before the first change. A throw
    // leaves the held graph, its text, its generation and the stored error as they were.
    std::unique_ptr<GraphDocument> parsed = buildGraph(text, &flattening);
    installGraph(std::move(parsed));
    keepFlattening(std::move(flattening));
    controlScales_ = controlScaleFactors(text, groomScale_);
    // The text is kept as given, neither scaled nor flattened, because the same-text check above
    // compares it with what the caller sends next.
    data_.graphJson = text;
    graphInstalled_ = true;
    graphError_.clear();
}

// Only the error changes: graph, text and generation stay, so views go on showing the last good
// strands beside the message until setGraphJson() succeeds, even with the held text.
void GroomSession::setGraphFailed(const std::string&, const std::string& message) {
    // The held graph's text stays in the data, so what is saved from it still loads.
    graphError_ = "graph: " + message;
}

// Unlike setGraphFailed(), this takes the text as the session's own and drops the graphs, so there
// are no strands to show. The message is stored as given, with no prefix added.
void GroomSession::setRefusedGraph(const std::string& text, const std::string& message) {
    parsedGraph_.reset();
    evaluationGraph_.reset();
    reducedGraph_.reset();
    restEvaluator_.reset();
    renderGraph_.reset();
    std::fill(std::begin(runCounters_), std::end(runCounters_), 0);
    ++evaluationGeneration_;
    ++reducedGeneration_;
    ++lendingGeneration_;
    outputMemos_[0] = OutputMemo{};
    outputMemos_[1] = OutputMemo{};
    dropCards();
    dropStrandMeshGraphs();
    data_.graphJson = text;
    // The text counts as installed although no graph exists. setGraphJson() also asks for
    // evaluationGraph_, so the same text is still loaded when it comes again.
    graphInstalled_ = true;
    graphError_ = message;
}

void GroomSession::setHierarchyJson(const std::string& text) {
    // hierarchyFromText_ matters for empty text: setHierarchy() clears the stored text, so without
    // the flag an empty text arriving after an object would look unchanged and the object would
    // stay.
    if (hierarchySet_ && hierarchyFromText_ && text == data_.hierarchyJson) return;
    data_.hierarchyJson = text;
    hierarchySet_ = hierarchyFromText_ = true;
    hierarchyError_.clear();
    storedHierarchy_.reset();
    if (!isBlankText(text)) {
        try {
            storedHierarchy_ = std::make_shared<const GuideHierarchy>(GuideHierarchy::fromJson(text));
        } catch (const std::exception& error) {
            hierarchyError_ = std::string("guideData: ") + error.what();
        }
    }
    // The serial moves for a text that failed too, since the hierarchy has changed to none and the
    // views have a new error to report.
    ++hierarchySerial_;
    scaleHierarchy();
}

void GroomSession::setHierarchy(std::shared_ptr<const GuideHierarchy> hierarchy) {
    // Compares the pointer, not the contents: an equal hierarchy in another object counts as new
    // and moves the serial.
    if (hierarchySet_ && !hierarchyFromText_ && hierarchy == storedHierarchy_) return;
    data_.hierarchyJson.clear();
    hierarchySet_ = true;
    hierarchyFromText_ = false;
    hierarchyError_.clear();
    storedHierarchy_ = std::move(hierarchy);
    ++hierarchySerial_;
    scaleHierarchy();
}

namespace {

// A stored text read into its value. One that does not read leaves the empty
// value and its prefixed error, which every view reports until a good text
// comes.
template <class T>
void readStoredText(const std::string& text, T& value, std::string& error, const char* prefix) {
    error.clear();
    try {
        value = T::fromJson(text);
    } catch (const std::exception& failure) {
        value = T();
        error = std::string(prefix) + failure.what();
    }
}

}  // namespace

void GroomSession::setPartsJson(const std::string& text) {
    if (text == data_.partsJson) return;
    // Stored before it is read, so the same bad text sent again returns early and its error
    // stands. The flow and corrective setters work the same way.
    data_.partsJson = text;
    readStoredText(text, parts_, partsError_, "partData: ");
}

void GroomSession::setFlowJson(const std::string& text) {
    if (text == data_.flowJson) return;
    data_.flowJson = text;
    readStoredText(text, flow_, flowError_, "flowData: ");
}

void GroomSession::setCorrectivesJson(const std::string& text) {
    if (text == data_.correctivesJson) return;
    data_.correctivesJson = text;
    readStoredText(text, correctives_, correctivesError_, "correctiveData: ");
    // Moves even when the text did not read, because the correctives were then replaced by an
    // empty set.
    ++correctivesSerial_;
}

uint64_t GroomSession::readsHash() const {
    return evaluationGraph_ ? graphReadsHash(evaluationGraph_->graph, pathResolver_.get()) : 0;
}

// Tells whether the groom can differ between two times: through the graph, through a scalp
// history, even one without frames, or through an enabled corrective layer with offsets whose
// weight may change.
bool GroomSession::readsTime() const {
    if (evaluationGraph_ && graphReadsTime(evaluationGraph_->graph, evaluationGraph_->output, pathResolver_.get()))
        return true;
    if (data_.scalpHistory) return true;
    for (const CorrectiveLayer& layer : correctives_.layers) {
        if (!layer.enabled || layer.offsets.empty()) continue;
        // Once corrective weights are set, a layer with a slot no longer counts as reading time,
        // whatever its curve holds.
        if (layer.slot >= 0 && correctiveWeightsSet_) continue;
        // A layer without a curve is constant only if it holds on both sides; otherwise time
        // decides whether it applies.
        if (layer.weightCurve.empty()) {
            if (!(layer.holdBefore && layer.holdAfter)) return true;
            continue;
        }
        // Equal keys make a constant curve: 0.5, 0.5 does not read time, while 0.5, 0.7 does. The
        // negated comparison makes a NaN key count as a change.
        const float first = layer.weightCurve.front().second;
        for (const auto& key : layer.weightCurve)
            if (!(key.second == first)) return true;
    }
    return false;
}

FrameSplit splitFrame(double seconds, double framesPerSecond) {
    const double f = secondsToFrame(seconds, framesPerSecond);
    // The small addition keeps rounding from dropping a frame: f = 9.9999995 becomes 10 and not 9,
    // while 10.25 gives frame 10 and fraction 0.25.
    const double whole = std::floor(f + 1e-6);
    FrameSplit split;
    // A time past the frames an int32 holds (or no number) is on the nearest
    // end frame with no fraction: the frame after it is then that frame too,
    // never one past the end.
    if (!(whole >= static_cast<double>(std::numeric_limits<int32_t>::min()))) {
        split.frame = std::numeric_limits<int32_t>::min();
        return split;
    }
    if (whole >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        split.frame = std::numeric_limits<int32_t>::max();
        return split;
    }
    split.frame = static_cast<int32_t>(whole);
    split.fraction = f - split.frame;
    // Also clears the slightly negative fraction left when f was lifted to the next whole frame,
    // such as 9.9999995 - 10.
    if (split.fraction < 1e-6) split.fraction = 0.0;
    return split;
}

// Gives a subdivision level for the groom's own scalp, under "scalp", and for each validly named
// extra one. Every Scalp node raises the level of the scalp its input names, and an input that
// names no extra counts for the groom's own. Nodes asking for 1 and 3 on one scalp give 3.
std::map<std::string, int32_t> GroomSession::scalpSubdivisions() const {
    const int render = data_.scalp ? data_.scalp->renderSubdivision : 0;
    std::map<std::string, int> extraRender;
    for (const NamedScalp& entry : data_.scalps)
        if (entry.second && isValidScalpName(entry.first))
            extraRender.emplace(entry.first, entry.second->renderSubdivision);
    std::map<std::string, int> extraLevel;
    int groom = -1;
    if (parsedGraph_) {
        const Graph& graph = parsedGraph_->graph;
        for (const uint32_t id : graph.nodeIds()) {
            const Operator& op = graph.operatorOf(id);
            if (op.typeName() != "Scalp") continue;
            const std::string levels = op.params().getText("subdivision", "");
            const std::string input = op.params().getText("input", "");
            const auto extra = extraRender.find(input);
            if (extra != extraRender.end()) {
                // emplace() adds -1 only when the name is new, so a second node on the same scalp
                // is compared with the level already found.
                const auto at = extraLevel.emplace(input, -1).first;
                at->second = std::max(at->second, parseSubdivisionLevels(levels, extra->second));
            } else {
                groom = std::max(groom, parseSubdivisionLevels(levels, render));
            }
        }
    }
    // A negative level means that no Scalp node set one for the groom's own scalp, which then
    // follows its render level.
    if (groom < 0) groom = parseSubdivisionLevels("matchRender", render);
    std::map<std::string, int32_t> result{{"scalp", groom}};
    for (const auto& entry : extraRender) {
        const auto level = extraLevel.find(entry.first);
        // An extra scalp that no node reads takes the groom's level.
        result[entry.first] = level != extraLevel.end() ? level->second : groom;
    }
    return result;
}

int32_t GroomSession::scalpSubdivision() const {
    int32_t most = 0;
    for (const auto& entry : scalpSubdivisions()) most = std::max(most, entry.second);
    return most;
}

// Returns the highest level and, if out is given, the cage to subdivide. A null cage gives 0 and
// null, a cage without pieces is passed on as it is, and one with pieces gets a level for each
// piece by name.
int32_t GroomSession::scalpSubdivisionLevels(const std::shared_ptr<const ScalpMesh>& cage,
                                             std::shared_ptr<const ScalpMesh>* out) const {
    if (!cage) {
        if (out) out->reset();
        return 0;
    }
    if (!cage->pieces || cage->pieces->empty()) {
        if (out) *out = cage;
        return scalpSubdivision();
    }
    const std::map<std::string, int32_t> levels = scalpSubdivisions();
    int32_t most = 0;
    for (const auto& entry : levels) most = std::max(most, entry.second);
    if (out) {
        // The "scalp" level goes along for pieces without an entry of their own. at() cannot fail
        // here, because scalpSubdivisions() puts that key in every result.
        const std::map<std::string, int> pieceLevels(levels.begin(), levels.end());
        *out = withPieceLevels(cage, pieceLevels, levels.at("scalp"));
    }
    return most;
}

std::shared_ptr<const ScalpMesh> GroomSession::refinedScalpOf(const std::shared_ptr<const ScalpMesh>& cage) const {
    std::shared_ptr<const ScalpMesh> leveled;
    const int32_t levels = scalpSubdivisionLevels(cage, &leveled);
    if (!leveled) return nullptr;
    return subdivideScalp(leveled, levels);
}

uint64_t GroomSession::restEvaluations() const { return restEvaluator_ ? restEvaluator_->evaluations() : 0; }

void GroomSession::setCacheIntermediates(bool enabled) {
    cacheIntermediates_ = enabled;
    // Every copy that evaluates: one left out keeps results the host asked
    // to drop and serves them again.
    if (evaluationGraph_) evaluationGraph_->graph.setCacheIntermediates(enabled);
    if (reducedGraph_) reducedGraph_->graph.setCacheIntermediates(enabled);
    if (cardsGraph_) cardsGraph_->graph.setCacheIntermediates(enabled);
    if (renderGraph_) renderGraph_->graph.setCacheIntermediates(enabled);
    for (auto& kept : strandMeshGraphs_)
        if (kept.second) kept.second->graph.setCacheIntermediates(enabled);
    if (restEvaluator_) restEvaluator_->setCacheIntermediates(enabled);
}

void GroomSession::releaseEvaluationCaches() {
    for (GraphDocument* graph : {evaluationGraph_.get(), reducedGraph_.get(), cardsGraph_.get(), renderGraph_.get()})
        if (graph) graph->graph.clearCache();
    for (auto& kept : strandMeshGraphs_)
        if (kept.second) kept.second->graph.clearCache();
}

// Covers the same graphs that releaseEvaluationCaches() clears. A new graph copy has to be added
// to both, or the reported size and the freed memory drift apart.
uint64_t GroomSession::evaluationCacheBytes() const {
    uint64_t total = 0;
    for (const GraphDocument* graph :
         {evaluationGraph_.get(), reducedGraph_.get(), cardsGraph_.get(), renderGraph_.get()})
        if (graph) total += graph->graph.cachedBytes();
    for (const auto& kept : strandMeshGraphs_)
        if (kept.second) total += kept.second->graph.cachedBytes();
    return total;
}

void GroomSession::setFramesPerSecond(double framesPerSecond) {
    // The exact rate is compared, not the one passed in, so asking for 23.976 twice is no change
    // the second time and keeps the stepped frames.
    const double exact = exactFramesPerSecond(framesPerSecond);
    if (exact == framesPerSecond_) return;
    framesPerSecond_ = exact;
    // Frames stepped at the old rate lie at other times; bakes stay.
    for (auto& entry : simulations_) entry.second->cache.clearFrames();
}

void GroomSession::setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> hierarchy, bool final) {
    // Read before the pointer is moved away on the next line. Clearing the preview with null never
    // counts as final.
    previewFinal_ = final && hierarchy != nullptr;
    previewHierarchy_ = std::move(hierarchy);
}

void GroomSession::setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) {
    previewParts_ = std::move(parts);
    previewFlow_ = std::move(flow);
}

// Returns true only when a running stroke ends and its density was taken during it. The flag is
// cleared at both edges, so one stroke cannot report for another.
bool GroomSession::setLiveStroke(bool on) {
    if (on == liveStroke_) return false;
    liveStroke_ = on;
    const bool taken = strokeDensityTaken_;
    strokeDensityTaken_ = false;
    return on ? false : taken;
}

// The order is fixed, with hierarchy and graph errors ahead of parts and flow, so callers see the
// same list for the same state.
std::vector<std::string> GroomSession::inputErrors() const {
    std::vector<std::string> errors;
    for (const std::string* text : {&hierarchyError_, &graphError_, &scaleError_, &partsError_, &flowError_,
                                    &correctivesError_, &scalpMapsError_, &sculptsError_})
        if (!text->empty()) errors.push_back(*text);
    return errors;
}

// Scales a copy, so the stored controls keep the caller's values. A control without a factor
// passes through; 0.5 with a factor of 2.5 becomes 1.25.
std::map<std::string, float> GroomSession::scaledControls() const {
    std::map<std::string, float> controls = data_.controls;
    for (auto& control : controls) {
        const auto factor = controlScales_.find(control.first);
        if (factor != controlScales_.end())
            control.second = static_cast<float>(static_cast<double>(control.second) * factor->second);
    }
    return controls;
}

// While following, the graph gets scalp, guides, parts, flow and history all from the rest pose.
// The two sets must not be mixed, since carryFollowed() moves the finished strands to the current
// scalp. prepareInputs() has to run first.
void GroomSession::buildExternalInputs(ExternalInputs& inputs) const {
    if (following_)
        makeExternalInputs(inputs, restScalp_, restGuides_, posedRestHierarchy_, restPartLines_, restFlowField_);
    else
        makeExternalInputs(inputs, evaluatedScalp_, rootedGuides_, activeHierarchy_, partLines_, flowField_);
    addMeshInputs(inputs, data_.meshes);
    addControlInputs(inputs, scaledControls());
    addMapsInput(inputs, data_.maps);
    addScalpHistoryInput(inputs, following_ ? restHistory_ : graphHistory_);
    addSculptInputs(inputs);
    addSimulationInputs(inputs);
}

// While following, the strands made at rest are carried onto the scalp as it
// is; the same strands on the same poses give the same carried object.
std::shared_ptr<const StrandSet> GroomSession::carryFollowed(const std::shared_ptr<const StrandSet>& strands) {
    if (!following_ || !strands) return strands;
    if (followSlot_.source == strands && followSlot_.rest == restScalp_ && followSlot_.scalp == evaluatedScalp_)
        return followSlot_.carried;
    // The slot shares ownership of what it compares, so a freed object's address cannot come back
    // as a new one and pass for a match.
    followSlot_ =
        FollowSlot{strands, restScalp_, evaluatedScalp_, carryOntoScalp(strands, *restScalp_, *evaluatedScalp_)};
    return followSlot_.carried;
}

// The order is fixed, scalp first and follow state last, and time_ is set before the hierarchy is
// updated. Messages come from prepareFollow() alone.
void GroomSession::prepareInputs(double time, std::vector<SessionMessage>& messages) {
    refreshScalp();
    refineGuidesAndHistory();
    rootGuides();
    time_ = time;
    updateActiveHierarchy();
    bindPartsAndFlow();
    prepareFollow(messages);
}

// Prepares for another time without that showing in the session: the notices are dropped, and the
// notice flag and the session's time are put back afterwards. The prepared inputs themselves stay
// those of the given time.
void GroomSession::prepareQuietly(double time) {
    // A notice said once is the next view's to say.
    const bool saidNoRestPose = saidNoRestPose_;
    const double sessionTime = time_;
    std::vector<SessionMessage> unsaid;
    prepareInputs(time, unsaid);
    saidNoRestPose_ = saidNoRestPose;
    time_ = sessionTime;
}

// Fits the history to the joined scalp. It goes back untouched when there is no second scalp to
// add, and the fitted one is reused while both the history and the joined scalp are the same
// objects.
std::shared_ptr<const ScalpHistory> GroomSession::combinedScalpHistory() {
    const auto& history = data_.scalpHistory;
    const std::shared_ptr<const ScalpMesh> joined = combinedScalp();
    if (!history || !joined || !data_.scalp || joined == data_.scalp) return history;
    if (combinedHistory_ && combinedHistoryFrom_ == history && combinedHistoryScalp_ == joined) return combinedHistory_;
    const std::size_t c = joined->points.size();
    const std::size_t g = data_.scalp->points.size();
    bool fits = true;
    // An empty frame fits any scalp, so it does not force a rebuild.
    for (const auto& frame : history->frames)
        if (!frame.empty() && frame.size() != c) fits = false;
    std::shared_ptr<const ScalpHistory> combined = history;
    if (!fits) {
        // The other scalps stand still at their current points while the
        // groom's own scalp moves.
        std::vector<std::vector<Vec3f>> frames;
        frames.reserve(history->frames.size());
        for (const auto& frame : history->frames) {
            if (frame.size() == c) {
                frames.push_back(frame);
            } else if (frame.size() == g && g <= c) {
                // Relies on the joined scalp starting with the groom's own points. With g = 100
                // and c = 130, a frame of 100 points gets joined points 100 to 129 added at its
                // end.
                std::vector<Vec3f> extended = frame;
                extended.insert(extended.end(), joined->points.begin() + static_cast<std::ptrdiff_t>(g),
                                joined->points.end());
                frames.push_back(std::move(extended));
            } else {
                // A frame of any other size becomes an empty one instead of being left out, so
                // later frames keep their place beside the history's times.
                frames.emplace_back();
            }
        }
        combined = makeScalpHistory(history->frameSeconds, std::move(frames), history->times);
    }
    combinedHistory_ = combined;
    combinedHistoryFrom_ = history;
    combinedHistoryScalp_ = joined;
    return combined;
}

// Takes the larger count of the output and the named node, as a viewed node need not lie before
// the output. An unknown name finds node 0 and changes nothing.
int32_t GroomSession::scalpHistoryFrames(const std::string& nodePath) const {
    if (!evaluationGraph_) return 0;
    int32_t n = quorvane::scalpHistoryFrames(evaluationGraph_->graph, evaluationGraph_->output);
    if (!nodePath.empty()) {
        const uint32_t node = findNamed(*evaluationGraph_, nodeRenames_, nodePath);
        if (node != 0) n = std::max(n, quorvane::scalpHistoryFrames(evaluationGraph_->graph, node));
    }
    return n;
}

// Lists the history frames that loops ask for beyond the plain run counted by
// scalpHistoryFrames(), from the output and, if given, a named node.
std::vector<double> GroomSession::scalpHistoryTimes(double frame, const std::string& nodePath) const {
    if (!evaluationGraph_) return {};
    const int32_t plain = scalpHistoryFrames(nodePath);
    std::vector<double> times = scalpHistoryLoopFrames(evaluationGraph_->graph, evaluationGraph_->output, frame);
    const uint32_t node = nodePath.empty() ? 0 : findNamed(*evaluationGraph_, nodeRenames_, nodePath);
    if (node != 0) {
        const std::vector<double> more = scalpHistoryLoopFrames(evaluationGraph_->graph, node, frame);
        times.insert(times.end(), more.begin(), more.end());
    }
    times.erase(
        std::remove_if(times.begin(), times.end(), [&](double t) { return isPlainHistoryFrame(frame, plain, t); }),
        times.end());
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    // Needs the sorted order, since each time is compared only with the last one kept: 3.5,
    // 3.5000004, 7.2 gives 3.5, 7.2.
    for (double t : times)
        if (kept.empty() || std::fabs(t - kept.back()) > 1e-6) kept.push_back(t);
    return kept;
}

}  // namespace quorvane
