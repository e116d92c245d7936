#pragma once

// The evaluation driver every host uses: it owns a groom's graph and inputs,
// prepares what the graph reads, and answers views whose parts keep their
// identity and whose versions move only when something changed. One host
// thread at a time; no locks.

#include <quorvane/cards/card_atlas.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/session/flow.h>
#include <quorvane/cards/follow_carry.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_stats.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_map_view.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/session/simulation_status.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/kept_results.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/version_hold.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct CardMesh;
class Graph;
struct GraphDocument;
class InstanceSet;
struct PartLines;
class RestEvaluator;
struct StrandChanges;
class GuideHierarchy;
class GuideSet;
class ScalpMesh;
class SubdivisionPlan;
class Texture;

// A line the session says once to the host.
struct SessionMessage {
    std::string text;
    bool isError = false;
};

struct ViewRequest {
    float density = 1.0f;        // 1 for render
    float sculptDensity = 1.0f;  // factor on density while a preview or stroke is live
    double pointBudget = 0.0;    // per Scatter; 0 none
    std::string viewNode;        // empty: the graph's output
    double time = 0.0;           // seconds
    bool viewport = false;
    bool buildCards = false;
    bool wantBounds = true;
    std::string warmNode;    // evaluate only this node's connected inputs
    bool wantCards = false;  // lay the Cards nodes' cards out in one atlas
    float cardDensity = 1.0f;
    bool wantStrandMeshes = false;  // the StrandMesh nodes' sources
    // While following: hand the rest-pose strands out with a carry record
    // instead of carrying them now.
    bool carryLazily = false;
};

struct ViewResult {
    // On the current scalp, or on the rest scalp when carry is set.
    std::shared_ptr<const StrandSet> sourceStrands;
    std::shared_ptr<const FollowCarry> carry;
    uint64_t strandsSerial = 0;  // equal serials: the same strands
    uint64_t changesBaseSerial = 0;
    std::shared_ptr<const StrandChanges> strandChanges;
    float density = 1.0f;
    std::string viewedNode;  // the requested view node when honoured
    bool viewedRoots = false;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const ScalpMesh> cageScalp;  // with the vertex maps, before refinement
    std::shared_ptr<const GuideHierarchy> hierarchy;
    std::shared_ptr<const GuideHierarchy> authoredHierarchy;  // the stored hierarchy rooted on the scalp
    std::shared_ptr<const PartLines> partLines;
    std::shared_ptr<const FlowField> flowField;
    Vec3f boundsLow{0.0f, 0.0f, 0.0f};
    Vec3f boundsHigh{0.0f, 0.0f, 0.0f};
    bool hasBounds = false;
    uint64_t evaluationVersion = 0;
    uint64_t strandsVersion = 0;
    uint64_t hierarchyVersion = 0;
    std::vector<std::string> errors;       // every view
    std::vector<SessionMessage> messages;  // once
    // A viewed Clump's centres on the scalp; the same object while equal.
    std::shared_ptr<const std::vector<Vec3f>> clumpCenters;
    std::shared_ptr<const CardMesh> cards;
    std::shared_ptr<const StrandSet> cardStrands;
    std::vector<CardNodeStamp> cardStamps;
    uint64_t cardsVersion = 0;
    std::vector<StrandMeshSource> strandMeshes;
    uint64_t strandMeshesSerial = 0;  // moves when the list changes

    std::shared_ptr<const StrandSet> strands() const { return carry ? carry->carried() : sourceStrands; }
};

// The message for strands with points that are not finite, naming the node
// nearest the sources along input 0 whose cached strands are not finite.
std::string checkFiniteStrands(const GraphDocument* graph);

// "Atlas=<path>;Strands=<stamp>;..." as key to value: pieces without '=' are
// skipped, a later key replaces an earlier one, nothing is trimmed.
std::map<std::string, std::string> parseCardBakeRef(const std::string& text);

// A time as its whole frame and the fraction past it; within 1e-6 of a whole
// frame counts as on it.
struct FrameSplit {
    int32_t frame = 0;
    double fraction = 0.0;
};
FrameSplit splitFrame(double seconds, double framesPerSecond);

// Replaces the points of hierarchy guides found in `poses` (by id, two points
// or more) and re-derives the children of the replaced guides on the scalp.
void applyGuidePoses(GuideHierarchy& hierarchy, const GuideSet& poses, const ScalpMesh* scalp);

// A copy of the mesh on its rest points, or a plain copy without them.
std::shared_ptr<const ScalpMesh> scalpAtRest(const ScalpMesh& mesh);
std::shared_ptr<const ScalpMesh> copyScalpMesh(const ScalpMesh& mesh);
std::shared_ptr<const FlowField> makeFlowField(const FlowSet& flow, const ScalpMesh& scalp);

class GroomSession;
struct BakedSimulation;
struct SimInputs;
struct SimulationRecord;

// An evaluation the session prepared to run on another thread: it owns its
// graph, context and external inputs, so the session stays usable meanwhile.
// Made and adopted on the session's thread; run once, anywhere.
class DetachedEvaluation {
public:
    DetachedEvaluation();
    DetachedEvaluation(const DetachedEvaluation&) = delete;
    DetachedEvaluation& operator=(const DetachedEvaluation&) = delete;
    ~DetachedEvaluation();

    // Milliseconds taken; never throws: a failure is kept for adoption.
    double run();
    bool ran() const { return ran_.load(std::memory_order_acquire); }
    // Read only once ran() is true.
    std::exception_ptr error() const { return error_; }

private:
    friend class GroomSession;
    std::unique_ptr<GraphDocument> graph_;
    std::shared_ptr<DetachedEvaluation> followed_;
    uint64_t generation_ = 0;
    ExternalInputs externals_;
    std::shared_ptr<const std::function<std::string(const std::string&)>> resolver_;
    EvalContext context_;
    std::string node_;
    ViewRequest request_;
    std::exception_ptr error_;
    double milliseconds_ = 0.0;
    // Publishes error_ to the thread that reads it.
    std::atomic<bool> ran_{false};
    bool lent_ = false;
    std::shared_ptr<const GuideHierarchy> hierarchy_;
    uint64_t strokeGeneration_ = 0;
    // A warm-up of the stroke graph: the graph it was copied from, that
    // graph's evaluation count and generation then. Compared, never followed.
    bool warmup_ = false;
    const Graph* warmTarget_ = nullptr;
    uint64_t warmCount_ = 0;
    uint64_t warmGeneration_ = 0;
};

class GroomSession {
public:
    using PathFunction = std::function<std::string(const std::string&)>;

    // The default graph and no inputs.
    GroomSession();
    // Throws GraphError for a bad graph and std::runtime_error for bad
    // hierarchy, parts or flow data.
    explicit GroomSession(GroomData data);
    GroomSession(const GroomSession&) = delete;
    GroomSession& operator=(const GroomSession&) = delete;
    ~GroomSession();

    // Views never throw for the graph: failures are in the result's errors.
    const ViewResult& view(const ViewRequest& request);
    // A view without bounds, then the stored failure rethrown.
    std::shared_ptr<const StrandSet> evaluate(float density, double seconds, bool buildCards = false);
    // One node by name (empty: the output) with the session's inputs, in a
    // scratch copy of the graph; strands are carried while following.
    NodeValue evaluateNode(const std::string& name, float density, double seconds);
    // The output at full density on a graph kept apart from the views.
    std::shared_ptr<const StrandSet> renderStrands(double seconds);

    // Setters compare with what they store and evaluate nothing. Only the
    // graph text throws (GraphError), and the old graph then stays.
    void setGraphJson(const std::string& text);
    // Drops every graph and shows the text with its message until a graph loads.
    void setRefusedGraph(const std::string& text, const std::string& message);
    // A text that did not parse: the held graph and its text stay and keep
    // evaluating, and "graph: " + message is among the input errors until a
    // graph is set again.
    void setGraphFailed(const std::string& text, const std::string& message);
    void setHierarchyJson(const std::string& text);
    void setHierarchy(std::shared_ptr<const GuideHierarchy> hierarchy);
    void setPartsJson(const std::string& text);
    void setFlowJson(const std::string& text);
    // Bad text keeps its error; the serial moves either way.
    void setCorrectivesJson(const std::string& text);
    void setScalp(std::shared_ptr<const ScalpMesh> scalp);
    // Other named scalps; null meshes are dropped first.
    void setScalps(std::vector<NamedScalp> scalps);
    void setGuides(std::shared_ptr<const GuideSet> guides);
    // Animated guide poses; a new object of the same content keeps the stored one.
    void setGuidePoses(std::shared_ptr<const GuideSet> poses);
    // {slot: weight}: layers with a slot take these instead of their envelope
    // (1 for a slot without an entry) until cleared.
    void setCorrectiveWeights(std::map<int32_t, float> weights);
    void clearCorrectiveWeights();
    void setControls(std::map<std::string, float> controls);
    void setMesh(const std::string& name, std::shared_ptr<const ScalpMesh> mesh);
    void setMeshes(std::map<std::string, std::shared_ptr<const ScalpMesh>> meshes);
    void setMaps(std::map<std::string, MapCatalogEntry> catalog);
    void setScalpHistory(std::shared_ptr<const ScalpHistory> history);
    void setPathResolver(PathFunction resolver);
    void setPathResolver(std::shared_ptr<const PathFunction> resolver);
    void setCardMaps(const std::string& text);
    void setCacheIntermediates(bool enabled);
    // Drops every evaluation copy's cached node results (they are made again
    // on the next view): what a caller that ran out of memory gives back
    // before it tries again.
    void releaseEvaluationCaches();
    // What the evaluation copies' cached node results weigh (arrays a copy
    // shares with another counted in each).
    uint64_t evaluationCacheBytes() const;
    // The session's node results as work a host may park between its calls
    // (a server's open groom): parked, they go before the process refuses
    // anything for want of memory, and within the share kept results may
    // hold (kept_results.h). A session no host parks keeps them as before.
    KeptResults& keptResults() const { return *keptResults_; }
    void setFramesPerSecond(double framesPerSecond);
    void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> hierarchy, bool final = false);
    void setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow);
    // True when switched off after a view took the stroke's reduced density.
    bool setLiveStroke(bool on);
    // A host slider drag is live: every view's context says it is dragging,
    // so operators may take their cheaper interactive path.
    void setLiveDrag(bool on) { liveDrag_ = on; }
    bool liveDrag() const { return liveDrag_; }
    // A preview hierarchy is set or a stroke is live.
    bool hasPreview() const { return previewActive(); }
    // The scalp's current points, same count, and new rest points when given;
    // throws std::runtime_error without a scalp, std::invalid_argument
    // "updateScalpPoints: <n> points for a scalp of <m>", and changes nothing.
    void updateScalpPoints(std::vector<Vec3f> points, const std::vector<Vec3f>* restPoints = nullptr);

    // Painted scalp maps, as text or as an object; the map catalogue then
    // follows them and setMaps is ignored.
    void setScalpMapsJson(const std::string& text);
    void setScalpMaps(ScalpMaps maps);
    const ScalpMaps& scalpMaps() const { return scalpMaps_; }
    // Live values of one painted map during a stroke: as vertex values (1 or
    // 4 channels) or as an image; null clears.
    void setPreviewVertexMap(const std::string& name, std::shared_ptr<const std::vector<float>> values,
                             int32_t channels);
    void setPreviewTexture(const std::string& name, std::shared_ptr<const Texture> texture);
    // The topology the groom was made on (0: not known); a scalp that differs
    // is reported in every view.
    void setScalpFingerprint(uint64_t fingerprint);
    // The scalp as evaluated (refined, with its vertex maps), and the cage the
    // vertex maps are painted on.
    std::shared_ptr<const ScalpMesh> scalp();
    std::shared_ptr<const ScalpMesh> cageScalp();
    // The working hierarchy rooted on the current scalp.
    std::shared_ptr<const GuideHierarchy> rootGuides();

    // Following an animated scalp: evaluate on its rest pose, carry the
    // result onto the scalp as it is.
    void setFollowScalp(bool on) { data_.followScalp = on; }
    bool followScalp() const { return data_.followScalp; }
    bool following() const { return following_; }
    // Scaling with the scalp: 0 area, 1 transform, 2 off. Settings that are
    // not positive finite numbers mean unset.
    void setScaleSource(int32_t source);
    void setScaleReference(double area);
    void setScaleTransform(double scale);
    void setScaleTransformReference(double scale);
    bool scaleWithScalp() const { return data_.scaleSource != 2; }
    // The references in use: the set one, else the first measured.
    double scaleReference() const { return data_.scaleReference > 0.0 ? data_.scaleReference : firstArea_; }
    double scaleTransformReference() const {
        return data_.scaleTransformReference > 0.0 ? data_.scaleTransformReference : firstTransform_;
    }
    void setScaleWithScalp(bool on);
    double scaleArea() const { return scaleArea_; }
    double scaleTransform() const { return scaleTransform_; }
    int32_t scaleSource() const { return data_.scaleSource; }
    const std::string& scaleNotice() const { return scaleNotice_; }
    uint64_t scaleNoticeSerial() const { return scaleNoticeSerial_; }
    const std::shared_ptr<const ScalpMesh>& restScalp() const { return restScalp_; }
    // The scalp as last evaluated and before its refinement, as scalp() and
    // cageScalp() hand them out, without bringing them up to date.
    const std::shared_ptr<const ScalpMesh>& lastEvaluatedScalp() const { return evaluatedScalp_; }
    const std::shared_ptr<const ScalpMesh>& lastCageScalp() const { return cage_; }

    // Detached evaluation: null when the request cannot run apart from the
    // session. A view evaluation may follow another and then runs on its graph.
    std::shared_ptr<DetachedEvaluation> detachView(const ViewRequest& request,
                                                   const std::shared_ptr<DetachedEvaluation>& followed = nullptr);
    // Lends the stroke graph; dropping the evaluation ends the lend.
    std::shared_ptr<DetachedEvaluation> detachStroke(const ViewRequest& request);
    bool adoptView(DetachedEvaluation& evaluation);
    bool adoptStroke(DetachedEvaluation& evaluation);
    bool strokeGraphLent() const { return !lentEvaluation_.expired(); }
    // Warming the stroke graph at the stroke density ahead of a stroke: on
    // another thread (then adopted), or here; true when an operator ran.
    std::shared_ptr<DetachedEvaluation> detachWarmup(const ViewRequest& request);
    bool adoptWarmup(DetachedEvaluation& evaluation);
    bool warmStrokeGraph(const ViewRequest& request);
    // The last view's strands when they answer this density and time without
    // evaluating; null otherwise.
    std::shared_ptr<const StrandSet> lastViewStrands(float density, double time) const;
    // Plain earlier scalp frames the graph reads (the output's upstream, and
    // the named node's when there is one), and the further frames looping
    // readers need at that frame, ascending.
    int32_t scalpHistoryFrames(const std::string& nodePath = std::string()) const;
    std::vector<double> scalpHistoryTimes(double frame, const std::string& nodePath = std::string()) const;
    // Catmull-Clark levels the scalps are refined by, as the graph's Scalp
    // nodes ask ("scalp" and each extra scalp by name), else the render levels.
    std::map<std::string, int32_t> scalpSubdivisions() const;
    // The largest of those, at least 0.
    int32_t scalpSubdivision() const;
    // The levels for a cage; `out` is the cage, with each piece's own level
    // attached when it has pieces. 0 without a cage.
    int32_t scalpSubdivisionLevels(const std::shared_ptr<const ScalpMesh>& cage,
                                   std::shared_ptr<const ScalpMesh>* out) const;
    std::shared_ptr<const ScalpMesh> refinedScalpOf(const std::shared_ptr<const ScalpMesh>& cage) const;
    // The node cannot be read back from stored frames over first..last: it
    // reads earlier scalp frames, or a Simulate node making it has no current
    // bake over the frames.
    bool needsLiveSimulation(const std::string& nodePath, int32_t first, int32_t last) const;

    // Simulate nodes. Each has a record the session steps frame by frame;
    // views step the live ones to the viewed frame and hand their guides to
    // the graph as "sim:<node>".
    // The Simulate nodes making the output, upstream first.
    std::vector<std::string> simulateNodes() const;
    // Steps every Simulate node on to the frame; progress(done, count) false
    // cancels. Errors are in the result.
    SimulateResult simulateTo(
        int32_t frame, const std::function<bool(int32_t, int32_t)>& progress = std::function<bool(int32_t, int32_t)>());
    std::vector<SimulationStatus> simulationStatus() const;
    // The stamp of the node's current settings; 0 for no such Simulate node.
    uint64_t simulationStamp(const std::string& node) const;
    // The node's simulated guides of that frame; null when not cached, or
    // when the frames were made with other settings or another rate.
    std::shared_ptr<const GuideSet> simulatedFrame(const std::string& node, int32_t frame) const;
    // Null clears the node's bake.
    void setBakedSimulation(const std::string& node, std::shared_ptr<const BakedSimulation> bake);
    std::shared_ptr<const BakedSimulation> bakedSimulation(const std::string& node) const;
    // Every attached bake read on at one version of its file while the hold
    // lives; a bake that cannot be read now is left to the read that uses
    // it to refuse.
    VersionHold holdBakeVersions(HeldVersion which = HeldVersion::Current) const;
    // Drops the node's cached frames ('' for every node); bakes stay.
    void invalidateSimulation(const std::string& node);
    // Views step live Simulate nodes only while on.
    void setLiveStepping(bool on) { liveStepping_ = on; }
    bool liveStepping() const { return liveStepping_; }
    // The context of a simulation step at t, from the last view's density and
    // point budget; changes nothing.
    EvalContext simulationContext(double seconds, const ExternalInputs* externals) const;

    // The result can change with time through what the session knows: the
    // graph reads the time, a scalp history is set, or a corrective fades.
    bool readsTime() const;
    // What the graph's nodes read besides their inputs and params (graphReadsHash),
    // through the session's search paths; 0 without a graph.
    uint64_t readsHash() const;
    // The hierarchy on the current scalp with poses and correctives applied;
    // null without one, or for a blank hierarchy text without a preview.
    std::shared_ptr<const GuideHierarchy> hierarchy();
    // The source hierarchy with the guide poses and no correctives.
    std::shared_ptr<const GuideHierarchy> posedGuides();
    // Rest-pose evaluations for instances in which an operator ran.
    uint64_t restEvaluations() const;

    // Read-backs.
    const GroomData& data() const { return data_; }
    const std::string& graphError() const { return graphError_; }
    // The hierarchy, graph, scale, parts and flow errors that are set, in that order.
    std::vector<std::string> inputErrors() const;
    const Correctives& correctives() const { return correctives_; }
    uint64_t correctivesSerial() const { return correctivesSerial_; }
    double framesPerSecond() const { return framesPerSecond_; }
    double groomScale() const { return groomScale_; }
    bool hasGraph() const { return evaluationGraph_ != nullptr; }
    const GraphDocument* evaluationGraph() const { return evaluationGraph_.get(); }
    // The exception the last view's evaluation failed with (its text is in
    // the view's errors); null when it did not fail.
    std::exception_ptr lastFailure() const { return storedError_; }
    uint64_t evaluationGeneration() const { return evaluationGeneration_; }
    // What the GPU look planner reads of a live stroke.
    const std::shared_ptr<const GuideHierarchy>& previewHierarchy() const { return previewHierarchy_; }
    bool liveStroke() const { return liveStroke_; }
    bool previewPartsSet() const { return previewParts_ != nullptr || previewFlow_ != nullptr; }
    const std::string& previewSculptNode() const { return previewSculptNode_; }
    bool previewSculptSet() const { return previewSculpt_.edits != nullptr; }
    const std::shared_ptr<const PartLines>& currentPartLines() const { return partLines_; }
    const CompoundFlattening& flattening() const { return flattening_; }
    uint64_t hierarchySerial() const { return hierarchySerial_; }
    const std::map<std::string, std::string>& cardBake() const { return cardBake_; }
    // The stored hierarchy at the groom scale, before poses and correctives.
    std::shared_ptr<const GuideHierarchy> workingHierarchy() const { return workingHierarchy_; }
    const PartSet& parts() const { return parts_; }
    // The hierarchy as last set (null when none), and whether the painted
    // maps were last set from a text, with that text: stroke hosts record
    // them as the before state of an edit.
    std::shared_ptr<const GuideHierarchy> storedHierarchy() const { return storedHierarchy_; }
    bool scalpMapsFromText() const { return scalpMapsFromText_; }
    const std::string& scalpMapsText() const { return scalpMapsText_; }
    const std::string& scalpMapsError() const { return scalpMapsError_; }
    // Moves whenever the painted maps or their live preview change.
    uint64_t scalpMapsVersion() const { return scalpMapsSerial_ + previewSerial_; }
    const FlowSet& flow() const { return flow_; }

    // Everything the graph reads from the session for one evaluation.
    void buildExternalInputs(ExternalInputs& inputs) const;

    // Sculpt nodes: stored edits by node, the node the brushes shape and a
    // stroke's live edits with its working guides (null edits clear them).
    void setSculptsJson(const std::string& text);
    void setSculptTarget(const std::string& node);
    const std::string& sculptTarget() const { return sculptTarget_; }
    void setPreviewSculpt(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                          std::shared_ptr<const GuideHierarchy> hierarchy);
    // What the Sculpt node is fed; throws std::runtime_error naming the node.
    SculptInput sculptInput(const std::string& node);
    // The hierarchy the brushes work on while a Sculpt node is targeted.
    std::shared_ptr<const GuideHierarchy> sculptTargetHierarchy();
    const SculptEditsByNode& sculptEdits() const { return sculptEdits_; }
    const std::string& sculptsError() const { return sculptsError_; }
    uint64_t sculptsSerial() const { return sculptsSerial_; }

    // Reports of the last view; none of them throws or evaluates.
    const ViewResult& lastView() const { return lastResult_; }
    // Whether the session has laid cards out since the last view that wanted
    // none: without, the last view holds no cards whatever the graph says.
    bool hasCardsGraph() const { return cardsGraph_ != nullptr; }
    GroomStats stats() const;
    HairLook hairLook() const;
    std::string hairLookJson() const;
    ScalpMapView scalpMapView(const std::string& name, const std::string& channel = "rgb");
    bool hasCardsNode() const;
    bool hasStrandMeshNode() const;
    // The StrandMesh nodes feeding the output, each with its strands at its
    // own density; empty without such nodes.
    std::vector<StrandMeshSource> evaluateStrandMeshes(double seconds);
    void dropStrandMeshGraphs();
    bool viewRefinesStrands() const;
    std::vector<std::pair<std::string, std::string>> nodeNotes() const;
    // What the session's opener went without (a bake whose file holds no
    // such object, a guide cache's): said with the node notes (and the
    // stats' notes) under `name`, the node it was for or the input's own
    // name; an empty note takes it back.
    void setInputNote(const std::string& name, const std::string& note);
    // Those notes alone, by the name each is under: a render goes on
    // without these inputs, and its log says so.
    std::vector<std::pair<std::string, std::string>> inputNotes() const;
    // Of the notes, those of tiles that could not be read (each node's one
    // by one): what a render's log says, where the other notes are for the
    // one editing the graph.
    std::vector<std::pair<std::string, std::string>> unreadTileNotes() const;
    std::vector<std::pair<std::string, double>> nodeTimes() const;
    // Operator runs of the current graph since it was set, and the
    // incremental ones among them.
    uint64_t evaluationCount() const;
    uint64_t incrementalCount() const;
    void dropReducedGraph();
    void dropRenderGraph();

    // Called (when set) before simulations step through a frame at another
    // time than the evaluation's, so its owner can set the inputs that move
    // with time through the setters; true when it did. The session puts its
    // own inputs back when the stepping run ends.
    std::function<bool(double)> simulationFeed;

private:
    // Identity of a view's chosen graph, its cached result and the strands
    // handed out: equal records mean the host already has these strands.
    struct OutputMemo {
        uint32_t node = 0;
        uint64_t resultSerial = 0;
        uint64_t strandsSerial = 0;
        std::weak_ptr<const StrandSet> strands;
    };

    // The last carried strands with what they were carried from and onto.
    struct FollowSlot {
        std::shared_ptr<const StrandSet> source;
        std::shared_ptr<const ScalpMesh> rest;
        std::shared_ptr<const ScalpMesh> scalp;
        std::shared_ptr<const StrandSet> carried;
    };

    // One Simulate node of the graph for one operation.
    struct SimulateEntry {
        std::string name;
        uint32_t id = 0;
        SimulationRecord* record = nullptr;
    };
    // What a stepping run may change through the feed, as it was.
    struct SavedMovingInputs {
        std::shared_ptr<const ScalpMesh> scalp;
        std::vector<NamedScalp> scalps;
        std::shared_ptr<const GuideSet> guides;
        std::shared_ptr<const GuideSet> guidePoses;
        std::map<std::string, std::shared_ptr<const ScalpMesh>> meshes;
        std::map<std::string, float> controls;
        std::shared_ptr<const ScalpHistory> scalpHistory;
        bool fed = false;
    };

    // Simulation driving (simulation_driving.cpp).
    std::vector<std::pair<std::string, uint32_t>> simulateNodesFor(const std::string& viewNode) const;
    std::vector<SimulateEntry> prepareSimulationRecords(const std::string& viewNode);
    bool bakeCovers(const SimulationRecord& record, double seconds) const;
    void advanceSimulations(const ViewRequest& request, std::vector<std::string>& errors);
    void noteSimulationInputs(const SimulateEntry& entry, double seconds, const ExternalInputs& externals);
    uint64_t simulationInputs(const SimulateEntry& entry, const EvalContext& context, SimInputs& inputs);
    std::shared_ptr<const GuideSet> simulatedGuidesAt(const SimulationRecord& record, double seconds,
                                                      uint64_t* stamp) const;
    void stepSimulationFrame(std::vector<SimulateEntry>& entries, int32_t target, double seconds,
                             const std::function<bool(int32_t, int32_t)>& progress, SimulateResult& result);
    void restoreMovingInputs(SavedMovingInputs& saved, double seconds);
    void addSimulationInputs(ExternalInputs& inputs) const;
    const SimulationRecord* findSimulation(const std::string& node) const;

    // The graph to evaluate: scaled, its plain Compounds flattened (what the
    // flattening did goes to flattening when given).
    std::unique_ptr<GraphDocument> buildGraph(const std::string& text, CompoundFlattening* flattening = nullptr) const;
    void keepFlattening(CompoundFlattening flattening);
    void installGraph(std::unique_ptr<GraphDocument> parsed);
    std::unique_ptr<GraphDocument> duplicate(const GraphDocument* adoptFrom) const;
    void prepareInputs(double time, std::vector<SessionMessage>& messages);
    // As a view prepares, for a query that is not a view: it says nothing
    // and leaves the session's time, so the next view reports as it would.
    void prepareQuietly(double time);
    // The strand-mesh sources from inputs already prepared (a view's).
    std::vector<StrandMeshSource> strandMeshSources(double seconds);
    EvalContext contextFor(const ViewRequest& request, float density, const ExternalInputs* inputs) const;
    std::string detachedNode(const GraphDocument& graph, const ViewRequest& request) const;
    void trackStrandChanges(OutputMemo& memo, const GraphDocument& graph, uint32_t node,
                            const std::shared_ptr<const StrandSet>& evaluated);
    void computeBounds(const GraphDocument* graph, const std::shared_ptr<const StrandSet>& previous,
                       uint64_t previousSerial, std::vector<std::string>& errors,
                       std::vector<SessionMessage>& messages);
    std::map<std::string, float> scaledControls() const;
    void replaceScalp(std::shared_ptr<const ScalpMesh> scalp);
    void updateScale();
    void prepareFollow(std::vector<SessionMessage>& messages);
    // Scalp preparation: the combined scalp, the cage with its vertex maps,
    // the refined scalp (errors into scalpErrors_), guides snapped to it, the
    // rooted hierarchy, and the parts and flow bound to it.
    std::shared_ptr<const ScalpMesh> combinedScalp();
    void refreshScalp();
    void refineGuidesAndHistory();
    void bindPartsAndFlow();
    void scaleHierarchy();
    std::unique_ptr<GraphDocument>& reducedGraph();
    void updateActiveHierarchy();
    std::shared_ptr<const ScalpHistory> combinedScalpHistory();
    std::shared_ptr<const StrandSet> carryFollowed(const std::shared_ptr<const StrandSet>& strands);
    bool previewActive() const { return previewHierarchy_ != nullptr || liveStroke_; }
    // Sculpt side of the session (sculpt_session.cpp).
    void readSculpts(const std::string& text, bool throwOnError);
    void addSculptInputs(ExternalInputs& inputs) const;
    void applySculptView(GraphDocument* graph, const EvalContext& context, ViewResult& result, bool& hierarchyTouched);
    // Reports (clump_centers.cpp, cards_layout.cpp).
    std::shared_ptr<const std::vector<Vec3f>> viewedClumpCenters(GraphDocument& graph, uint32_t node,
                                                                 const EvalContext& context) const;
    void layoutCards(const EvalContext& context, float cardDensity, std::vector<SessionMessage>& messages);
    bool loadBakedAtlas(std::vector<SessionMessage>& messages);
    void dropCards();
    static std::unique_ptr<KeptResults> keptResultsOf(GroomSession& session);
    // What a parked session lets go of and weighs: its graphs' node results
    // and its last view's strands, each made again when next asked.
    void releaseResultsWhileParked();
    uint64_t resultBytesWhileParked() const;

    GroomData data_;
    bool cacheIntermediates_ = true;
    std::shared_ptr<const PathFunction> pathResolver_;
    std::unique_ptr<GraphDocument> parsedGraph_;
    std::unique_ptr<GraphDocument> evaluationGraph_;
    std::unique_ptr<GraphDocument> reducedGraph_;
    std::unique_ptr<GraphDocument> renderGraph_;
    FollowSlot renderSlot_;
    FollowSlot nodeSlot_;
    uint64_t evaluationGeneration_ = 0;
    uint64_t reducedGeneration_ = 0;
    uint64_t lendingGeneration_ = 0;
    std::weak_ptr<const DetachedEvaluation> lentEvaluation_;
    std::vector<SessionMessage> pendingMessages_;
    bool lastViewReduced_ = false;
    std::unique_ptr<RestEvaluator> restEvaluator_;
    bool graphInstalled_ = false;
    std::string graphError_;
    // Node paths of the graph text to names in the built graph.
    std::map<std::string, std::string> nodeRenames_;
    std::map<std::string, std::string> inputNotes_;
    // The input notes joined to a node's own ("; " between them).
    void addInputNotes(std::map<std::string, std::string>& notes) const;
    // The flattening of the built graph; its exposed params resolve host
    // param paths.
    CompoundFlattening flattening_;

    double groomScale_ = 1.0;
    double scaleArea_ = 0.0;
    double firstArea_ = 0.0;
    double scaleTransform_ = 0.0;
    double firstTransform_ = 0.0;
    double lastArea_ = 0.0;
    double lastTransform_ = 0.0;
    bool scaleMeasured_ = false;
    std::string scaleNotice_;
    uint64_t scaleNoticeSerial_ = 0;
    std::string scaleError_;  // a graph that failed to rebuild at a new scale
    std::map<std::string, double> controlScales_;

    bool following_ = false;
    bool saidNoRestPose_ = false;
    std::shared_ptr<const ScalpMesh> restScalp_;
    uint64_t restScalpKey_ = 0;
    std::shared_ptr<const GuideHierarchy> restHierarchy_;
    uint64_t restHierarchyKey_ = 0;
    std::shared_ptr<const PartLines> restPartLines_;
    uint64_t restPartLinesKey_ = 0;
    std::shared_ptr<const FlowField> restFlowField_;
    uint64_t restFlowFieldKey_ = 0;
    std::shared_ptr<const GuideSet> restGuides_;
    std::shared_ptr<const GuideSet> restGuidesFrom_;
    std::shared_ptr<const ScalpMesh> restGuidesScalp_;
    std::shared_ptr<const ScalpHistory> restHistory_;
    std::shared_ptr<const ScalpHistory> restHistoryFrom_;
    std::shared_ptr<const ScalpMesh> restHistoryScalp_;
    FollowSlot followSlot_;
    std::shared_ptr<const StrandBoxes> followBoxes_;
    std::weak_ptr<const StrandSet> followBoxesSource_;
    std::shared_ptr<const ScalpMesh> followBoxesScalp_;

    bool hierarchySet_ = false;
    bool hierarchyFromText_ = false;
    std::shared_ptr<const GuideHierarchy> storedHierarchy_;
    std::shared_ptr<const GuideHierarchy> previewHierarchy_;
    bool previewFinal_ = false;
    std::shared_ptr<const GuideHierarchy> activeHierarchy_;
    // The active hierarchy the last view saw: queries between views prepare
    // too, so a view counts its changes from what it last showed.
    std::shared_ptr<const GuideHierarchy> viewedActive_;
    std::shared_ptr<const GuideHierarchy> posedHierarchy_;
    // Held so that the key cannot meet a reused address.
    std::shared_ptr<const GuideHierarchy> activeSource_;
    uint64_t activeKey_ = 0;
    bool activeKeyValid_ = false;
    uint64_t guidePosesHash_ = 0;
    std::string hierarchyError_;
    uint64_t hierarchySerial_ = 0;
    uint64_t reportedHierarchySerial_ = 0;

    double time_ = 0.0;

    Correctives correctives_;
    std::string correctivesError_;
    uint64_t correctivesSerial_ = 0;
    bool correctiveWeightsSet_ = false;
    std::map<int32_t, float> correctiveWeights_;
    PartSet parts_;
    std::string partsError_;
    std::shared_ptr<const PartSet> previewParts_;
    std::shared_ptr<const PartLines> partLines_;
    uint64_t partLinesKey_ = 0;
    FlowSet flow_;
    std::string flowError_;
    std::shared_ptr<const FlowSet> previewFlow_;
    std::shared_ptr<const FlowField> flowField_;
    uint64_t flowFieldKey_ = 0;

    std::shared_ptr<const ScalpMesh> evaluatedScalp_;
    // The groom's scalp joined with its named scalps, and what it joined.
    std::shared_ptr<const ScalpMesh> combined_;
    std::shared_ptr<const ScalpMesh> combinedFromScalp_;
    std::vector<NamedScalp> combinedFromScalps_;
    // The host's history extended to the combined scalp, with its sources.
    std::shared_ptr<const ScalpHistory> combinedHistory_;
    std::shared_ptr<const ScalpHistory> combinedHistoryFrom_;
    std::shared_ptr<const ScalpMesh> combinedHistoryScalp_;
    std::shared_ptr<const ScalpHistory> graphHistory_;  // what the graph reads while not following

    // Scalp preparation (each result beside what it was made from).
    std::shared_ptr<const GuideHierarchy> workingHierarchy_;
    std::vector<std::string> scalpErrors_;
    std::vector<std::string> mapWarnings_;
    std::shared_ptr<const ScalpMesh> cage_;
    std::shared_ptr<const ScalpMesh> cageFrom_;
    uint64_t cageKey_ = 0;
    uint64_t cageMapsKey_ = 0;
    std::shared_ptr<const ScalpMesh> refinedFrom_;
    int32_t refinedLevels_ = 0;
    uint64_t topologyKey_ = 0;
    bool topologyMismatch_ = false;
    std::shared_ptr<const GuideSet> rootedGuides_;
    std::shared_ptr<const GuideSet> rootedGuidesFrom_;
    uint64_t rootedGuidesStamp_ = 0;
    std::shared_ptr<const GuideHierarchy> rootedHierarchy_;
    uint64_t rootedSerial_ = 0;
    uint64_t rootedStamp_ = 0;
    bool rootedValid_ = false;
    std::shared_ptr<const GuideHierarchy> hierarchyAtRest_;
    std::shared_ptr<const GuideHierarchy> hierarchyAtRestFrom_;
    uint64_t hierarchyAtRestKey_ = 0;
    std::shared_ptr<const SubdivisionPlan> refinedPlan_;  // held so its key cannot meet a reused address
    PartSet refinedParts_;
    uint64_t refinedPartsKey_ = 0;
    bool refinedPartsValid_ = false;
    FlowSet refinedFlow_;
    uint64_t refinedFlowKey_ = 0;
    bool refinedFlowValid_ = false;
    const PartSet* activeParts_ = &parts_;
    const FlowSet* activeFlow_ = &flow_;
    std::shared_ptr<const ScalpHistory> refinedHistoryFrom_;
    std::shared_ptr<const ScalpMesh> refinedHistoryCage_;
    std::shared_ptr<const ScalpHistory> refinedHistory_;
    // Painted maps and the live map preview.
    bool scalpMapsSet_ = false;
    bool scalpMapsFromText_ = false;
    std::string scalpMapsText_;
    ScalpMaps scalpMaps_;
    uint64_t scalpMapsHash_ = 0;
    uint64_t scalpMapsSerial_ = 0;
    std::string scalpMapsError_;
    std::string previewMapName_;
    std::shared_ptr<const std::vector<float>> previewVertexValues_;
    int32_t previewChannels_ = 1;
    std::shared_ptr<const Texture> previewTexture_;
    uint64_t previewSerial_ = 0;
    // While following: the preview carried to rest, and the rest hierarchy
    // with poses and correctives.
    std::shared_ptr<const GuideHierarchy> restPreview_;
    std::shared_ptr<const GuideHierarchy> posedRestHierarchy_;
    std::shared_ptr<const GuideHierarchy> posedRestSource_;  // held beside its key
    uint64_t posedRestKey_ = 0;
    bool posedRestValid_ = false;
    // Operator runs of the stroke graph already counted (evaluations,
    // incremental) and of released graphs.
    uint64_t runCounters_[4] = {0, 0, 0, 0};
    EvalContext lastContext_;

    bool liveStroke_ = false;
    bool liveDrag_ = false;
    bool strokeDensityTaken_ = false;
    std::string cardMapsText_;
    std::map<std::string, std::string> cardBake_;
    double framesPerSecond_ = 24.0;

    // One record per Simulate node ever met by name.
    std::map<std::string, std::unique_ptr<SimulationRecord>> simulations_;
    bool liveStepping_ = true;
    float lastViewDensity_ = 1.0f;
    double lastViewPointBudget_ = 0.0;

    // Sculpt nodes' edits and the view of the targeted one.
    struct SharedSculpt {
        std::shared_ptr<const SculptEdits> edits;
        uint64_t hash = 0;
    };
    SculptEditsByNode sculptEdits_;
    std::string sculptsError_;
    std::map<std::string, SharedSculpt> sculptEditsByNode_;
    uint64_t sculptsSerial_ = 0;
    std::string sculptTarget_;
    uint64_t sculptViewSerial_ = 0;
    bool sculptViewed_ = false;
    ViewRequest sculptViewRequest_;
    std::string previewSculptNode_;
    SharedSculpt previewSculpt_;
    std::shared_ptr<const GuideHierarchy> previewSculptHierarchy_;
    std::shared_ptr<const GuideHierarchy> sculptViewHierarchy_;
    std::shared_ptr<const GuideSet> sculptViewSource_;
    std::shared_ptr<const ScalpMesh> sculptViewScalp_;

    // Reports: the view's map values, the counted instances and the cards.
    uint64_t mapViewKey_ = 0;
    std::shared_ptr<const std::vector<float>> mapViewValues_;
    mutable std::weak_ptr<const StrandSet> countedStrands_;
    mutable std::weak_ptr<const InstanceSet> countedInstances_;
    mutable uint64_t countedInstanceTotal_ = 0;
    std::unique_ptr<GraphDocument> cardsGraph_;
    std::shared_ptr<const StrandSet> cardStrandsUsed_;
    double cardLayoutMilliseconds_ = 0.0;
    std::string bakedAtlasPath_;
    uint64_t bakedAtlasStamp_ = 0;
    bool bakedAtlasRead_ = false;
    CardAtlas bakedAtlas_;  // the cells of the last card bake, empty when none was read
    struct MeshSourceMemo {
        NodeValue value;
        std::shared_ptr<const ScalpMesh> rest;
        std::shared_ptr<const ScalpMesh> scalp;
        int64_t maxStrands = 0;
        std::shared_ptr<const StrandSet> strands;
    };
    std::map<float, std::unique_ptr<GraphDocument>> strandMeshGraphs_;
    std::map<std::string, MeshSourceMemo> meshSources_;
    double strandMeshMilliseconds_ = 0.0;

    ViewResult lastResult_;
    bool boundsStale_ = false;
    // The non-finite message of the strands the bounds were last taken of,
    // said again by every view that reuses those strands.
    std::string notFiniteError_;
    OutputMemo outputMemos_[2];
    uint64_t strandsSerialCounter_ = 0;
    std::exception_ptr storedError_;
    // Last, so that it goes first: a release under way ends before the
    // graphs it drops from go.
    std::unique_ptr<KeptResults> keptResults_;
};

}  // namespace quorvane
