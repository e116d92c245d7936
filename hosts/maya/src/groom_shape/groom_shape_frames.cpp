// Publishing a groom shape's evaluations as frames, and the accessors that
// read the current frame.

#include "groom_shape.h"

#include <maya/MDataHandle.h>
#include <maya/MFnPluginData.h>
#include <maya/MPlug.h>

#include <quorvane/foundation/render_scales.h>

#include <algorithm>

namespace quorvane::maya {

namespace {

// What follows the carry in the view and belongs to the strands: dropped
// whenever the strands are.
void dropStrands(ViewResult& view) {
    // The serials and the change record describe the strands being let go, so they are cleared
    // with them. The carry is left in place, which is why shownStrands can still give carried
    // strands after an error frame.
    view.sourceStrands.reset();
    view.strandsSerial = 0;
    view.changesBaseSerial = 0;
    view.strandChanges.reset();
}

// Without bounds the low and high corners are not read, and the result is a default box.
MBoundingBox boxOf(const ViewResult& view) {
    if (!view.hasBounds) return MBoundingBox();
    return MBoundingBox(MPoint(view.boundsLow.x, view.boundsLow.y, view.boundsLow.z),
                        MPoint(view.boundsHigh.x, view.boundsHigh.y, view.boundsHigh.z));
}

}  // namespace

// Builds a new frame from the view, or from the previous frame when view is null, and gives each
// part a stamp. A part that did not change keeps its previous stamp, so a reader can compare
// stamps instead of contents. The frame is completed before it becomes state.lastFrame and goes to
// the outputs, since readers share it as const from then on.
void GroomShape::publishFrame(MDataBlock& data, EvaluationState& state, const ViewResult* view, double seconds,
                              const std::string& messages) {
    auto frame = std::make_shared<GroomFrame>();
    const std::shared_ptr<const GroomFrame> previous = state.lastFrame;
    if (!view) {
        // An error frame: what the last good frame carried stays, its strands go.
        if (previous) frame->view = previous->view;
        dropStrands(frame->view);
        // Refused for a loop, the groom shows no cards either, as outCards gives none.
        const bool cardsDropped = !state.inputLoop.empty() && frame->view.cards;
        // The cards get a new stamp only when there were cards to drop. Later frames of the same
        // loop find none and keep that stamp, so a standing loop does not look like a change at
        // every evaluation.
        if (cardsDropped) frame->view.cards.reset();
        frame->bounds = previous ? previous->bounds : MBoundingBox();
        frame->evaluationStamp = frame->strandsStamp = nextStamp();
        frame->guidesStamp = previous ? previous->guidesStamp : nextStamp();
        frame->cardsStamp = previous && !cardsDropped ? previous->cardsStamp : nextStamp();
        frame->fifthStamp = previous ? previous->fifthStamp : nextStamp();
    } else {
        frame->view = *view;
        frame->view.messages.clear();
        const std::array<uint64_t, 5> versions{view->evaluationVersion, view->strandsVersion, view->hierarchyVersion,
                                               view->cardsVersion, view->strandMeshesSerial};
        // The pointer is compared as well as the version because the previous frame may not hold
        // the view's own strands: an error frame dropped them, and a scaled render frame replaced
        // them. In both cases the version can be equal while the strands differ.
        const bool strands = !previous || versions[1] != state.versions[1] ||
                             view->sourceStrands != previous->view.sourceStrands;
        const bool hierarchy = !previous || versions[2] != state.versions[2];
        const bool cards = !previous || versions[3] != state.versions[3];
        const bool fifth = !previous || versions[4] != state.versions[4];
        // New strands also count as a new evaluation, so evaluationStamp moves whenever
        // strandsStamp does.
        const bool evaluation = !previous || versions[0] != state.versions[0] || strands;
        frame->evaluationStamp = evaluation ? nextStamp() : previous->evaluationStamp;
        frame->strandsStamp = strands ? nextStamp() : previous->strandsStamp;
        frame->guidesStamp = hierarchy ? nextStamp() : previous->guidesStamp;
        frame->cardsStamp = cards ? nextStamp() : previous->cardsStamp;
        frame->fifthStamp = fifth ? nextStamp() : previous->fifthStamp;
        // With no previous frame both flags are true, so previous is not dereferenced here.
        frame->bounds = (strands || hierarchy) ? boxOf(*view) : previous->bounds;
        state.versions = versions;
    }
    // The render scales apply only to a render view that has strands, and are skipped when both
    // are 1. An error frame has had its strands dropped, so its kept bounds are not grown again.
    if (state.renderView && frame->view.sourceStrands &&
        (state.renderWidthScale != 1.0f || state.renderLengthScale != 1.0f)) {
        ExportRenderSettings scales;
        scales.widthScale = state.renderWidthScale;
        scales.lengthScale = state.renderLengthScale;
        frame->view.sourceStrands = applyRenderScales(frame->view.sourceStrands, scales);
        // The serials and changes belonged to the unscaled strands and do not describe the scaled
        // ones.
        frame->view.strandsSerial = 0;
        frame->view.changesBaseSerial = 0;
        frame->view.strandChanges.reset();
        frame->evaluationStamp = frame->strandsStamp = nextStamp();
        // Along an axis a strand spans at most the full side of the box, so lengthening by L can
        // add up to L - 1 sides, or 2(L - 1) half sides, at either end. That makes the half side
        // 2L - 1 times as long: with L = 1.5 the factor is 2, and a side from 0 to 10 becomes -5
        // to 15. For L of 1 or less the box stays as it is.
        const double grow = std::max(2.0 * state.renderLengthScale - 1.0, 1.0);
        if (frame->view.hasBounds && grow > 1.0) {
            const MPoint c = frame->bounds.center();
            const MPoint lo = frame->bounds.min(), hi = frame->bounds.max();
            frame->bounds = MBoundingBox(c + (lo - c) * grow, c + (hi - c) * grow);
        }
    }
    // Clump centers are compared by pointer; two frames without any count as unchanged and share
    // the stamp.
    frame->clumpCentersStamp = previous && previous->view.clumpCenters == frame->view.clumpCenters
                                   ? previous->clumpCentersStamp
                                   : nextStamp();
    const std::shared_ptr<const FollowCarry>& carry = frame->view.carry;
    // The same carry means the same poses, so the follow state is reused whole. For a new carry
    // the previous state is handed on, which lets an unchanged rest pose be shared. Without a
    // carry, follow stays null.
    if (carry && previous && previous->view.carry == carry)
        frame->follow = previous->follow;
    else if (carry)
        frame->follow = frameFollowStateOf(carry->source(), carry->restScalp(), carry->currentScalp(),
                                           previous ? previous->follow.get() : nullptr);
    frame->time = seconds;
    frame->messages = messages;
    // Only the live state numbers its evaluations; a frame of any other state has 0.
    frame->evaluationNumber = state.live ? state.evaluationCount : 0;
    state.lastFrame = frame;
    writeFrameOutputs(data, frame);
}

void GroomShape::writeFrameOutputs(MDataBlock& data, const std::shared_ptr<const GroomFrame>& frame) {
    MFnPluginData fn;
    MStatus status;
    MObject object = fn.create(MTypeId(GroomFrameData::typeIdValue), &status);
    if (status) {
        // The cast holds because fn was just created with GroomFrameData's type id.
        static_cast<GroomFrameData*>(fn.data())->frame = frame;
        data.outputValue(outFrame).setMObject(object);
    }
    // An error frame keeps the carried strands, but has none of its own. Carrying
    // keeps the strand count, so a lazy carry is not run here just to count.
    const int count =
        frame && frame->view.sourceStrands ? static_cast<int>(frame->view.sourceStrands->strandCount()) : 0;
    data.outputValue(outStrandCount).setInt(count);
    data.outputValue(lastError).setString(frame ? MString(frame->messages.c_str()) : MString());
    // All three outputs are written from one frame and marked clean together, so pulling one does
    // not compute again for the others.
    data.setClean(outFrame);
    data.setClean(outStrandCount);
    data.setClean(lastError);
}

// Reading the plug evaluates outFrame if it is stale, so the frame accessors below can start a
// compute. When the plug yields no frame data, the live state's last frame is returned, which is
// null before the first one is published.
std::shared_ptr<const GroomFrame> GroomShape::currentFrame() const {
    MStatus status;
    const MPlug plug(thisMObject(), outFrame);
    const MObject object = plug.asMObject(&status);
    if (status && !object.isNull()) {
        MFnPluginData fn(object, &status);
        const auto* data = status ? dynamic_cast<const GroomFrameData*>(fn.constData()) : nullptr;
        if (data && data->frame) return data->frame;
    }
    return liveState.lastFrame;
}

// These are the strands before any carry, at rest when the groom follows its scalp; shownStrands
// gives them as carried. Null after an error frame.
std::shared_ptr<const StrandSet> GroomShape::frameStrands() const {
    const auto frame = currentFrame();
    return frame ? frame->view.sourceStrands : nullptr;
}
std::shared_ptr<const FollowCarry> GroomShape::frameCarry() const {
    const auto frame = currentFrame();
    return frame ? frame->view.carry : nullptr;
}
std::shared_ptr<const FrameFollowState> GroomShape::frameFollowState() const {
    const auto frame = currentFrame();
    return frame ? frame->follow : nullptr;
}
std::shared_ptr<const ScalpMesh> GroomShape::frameScalp() const {
    const auto frame = currentFrame();
    return frame ? frame->view.scalp : nullptr;
}
std::shared_ptr<const ScalpMesh> GroomShape::frameCageScalp() const {
    const auto frame = currentFrame();
    return frame ? frame->view.cageScalp : nullptr;
}
std::shared_ptr<const GuideHierarchy> GroomShape::frameGuides() const {
    const auto frame = currentFrame();
    return frame ? frame->view.hierarchy : nullptr;
}
std::shared_ptr<const PartLines> GroomShape::frameParts() const {
    const auto frame = currentFrame();
    return frame ? frame->view.partLines : nullptr;
}
std::shared_ptr<const FlowField> GroomShape::frameFlow() const {
    const auto frame = currentFrame();
    return frame ? frame->view.flowField : nullptr;
}
std::shared_ptr<const CardMesh> GroomShape::frameCards() const {
    const auto frame = currentFrame();
    return frame ? frame->view.cards : nullptr;
}
// Without a frame the density reads as 1, while the stamps below read as 0.
float GroomShape::frameDensity() const {
    const auto frame = currentFrame();
    return frame ? frame->view.density : 1.0f;
}
uint64_t GroomShape::frameStamp() const {
    const auto frame = currentFrame();
    return frame ? frame->evaluationStamp : 0;
}
uint64_t GroomShape::frameGuidesStamp() const {
    const auto frame = currentFrame();
    return frame ? frame->guidesStamp : 0;
}
std::shared_ptr<const StrandSet> GroomShape::shownStrands() const {
    const auto frame = currentFrame();
    if (!frame) return nullptr;
    // Asking for the carried strands may run a lazy carry, a cost that frameStrands and the strand
    // count avoid.
    return frame->view.carry ? frame->view.carry->carried() : frame->view.sourceStrands;
}

}  // namespace quorvane::maya
