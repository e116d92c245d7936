/*
 * Keeps one engine session per evaluator and feeds it from the node's plugs. The first evaluation
 * reads everything and builds the session; later ones read only the frame's inputs, so edited
 * texts and settings arrive through refreshInputs. A changed graph is only marked dirty and is
 * handed over at the start of the next evaluation. The input, history and simulation caches live
 * beside the session and are shared by evaluations, refreshes and version holds.
 */
#include "node_evaluator.h"

#include "unread_inputs.h"

#include "controls.h"
#include "extra_meshes.h"
#include "input_loops.h"
#include "node_inputs.h"
#include "node_plugs.h"
#include "node_settings.h"
#include "scene_folders.h"
#include "simulation_prep.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/alembic_io/alembic_curves.h>

#include <algorithm>
#include <exception>
#include <new>

namespace quorvane::maya {

NodeEvaluator::NodeEvaluator(const MObject& node, int cacheIntermediates)
    : node_(node), cacheIntermediates_(cacheIntermediates) {}

// Defined here because the header only forward-declares GroomSession, and unique_ptr needs the
// complete type to delete it.
NodeEvaluator::~NodeEvaluator() = default;

// Without a session the text is just stored, since the first evaluation builds with it. An
// unchanged text does not mark the graph dirty.
void NodeEvaluator::setGraphOverride(std::string text) {
    if (text == graphOverride_) return;
    graphOverride_ = std::move(text);
    graphDirty_ = session_ != nullptr;
}

std::shared_ptr<const StrandSet> NodeEvaluator::strandsAt(float density, std::string* error,
                                                          std::shared_ptr<const ScalpMesh>* scalp, bool buildCards) {
    MStatus status;
    MFnDependencyNode fn(node_, &status);
    if (!status) {
        if (error) *error = "not a dependency node";
        return nullptr;
    }
    // Said as it is, not as a stored text's fault.
    const std::string loop = inputLoopOf(node_);
    if (!loop.empty()) {
        if (error) *error = loop;
        return nullptr;
    }
    // Declared outside the try so that the handler below can explain a failure with whatever had
    // been read by then.
    GroomData data;
    const FrameFilesScope files(frameFiles_.files());
    try {
        if (session_) {
            if (graphDirty_) {
                session_->setGraphJson(graphOverride_.empty() ? nodeGraph_ : graphOverride_);
                // Reached only when the graph was accepted. If setGraphJson throws, the flag stays
                // set and the next call hands the text over again.
                graphDirty_ = false;
            }
            data = readFrameInputs(node_, &inputCache_);
            session_->setScalp(data.scalp);
            session_->setScalps(data.scalps);
            const MPlug maps = nodePlug(fn, "scalpMaps");
            // The painted maps are the one stored text read on each evaluation, and only while
            // their plug is connected, as its value may then differ by frame.
            if (isConnectedInput(maps)) session_->setScalpMapsJson(plugText(maps));
            session_->setGuides(data.guides);
            session_->setGuidePoses(data.guidePoses);
            session_->setControls(data.controls);
            session_->setMeshes(data.meshes);
            std::vector<std::string> errors = session_->inputErrors();
            const std::string& mapsError = session_->scalpMapsError();
            // An error in the painted maps is taken out of the list, so it does not stop the
            // evaluation. Of the other errors only the first is reported.
            errors.erase(std::remove(errors.begin(), errors.end(), mapsError), errors.end());
            if (!errors.empty()) {
                if (error) *error = errors.front();
                return nullptr;
            }
        } else {
            std::string mapsText;
            data = readNodeInputs(node_, &inputCache_, &mapsText);
            // The node's own graph is remembered before an override replaces it, so that clearing
            // the override later can bring it back.
            nodeGraph_ = data.graphJson;
            if (!graphOverride_.empty()) data.graphJson = graphOverride_;
            // If the constructor throws, session_ stays null and the next call starts again with
            // the full read.
            session_ = std::make_unique<GroomSession>(data);
            session_->setScalpMapsJson(mapsText);
            session_->setPathResolver(nodeResolver(node_));
            session_->setCacheIntermediates(cacheIntermediates_ != 0);
            graphDirty_ = false;
        }
        // Handed out before the steps below, so the caller has the scalp even if one of them
        // throws.
        if (scalp) *scalp = session_->scalp();
        prepareSimulation(node_, *session_, simCaches_);

        const MPlug timePlug = nodePlug(fn, "time");
        const MTime time = timePlug.isNull() ? MTime() : timePlug.asMTime();
        const double frame = time.as(MTime::uiUnit());
        std::shared_ptr<const ScalpHistory> history;
        const int frames = session_->scalpHistoryFrames(std::string());
        if (frames > 0 && data.scalp) {
            const std::vector<double> loop = session_->scalpHistoryTimes(frame, std::string());
            history = sampleScalpHistory(node_, time, frames, joinedScalpPoints(data.scalp, data.scalps),
                                         scalpHistoryCache_, false, loop, data.scalps);
        }
        // Set on every call, null included, so a history from an earlier evaluation does not
        // linger when none is needed now.
        session_->setScalpHistory(history);
        const double seconds = frameToSeconds(frame, sceneFramesPerSecond());
        return session_->evaluate(density, seconds, buildCards);
    } catch (const GraphError& failure) {
        // Graph errors keep their own wording; other failures are explained from the input data
        // below.
        if (error) *error = failure.what();
    } catch (const std::exception& failure) {
        if (error) *error = explainInputError(data, failure.what());
    }
    return nullptr;
}

VersionHold NodeEvaluator::holdFrameFiles() const {
    VersionHold hold;
    hold.add(frameFiles_.files());
    return hold;
}

// Adds the guide cache and the bakes, each at the version last read, to the hold on the frame's
// other files.
VersionHold NodeEvaluator::holdVersions() const {
    VersionHold hold = holdFrameFiles();
    if (inputCache_.guideCache && inputCache_.guideCache->reader) {
        try {
            hold.add(inputCache_.guideCache->reader->holdVersion(HeldVersion::LastRead));
        } catch (const std::bad_alloc&) {
            // Running out of memory is passed on; only other failures to hold the guide cache are
            // swallowed.
            throw;
        } catch (const std::exception&) {
            // The next read notes the cache it cannot read, as it does unheld.
        }
    }
    if (session_) hold.add(session_->holdBakeVersions(HeldVersion::LastRead));
    return hold;
}

std::vector<std::string> NodeEvaluator::unreadInputs() const { return unreadInputsOf(inputCache_, simCaches_); }

// Returns false and leaves out untouched until the first evaluation has made a session.
bool NodeEvaluator::hairLook(HairLook& out) const {
    if (!session_) return false;
    out = session_->hairLook();
    return true;
}

// The caches are reset even without a session, because the first full read goes through
// inputCache_ as well.
void NodeEvaluator::refreshInputs() {
    scalpHistoryCache_.clear();
    inputCache_.guideCache.reset();
    inputCache_.checkSurface = true;
    inputCache_.scaleKnown = false;
    inputCache_.controlsListed = false;
    if (!session_) return;
    MStatus status;
    MFnDependencyNode fn(node_, &status);
    if (!status) return;
    session_->setPathResolver(nodeResolver(node_));
    session_->setHierarchyJson(plugText(fn, "guideData"));
    session_->setScalpMapsJson(plugText(fn, "scalpMaps"));
    session_->setPartsJson(plugText(fn, "partData"));
    session_->setFlowJson(plugText(fn, "flowData"));
    // Correctives are resolved against the node before they are handed over, unlike the other
    // texts, which go in as stored.
    session_->setCorrectivesJson(resolveCorrectives(node_, plugText(fn, "correctiveData")));
    session_->setSculptsJson(plugText(fn, "sculptData"));
    const MPlug follow = nodePlug(fn, "followScalp");
    session_->setFollowScalp(!follow.isNull() && follow.asBool());
    const ScaleSettings scale = readScaleSettings(node_, &inputCache_);
    session_->setScaleSource(scale.source);
    session_->setScaleTransformReference(scale.transformReference);
    session_->setScaleTransform(scale.transformScale);
    session_->setScaleReference(scale.areaReference);
    session_->setScalpFingerprint(parseHexKey(plugText(fn, "scalpTopology")));
    const std::string graph = plugText(fn, "graph");
    if (graph != nodeGraph_) {
        nodeGraph_ = graph;
        // Under an override the new text is only remembered. Clearing the override marks the graph
        // dirty itself, and the next evaluation then picks this text up.
        if (graphOverride_.empty()) graphDirty_ = true;
    }
}

std::shared_ptr<const GuideHierarchy> NodeEvaluator::hierarchy() const {
    return session_ ? session_->hierarchy() : nullptr;
}

std::shared_ptr<const StrandSet> strandsOnce(const MObject& node, float density, std::string* error,
                                             std::shared_ptr<const ScalpMesh>* scalp, bool buildCards,
                                             const std::string* graphOverride, std::vector<std::string>* unread) {
    // Intermediates are not cached, as the evaluator ends with this call. What it could not read
    // must be fetched before then, while the strands live on through their shared pointer.
    NodeEvaluator evaluator(node, 0);
    if (graphOverride) evaluator.setGraphOverride(*graphOverride);
    std::shared_ptr<const StrandSet> strands = evaluator.strandsAt(density, error, scalp, buildCards);
    if (unread) *unread = evaluator.unreadInputs();
    return strands;
}

}  // namespace quorvane::maya
