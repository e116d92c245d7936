#pragma once

// Evaluates one groom node outside its compute, for commands, exports and
// the render translator: an engine session built from the node's plugs on
// the first call and kept, with the readers' cache, the sampled scalp
// history and the simulation bakes, so that the next time is cheap. One per
// command run, main thread only.

#include "node_input_cache.h"
#include "sim_cache_inputs.h"

#include <maya/MObject.h>

#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/hair_look.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class GroomSession;
class GuideHierarchy;
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::maya {

class NodeEvaluator {
public:
    NodeEvaluator(const MObject& node, int cacheIntermediates);
    ~NodeEvaluator();
    NodeEvaluator(const NodeEvaluator&) = delete;
    NodeEvaluator& operator=(const NodeEvaluator&) = delete;

    // An empty text stands for the node's own graph.
    void setGraphOverride(std::string text);
    // Null on failure, with the reason in the error when one is given. The
    // scalp receives the session's scalp as it was before this evaluation.
    std::shared_ptr<const StrandSet> strandsAt(float density, std::string* error,
                                               std::shared_ptr<const ScalpMesh>* scalp, bool buildCards);
    // The guide cache and the bakes read on at the version the last
    // evaluation read while the hold lives: the later motion steps of one
    // frame are of the version its first step read. The hold keeps the
    // frame's other files too (holdFrameFiles).
    VersionHold holdVersions() const;
    // Every other file the evaluations read (pictures, tile sets,
    // referenced grooms, node files, a node's Alembic curves) read at the
    // version its first read finds while the hold lives: taken before the
    // first step of a frame, so that its first reads are the ones pinned.
    VersionHold holdFrameFiles() const;
    bool hairLook(HairLook& out) const;
    // Brings the node's stored texts and settings into an existing session.
    void refreshInputs();
    std::shared_ptr<const GuideHierarchy> hierarchy() const;

    // What the last evaluation could not read and went on without: the
    // guide cache ("guideCache: ...") and each bake not attached
    // ("simCaches: <node>: ..."), each naming its file. A render or export
    // says them where its user reads, since the strands are made without.
    std::vector<std::string> unreadInputs() const;

    bool hasSession() const { return session_ != nullptr; }
    bool graphDirty() const { return graphDirty_; }
    const SimCacheInputs& simCaches() const { return simCaches_; }
    GroomSession* session() const { return session_.get(); }

private:
    MObject node_;
    int cacheIntermediates_ = 0;
    std::unique_ptr<GroomSession> session_;
    std::string graphOverride_;
    bool graphDirty_ = false;
    std::string nodeGraph_;
    ScalpHistorySampler scalpHistoryCache_;
    NodeInputCache inputCache_;
    SimCacheInputs simCaches_;
    FrameFilesSource frameFiles_;
};

// One evaluation through a temporary evaluator without cached intermediates;
// `unread`, when given, gets what it went without (unreadInputs).
std::shared_ptr<const StrandSet> strandsOnce(const MObject& node, float density, std::string* error,
                                             std::shared_ptr<const ScalpMesh>* scalp, bool buildCards,
                                             const std::string* graphOverride,
                                             std::vector<std::string>* unread = nullptr);

}  // namespace quorvane::maya
