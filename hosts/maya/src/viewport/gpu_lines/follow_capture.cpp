// Which strands the viewport draws when the groom follows its scalp: the
// frame's strands at rest, moved by the GPU, or the strands the CPU carried.

#include "follow_capture.h"
#include "gpu_line_write.h"
#include "groom_subscene_override.h"
#include "line_frames_holder.h"

#include "groom_shape.h"

#include <maya/MRenderer.h>

#include <quorvane/foundation/strand_set.h>

#include <atomic>

namespace quorvane::maya {

uint64_t nextRestVersion() {
    static std::atomic<uint64_t> counter{0};
    return (counter.fetch_add(1, std::memory_order_relaxed) + 1) | 0xF01100000000000ull;
}

namespace {

bool sameRoots(const StrandSet& a, const StrandSet& b) {
    if (a.strandCount() != b.strandCount()) return false;
    return a.rootsStorage() == b.rootsStorage() || a.roots() == b.roots();
}

}  // namespace

void GroomSubSceneOverride::keepFollowState(const std::shared_ptr<const FrameFollowState>& frame) {
    FollowKept& k = followKept_;
    if (!frame || !frame->restStrands || !frame->restMesh || !frame->restScalp || !frame->currentScalp) {
        const uint64_t restVersion = k.restVersion;
        const uint64_t builds = k.tableBuilds;
        k = FollowKept();
        k.restVersion = restVersion;
        k.tableBuilds = builds;
        followState_.reset();
        return;
    }
    bool changed = !followState_;
    if (frame->restStrands != k.restStrands) {
        k.restStrands = frame->restStrands;
        k.restVersion = nextRestVersion();
        changed = true;
    }
    const StrandSet& rest = *frame->restStrands;
    const bool rootsMoved = !k.last || !sameRoots(*k.last->restStrands, rest);
    if (!k.restScalp || k.restScalp->version != frame->restScalp->version || rootsMoved || !k.table) {
        auto table = std::make_shared<std::vector<RootBinding>>(rest.strandCount());
        k.tableVersion = computeRootBindings(rest, *frame->restMesh, table->data());
        k.table = std::move(table);
        k.restScalp = frame->restScalp;
        ++k.tableBuilds;
        changed = true;
    }
    if (frame != k.last) {
        k.last = frame;
        // The instances were placed for the last scalp pose.
        displayBuilder_.invalidate(1);
        changed = true;
    }
    if (!changed) return;
    auto state = std::make_shared<FollowState>();
    state->restStrands = frame->restStrands;
    state->linesVersion = k.restVersion;
    state->restVersion = k.restVersion;
    state->restRecords = k.table;
    state->recordsVersion = k.tableVersion;
    state->restScalp = frame->restScalp;
    state->currentScalp = frame->currentScalp;
    followState_ = std::move(state);
}

DisplayInputs GroomSubSceneOverride::followInputs(const DisplaySettings& settings, bool stroke) {
    const std::shared_ptr<const GroomFrame> frame = shape_->currentFrame();
    const std::shared_ptr<const FrameFollowState> follow = frame ? frame->follow : nullptr;
    const std::shared_ptr<const StrandSet> strands = frame ? frame->view.sourceStrands : nullptr;
    // A state pinned by a test stands in for the frame's.
    if (!followPinned_) {
        std::shared_ptr<const FrameFollowState> onGpu;
        if (!followOnCpu_ && lineFrames_ && (follow || readBoolPlug(GroomShape::followScalp)) &&
            lineFrames_->frames()) {
            const bool yes = canFollowOnGpu(settings, strands.get(), stroke);
            shape_->setGpuFollow(yes);
            if (yes && follow && strands && strands->pointCount() > 0) onGpu = follow;
        }
        // The CPU follows again once the frames no longer leave it to the GPU.
        if (!follow) followOnCpu_ = false;
        keepFollowState(onGpu);
    }
    DisplayInputs inputs;
    if (followState_ && !followPinned_) {
        // The strands at rest, whole: no change record, no carry, no serials to
        // patch items from, and a version that moves with the strands at rest.
        inputs = displayInputsFromView(frame->view, strands);
        inputs.changes.reset();
        inputs.follow_carry.reset();
        inputs.strands_serial = inputs.changes_since = 0;
        inputs.strands_version = followKept_.restVersion;
    } else {
        if (frame) inputs = displayInputsFromView(frame->view);
        inputs.strands = shape_->shownStrands();
        inputs.changes = shape_->frameChanges();
    }
    inputs.stroke = stroke;
    return inputs;
}

void GroomSubSceneOverride::finishFollow(MHWRender::MSubSceneContainer& container) {
    if (!followState_) return;
    if (!followOnCpu_) followItemsOnGpu(container);
    if (!followOnCpu_) return;
    // The follow just failed: the next update draws the strands the CPU carries.
    shape_->setGpuFollow(false);
    displayBuilder_.invalidate(0);
    frameStamp_ = ~0ull;
    MHWRender::MRenderer::setGeometryDrawDirty(shapeObject_, true);
}

}  // namespace quorvane::maya
