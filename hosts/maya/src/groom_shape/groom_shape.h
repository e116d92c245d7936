#pragma once

// The Maya surface shape "quorvaneShape": one groom in a scene. It keeps an
// engine session in step with its attributes, evaluates it in compute and
// publishes each evaluation as a GroomFrame on `outFrame`.

#include "groom_shape/background_worker.h"
#include "evaluation_state.h"
#include "groom_frame.h"

#include <maya/MMessage.h>
#include <maya/MNodeMessage.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MTime.h>
#include <maya/MTypeId.h>

#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/scalp_map_view.h>
#include <quorvane/session/groom_session.h>

#include <array>
#include <functional>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
class TexturePreview;
}

namespace quorvane::maya {

class NodeEvaluator;

class GroomShape : public MPxSurfaceShape {
public:
    static constexpr unsigned int typeIdValue = 0x7F100;
    static const char* const typeName;

    // Connection facts only the main thread may ask Maya for, remade there
    // at each connection of the node made or broken and at each live
    // compute; every compute reads them from here. Never changed once published.
    struct NodeLinks {
        bool restMeshConnected = false;
        bool outCardsConnected = false, outRachisConnected = false, outStrandMeshConnected = false;
        uint32_t connectedTexts = 0;  // bit k: the text input k of textAttributes
        std::set<int32_t> simCurveIndices;
        std::map<int32_t, std::string> colliderNames;
        std::set<int32_t> colliderRestIndices;
        std::map<int32_t, std::string> extraScalpNames;
        std::set<int32_t> extraScalpRestIndices;
        std::vector<MObject> controlAttributes;
        std::shared_ptr<const GroomSession::PathFunction> pathResolver;  // the node's, see nodeResolver
        // What inMesh is connected from, empty when nothing is; and the
        // mesh a broken connection last left it without.
        std::string scalpSource, lostScalpSource;
        // The smoothing of the connected meshes, read beside the connections
        // (an edit of it on the scalp's mesh remakes these facts).
        SmoothingRecord scalpSmoothing;
        std::map<int32_t, SmoothingRecord> colliderSmoothing, extraScalpSmoothing;
    };

    GroomShape();
    ~GroomShape() override;
    GroomShape(const GroomShape&) = delete;
    GroomShape& operator=(const GroomShape&) = delete;

    static void* creator() { return new GroomShape; }
    static MStatus initialize();

    void postConstructor() override;
    MStatus compute(const MPlug& plug, MDataBlock& data) override;
    MStatus setDependentsDirty(const MPlug& plug, MPlugArray& affected) override;
    MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) override;
    MStatus connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
    MStatus connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) override;
    void getCacheSetup(const MEvaluationNode& evalNode, MNodeCacheSetupInfo& disablingInfo,
                       MNodeCacheSetupInfo& cacheSetupInfo, MObjectArray& monitoredAttributes) const override;
    void configCache(const MEvaluationNode& evalNode, MCacheSchema& schema) const override;
    SchedulingType schedulingType() const override { return static_cast<SchedulingType>(4); }
    bool isBounded() const override { return true; }
    MBoundingBox boundingBox() const override;

    // Live previews, brush hooks and viewport queries. The tools hand the
    // session preview values before anything is stored; every query and
    // setter settles a pending commit first unless the GPU preview holds
    // the stroke (strokeHold 1 or 2).
    friend void setBrushTarget(GroomShape* shape);
    // The session, for the commands and tools.
    GroomSession& session();
    bool isBrushTarget() const { return brushTarget == this; }
    // The setters that tell Maya to evaluate again (brushTick) answer that
    // change's status: a command fails with it, naming the plug.
    MStatus setLiveDrag(bool value);
    void setLiveStroke(bool value);
    // Offers the pending stroke commit to the GPU look preview.
    bool armStrokePreview();
    MStatus setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> hierarchy, bool final);
    void setPreviewOverlays(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow);
    void setPreviewSculpt(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                          std::shared_ptr<const GuideHierarchy> hierarchy);
    // A painted map's preview texture; with the painting preview itself the
    // viewport uploads only the region a stroke changed.
    void setPreviewTextureMap(const std::string& name, std::shared_ptr<const Texture> texture,
                              std::shared_ptr<const TexturePreview> painting = nullptr);
    // The painting preview of that map while a stroke paints it, else null.
    std::shared_ptr<const TexturePreview> paintingPreview(const std::string& name) const;
    void setPreviewVertexMap(const std::string& name, std::shared_ptr<const std::vector<float>> values,
                             int32_t channels);
    void setStrokePreviewPoints(std::vector<Vec3f> points);
    void setStrokePreviewShown(bool value);
    // What the viewport's UI drawables read: the brush's overlay line with its
    // change counter and the guide-tubes flag.
    const std::vector<Vec3f>& brushLine() const { return strokePreviewPoints; }
    uint64_t brushLineVersion() const { return strokePreviewVersion; }
    bool guideTubesWanted() const { return strokePreviewShown; }
    // The session's painted maps after the stored text was handed over
    // (valid until the session's maps change), and that text.
    const ScalpMaps& scalpMapsOf(std::string* text = nullptr);
    // The painted map the viewport shows, cached by key; a texture view is
    // rebuilt at most every half second while its key stays.
    ScalpMapView scalpMapView();
    bool outCardsConnected() const;
    bool showsCards() const;
    uint64_t cardsStamp() const;
    std::shared_ptr<const std::vector<Vec3f>> frameClumpCenters() const;
    bool viewsRoots() const;
    uint64_t guideSelectionKey() const;
    // The StrandMesh sources of the frame's view, copied.
    std::vector<StrandMeshSource> frameEntries() const;
    bool strandMeshConnected() const;
    uint64_t strandsVersion() const;
    uint64_t clumpCentersVersion() const;
    uint64_t frameStrandsSerial() const;
    uint64_t frameBaseSerial() const;
    std::shared_ptr<const StrandChanges> frameChanges() const;
    std::string viewedNode() const;
    // The guideData text parsed by the session; null, with the session's
    // "guideData: " message in `error`, when it does not parse.
    std::shared_ptr<const GuideHierarchy> storedHierarchy(std::string* error = nullptr);

private:
    friend struct PreviewTestAccess;  // the preview tests' view of the commit state
    // The change of brushTick that makes Maya evaluate the shape again; a
    // failure's text names the plug and the reason.
    MStatus bumpBrushTick();
    void previewValueSet(bool notNull, const char* reason);

public:
    // Frames and what they hold; nothing here throws for a missing frame.
    std::shared_ptr<const GroomFrame> currentFrame() const;
    std::shared_ptr<const StrandSet> frameStrands() const;
    std::shared_ptr<const FollowCarry> frameCarry() const;
    // The strands at rest and the scalp poses of a lazily carried frame; null otherwise.
    std::shared_ptr<const FrameFollowState> frameFollowState() const;
    // Set by the viewport while the GPU moves the strands with the scalp: the
    // next evaluations then hand the strands at rest out with a carry instead
    // of carrying them on the CPU.
    void setGpuFollow(bool on) { viewportCarry = on; }
    bool gpuFollow() const { return viewportCarry; }
    std::shared_ptr<const ScalpMesh> frameScalp() const;
    std::shared_ptr<const ScalpMesh> frameCageScalp() const;
    std::shared_ptr<const GuideHierarchy> frameGuides() const;
    std::shared_ptr<const PartLines> frameParts() const;
    std::shared_ptr<const FlowField> frameFlow() const;
    std::shared_ptr<const CardMesh> frameCards() const;
    float frameDensity() const;
    uint64_t frameStamp() const;
    uint64_t frameGuidesStamp() const;
    std::shared_ptr<const StrandSet> shownStrands() const;

    // Brings the live session in step with the published frame and returns it.
    std::shared_ptr<const GroomFrame> ensureEvaluated();
    NodeValue evaluateNode(const std::string& node, float density);
    std::map<uint64_t, float> softSelection() const;
    std::string graphStats();
    HairLook hairLook();
    std::string hairLookJson();

    // Session queries of the simulation command, cached playback and the brush hosts.
    // Both end by changing brushTick; its status, when asked for, says whether
    // Maya was told (a command fails with it).
    MStatus invalidateSimulation(const std::string& node);
    SimulateResult simulateTo(int32_t frame, const std::function<bool(int32_t, int32_t)>& progress,
                              MStatus* tick = nullptr);
    std::vector<SimulationStatus> simulationStatus();
    std::shared_ptr<const GuideHierarchy> rootGuides();
    std::shared_ptr<const GuideHierarchy> posedGuides();
    SculptInput sculptInput(const std::string& node);

    // Makes and publishes the frame of a view (or, without one, the error
    // frame keeping what the previous frame carried).
    void publishFrame(MDataBlock& data, EvaluationState& state, const ViewResult* view, double seconds,
                      const std::string& messages);
    static void writeFrameOutputs(MDataBlock& data, const std::shared_ptr<const GroomFrame>& frame);

    // Input bookkeeping: which input changed since the last compute read it.
    void noteInputChanged(const MPlug& plug);
    bool takeTextChanged(int kind);
    bool textInputChanged(int kind, const EvaluationState& state);
    // Shows "Quorvane: <node>: <text>" unless it repeats the last one shown.
    void reportOnce(const std::string& text, bool isError);
    // The graph text to the session; a text that does not parse keeps the
    // session's graph and records the error.
    void applyGraphText(GroomSession& session, const std::string& text, bool report);
    // Follows the smoothing attributes of the mesh connected as scalp.
    void watchScalpMesh(const MObject& meshNode);
    // Follows the smoothing of the meshes connected as colliders and extra
    // scalps, kept with the connections (main thread).
    void watchElementMeshes();

    // The scalp with its rest points scaled to the area measured at the
    // animation start (live measures; others use the last measure).
    std::shared_ptr<const ScalpMesh> applyRestScale(MDataBlock& data, const EvaluationState& state,
                                                    std::shared_ptr<const ScalpMesh> scalp, bool force);
    std::shared_ptr<const NodeLinks> currentLinks() const;
    // The connection facts as the connections stand (main thread), the
    // smoothing of the connected meshes recorded beside them.
    std::shared_ptr<NodeLinks> linksNow();
    // A node renamed or reparented, or the scalp mesh's smoothing edited: the
    // kept names and smoothing of the connected meshes found again (main thread).
    void relinkNames();
    // The graph reads earlier frames over the playback range, so cached
    // playback cannot stand in for it.
    bool readsEarlierFrames();
    uint64_t contextEvaluationCount() const;

    // Stroke commits the GPU preview took over, for the statistics command.
    int64_t chainedJobCount() const { return chainedJobs; }

    // Counters the viewport watches.
    uint64_t drawVersion = 0;
    uint64_t scalpMapVersion = 0;

    // The shape the brush tools act on; a destroyed shape leaves none.
    static GroomShape* brushTarget;
    // Shapes with a background commit or warm-up outstanding.
    static std::set<GroomShape*>& commitShapes();
    static std::set<GroomShape*>& warmShapes();

    // Adopts a pending background job; a full commit also views and publishes.
    void settle(bool adoptOnly, MDataBlock* data, const std::string& reason);

    // Card texture and hair cap bakes for game engines, in the "unreal" or
    // "unity" file layout; each returns the files it wrote and throws
    // std::runtime_error with a message for the user on failure. `unread`,
    // when given, gets what the bake's evaluation went without (a guide
    // cache, a simulation bake), for the command to say.
    std::vector<std::string> bakeCardLayout(const std::string& folder, const std::string& nameSource,
                                            int32_t resolution, float occlusion, bool store, const std::string& layout,
                                            std::vector<std::string>* unread = nullptr);
    std::vector<std::string> bakeHairCap(const std::string& folder, const std::string& nameSource, int32_t resolution,
                                         float reach, float density, const std::string& layout,
                                         std::vector<std::string>* unread = nullptr);
    // The cards at cardDensity laid out in one atlas and baked; an empty graph
    // text is the node's own graph, and no evaluator a temporary one, whose
    // unread inputs go to `unread` (the evaluator's own stay its).
    CardExport bakeCards(int32_t resolution, float occlusion, const std::string& graphText, NodeEvaluator* evaluator,
                         std::vector<std::string>* unread = nullptr);
    ScalpTextures bakeHairCapTextures(int32_t resolution, float reach, float density, const std::string* graphText,
                                      NodeEvaluator* evaluator, std::vector<std::string>* unread = nullptr);
    // The card maps of a map preset written into the directory.
    std::vector<std::string> bakeCardMaps(const std::string& directory, const std::string& name,
                                          const CardMapPreset& preset, const CardMapWriteOptions& settings,
                                          float occlusion, std::vector<std::string>* unread = nullptr);

    // Background evaluation and idle commit (groom_shape_background.cpp,
    // groom_shape_warmup.cpp).
    // Hands a light edit to the commit worker; true when a job runs and the
    // outputs keep the last frame until the commit.
    bool startBackgroundEvaluation(MDataBlock& data, const ViewRequest& request, double seconds,
                                   std::vector<std::string> tags, uint32_t editKind);
    // A full commit with the caller's reason, unless a stroke holds the shape.
    void settleFor(const std::string& reason);
    // Warm-up of the brush target: armed on idle, started at once, adopted.
    void armWarmup();
    void armIdleWarmup() { armWarmup(); }
    void startWarmup();
    void finishWarmup(bool wait);
    // A stroke is live on the shape and no ordinary commit is pending.
    bool strokeLive() const;
    // The edit kind the tools announce for the next compute (1 graph, 2 guide data).
    void setPendingReason(uint32_t reason) { pendingReason = reason; }
    void setStrokeHold(uint32_t hold) { strokeHold = hold; }
    uint32_t currentStrokeHold() const { return strokeHold; }
    void setGpuHandOffNode(const std::string& node) { gpuHandOffNode = node; }
    const std::string& handOffNode() const { return gpuHandOffNode; }
    // Set when a parameter drag ended while a viewport showed its GPU result.
    void setDragShown(bool value) { gpuDragShown = value; }
    bool dragShown() const { return gpuDragShown; }
    bool backgroundCommitPending() const { return commitPending; }
    // Statistics of the settles.
    uint64_t commits() const { return commitCount; }
    double lastCommitDuration() const { return lastCommitMs; }
    const std::string& lastSettledBy() const { return settledBy; }
    const BackgroundWorker& commitWorker() const { return backgroundWorker; }
    const BackgroundWorker& warmupWorker() const { return warmWorker; }
    // Idle callbacks of the "idle" event and their registration ids.
    static void commitIdleCallback(void* client);
    static void warmupIdleCallback(void* client);
    static void warmupOnIdle(void* client);
    static MCallbackId commitIdleCallbackId, warmIdleCallbackId, armWarmupCallbackId;
    // How a background job runs on its worker thread; tests slow it down.
    // An empty function restores the task-arena run.
    using JobRunner = std::function<double(uint64_t threads, DetachedEvaluation& job)>;
    static void setJobRunner(JobRunner runner);

    EvaluationState& live() { return liveState; }
    // The request of the last committed evaluation.
    const ViewRequest& lastCommittedRequest() const { return committedRequest; }
    const std::array<bool, 7>& textFlags() const { return textChanged; }

    // The 107 attributes.
    static MObject inMesh, restMesh, followScalp, scalpTopology, scaleSource, scaleTransformReference, scaleReference,
        groomScale, scaleArea, scaleTransform;
    static MObject colliderMesh, colliderName, colliderRestMesh, colliderMeshes, extraScalpMesh, extraScalpName,
        extraScalpRestMesh, extraScalps, simCurve, simGuideId, simGuides;
    static MObject guideCache, guideCacheObject, simCaches, transferMarkers, guideCurves, time;
    static MObject graph, partData, guideData, flowData, displayFlow, correctiveData, correctiveWeight, sculptData,
        sculptNode, shotLayer, shotSculpt, displayInstances, locked, viewNode, graphUi, guideSelection,
        softSelectRadius;
    static MObject strandColorMode, strandColorSource, strandColorMin, strandColorMax, displayRibbons, ribbonWidthScale,
        displayWidthCoverage, displayCoverageDensity, displayClumpLod, clumpLodError;
    static MObject lodDistance, lodNear, lodFar, lodMinDensity, lodWidthCompensation, cameraCull, cullMargin,
        backfaceCull, backfaceAngle;
    static MObject displayLighting, displayShadows, displayHairShading, displaySelfShadowing, displayStrandVariation,
        displayColor, useMaterialColor, sculptDisplay, sculptDensity, isolateGroup, guideColorMode, guideColorLayer,
        guideGroupColors, hiddenGuideGroups, guideWidth, guidePoints, guideSmoothing;
    static MObject renderMode, groomFile, renderDensity, renderWidthScale, renderLengthScale, renderView, displayGuides,
        displayTubes, displayHair, brushTick;
    static MObject previewDensity, previewPointBudget, cardDensity, cardMaps, scalpMaps, scalpMapDisplay,
        scalpMapChannel, displayCards, displayStrandMesh, displayOverlaysOnTop, displayCardTextures;
    static MObject outCards, outRachis, outStrandMesh, outStrandCount, lastError, outFrame;

    // A connected element of the extra-scalp or collider array.
    struct ElementMesh {
        std::string name;
        MObject mesh, rest;
        SmoothingRecord smoothing;
    };

private:
    struct ElementGroup {
        const MObject *array, *mesh, *name, *rest;
        std::map<int32_t, std::string> NodeLinks::*names;
        std::set<int32_t> NodeLinks::*rests;
        std::map<int32_t, SmoothingRecord> NodeLinks::*smoothing;
        uint64_t seed;
        bool identifiersOnly;
    };
    static const ElementGroup& extraScalpGroup();
    static const ElementGroup& colliderGroup();
    // The elements kept, in index order, and their content key.
    std::vector<ElementMesh> gatherElementMeshes(MDataBlock& data, EvaluationState& state, NodeLinks* fresh,
                                                 const NodeLinks* known, const ElementGroup& group, uint64_t* key);

    struct ContextEvaluation {
        ContextEvaluation() : state(&session, false) {}
        std::recursive_mutex mutex;
        GroomSession session;
        EvaluationState state;
    };

    void evaluate(MDataBlock& data, EvaluationState& state);
    void noteConnection(const MPlug& plug, const MPlug& otherPlug, bool asSrc, bool made);
    bool outputConnected(const EvaluationState& state, const MObject& output, bool NodeLinks::*recorded) const;
    // The seven text inputs in the order of their change flags.
    static const std::array<const MObject*, 7>& textAttributes();
    MStatus computeOutCards(MDataBlock& data, EvaluationState& state);
    MStatus computeOutRachis(MDataBlock& data, EvaluationState& state);
    // The StrandMesh nodes' tubes and ribbons on outStrandMesh.
    MStatus computeStrandMesh(MDataBlock& data, EvaluationState& state);
    bool strandMeshWanted(const EvaluationState& state) const;
    std::string commitMessages(const ViewRequest& request, const ViewResult& view,
                               const std::vector<std::string>& messages);
    static void attributeChanged(MNodeMessage::AttributeMessage message, MPlug& plug, MPlug& other, void* client);
    static void scalpMeshChanged(MNodeMessage::AttributeMessage message, MPlug& plug, MPlug& other, void* client);
    static void elementMeshChanged(MNodeMessage::AttributeMessage message, MPlug& plug, MPlug& other, void* client);

    GroomSession groomSession;
    EvaluationState liveState{&groomSession, true};
    BackgroundWorker backgroundWorker;
    uint32_t pendingKind = 0, strokeHold = 0;
    int64_t chainedJobs = 0;  // stroke commits the GPU preview took over
    uint32_t pendingReason = 0;
    bool commitPending = false, computing = false;
    double pendingTime = 0.0;
    std::vector<std::string> pendingTags;
    ViewRequest pendingRequest;
    double lastCommitMs = 0.0;
    uint64_t commitCount = 0;
    std::string settledBy;
    std::unique_ptr<ContextEvaluation> contextEvaluation;
    std::shared_ptr<const NodeLinks> links;
    mutable std::mutex linksMutex;
    bool viewportCarry = false;
    std::string gpuHandOffNode;
    bool gpuDragShown = false;
    std::vector<Vec3f> strokePreviewPoints;  // the brush's overlay line
    std::string paintingMap;
    std::shared_ptr<const TexturePreview> painting;
    uint64_t strokePreviewVersion = 0;
    bool strokePreviewShown = false;
    std::string lastReportedText, lastHeavyWarning;
    std::atomic<double> restScaleArea{0.0}, transformScale{0.0}, firstTransformScale{0.0}, firstScalpArea{0.0};
    uint64_t scaleNoticeSerial = 0;
    MTime restScaleStartTime;
    std::array<bool, 7> textChanged{{true, true, true, true, true, true, true}};
    MCallbackId attributeChangedCallback = 0, scalpMeshCallback = 0;
    std::vector<MCallbackId> elementMeshCallbacks;
    // The node inMesh was connected from when that connection broke (the
    // mesh deleted or disconnected); cleared by the next connection.
    std::string lostScalpSource;
    int32_t historyFrames = 0;
    ScalpHistorySampler historyCache;  // earlier scalp frames kept for the graph
    // The painted scalp map last prepared for the viewport.
    struct ScalpMapViewCache {
        uint64_t key = 0;
        bool valid = false;
        int64_t builtAt = 0;  // steady clock, nanoseconds
        ScalpMapView view;
    } scalpMapViewCache;
    ViewRequest committedRequest;
    bool hasCommitted = false;
    BackgroundWorker warmWorker;
    bool warmPending = false;
    // Background evaluation (groom_shape_background.cpp).
    static BackgroundWorker::Runner jobRunnerFor(std::atomic<double>* milliseconds);
    // Whether the compute's edit can go to the background: step one of evaluate.
    bool lightChange(uint32_t reason, const EvaluationState& state) const;
    bool matchesCommitted(const ViewRequest& request) const;
    void watchRemoval();
    static void nodeAboutToBeRemoved(MObject& node, void* client);
    std::atomic<double> lastJobMs{0.0};  // written by the commit worker's thread
    MCallbackId removalCallback = 0;
    // This node's watch of the scene's connections for its loops (input_loops.h).
    uint64_t loopWatch = 0;
};

// Teardown at plug-in unload: the warm-up callbacks (forgetting the brush
// target) and the commit callback, with their sets of shapes.
void releaseWarmupCallbacks();
void releaseCommitCallbacks();
// QUORVANE_STROKE_WARMUP is exactly "0": no warm-ups after strokes.
bool strokeWarmupDisabled();

// The UI class registered with the shape: drawing is the sub-scene
// override's, so it adds nothing.
class GroomShapeUI : public MPxSurfaceShapeUI {
public:
    ~GroomShapeUI() override = default;
    static void* creator() { return new GroomShapeUI; }
};

// The name of the node's first parent, the node's own without one; "" for
// an object that is not a DAG node.
std::string transformNameOf(const MObject& shape);

// Makes the shape (or none) the one the brush tools work on: the old target
// is settled and its warm graph released, the new one is armed for a warm-up.
void setBrushTarget(GroomShape* shape);

// Maya's reason for a change it refused; "Maya refused the change" when it
// gives none.
std::string refusalReason(const MStatus& status);
// A change of a plug that failed, as a command tells it: "could not set
// <node.attribute>: <Maya's reason>".
std::string plugChangeFailure(const MPlug& plug, const MStatus& status);

// Sets a plug's value: the failed status carries plugChangeFailure's text.
MStatus setPlugInt(MPlug& plug, int value);
MStatus setPlugString(MPlug& plug, const MString& value);

}  // namespace quorvane::maya
