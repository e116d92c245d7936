// Carrying the strands at rest onto the moving scalp on the GPU, into a
// device buffer of the item; the uploads are keyed by their versions.

#include "gpu_line_write.h"
#include "gl_names_here.h"
#include "groom_subscene_override.h"
#include "buffer_upload.h"
#include "item_catalogue.h"
#include "line_frames_holder.h"

#include "groom_shape.h"

#include <maya/MGlobal.h>
#include <maya/MSubSceneContainer.h>

#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

namespace quorvane::maya {

// Moves strands from their rest pose onto the current scalp with gpu::LineFrames and keeps the
// drawn items in step. followOnGpu checks the kept follow state, hands its data over under version
// keys, runs the move into the target buffer and stamps the item with the rest and scalp versions
// used. followItemsOnGpu compares those stamps to find the items still to be moved, then renews
// their frames or ribbons and their geometry. An exception in that pass disables the line frames
// and sets followOnCpu_. canFollowOnGpu tells from the settings and strands whether this route may
// be taken.
void GroomSubSceneOverride::followOnGpu(gpu::LineFrames& frames, ItemState& state, gpu::NativeBuffer target,
                                        uint64_t restVersion, double& megabytes) {
    megabytes = 0.0;
    if (!target) throw std::runtime_error("no points to carry the strands into");
    const FollowState* f = followState_.get();
    const StrandSet* rest = f ? f->restStrands.get() : nullptr;
    const FollowScalp* restScalp = f ? f->restScalp.get() : nullptr;
    const FollowScalp* currentScalp = f ? f->currentScalp.get() : nullptr;
    const auto vertices = [](const FollowScalp& s) { return s.positions.size() / 3; };
    // The counts must agree before anything is uploaded: one root record per strand, equal vertex
    // counts, and as many normal floats as position floats. Positions are flat x, y, z values, so
    // 9 floats make 3 vertices; against a current scalp of 6 floats, 2 vertices, this throws.
    if (!rest || !f->restRecords || !restScalp || !currentScalp || rest->strandCount() != f->restRecords->size() ||
        vertices(*restScalp) != vertices(*currentScalp) || restScalp->normals.size() != restScalp->positions.size() ||
        currentScalp->normals.size() != currentScalp->positions.size() || rest->pointCount() == 0 ||
        restScalp->positions.empty()) {
        throw std::runtime_error("the strands at rest and the scalps do not match");
    }
    std::size_t bytes = frames.setLayout(rest->offsets().data(), rest->strandCount(), f->linesVersion);
    bytes += frames.setRestStrands(reinterpret_cast<const float*>(rest->positions().data()), 3 * rest->pointCount(),
                                   restVersion);
    bytes += frames.setRoots(f->restRecords->data(), f->restRecords->size(), f->recordsVersion);
    const auto upload = [&](int which, const FollowScalp& s) {
        // The set lowest bit keeps the key from being 0: version 0 goes in as 1, 40 as 41, and 41
        // stays 41.
        bytes += frames.setScalp(which, s.positions.data(), s.normals.data(), vertices(s), s.positions.size(),
                                 s.normals.size(), s.version | 1u);
    };
    upload(0, *restScalp);
    upload(1, *currentScalp);
    frames.follow(target);
    // Stamped only after the follow returned, so a throw leaves the old versions and the item does
    // not pass for moved.
    state.restVersion = restVersion;
    state.scalpVersion = currentScalp->version | 1u;
    megabytes = double(bytes) / 1e6;
}

}  // namespace quorvane::maya

namespace quorvane::maya {

void GroomSubSceneOverride::followItemsOnGpu(MHWRender::MSubSceneContainer& container) {
    const FollowState* f = followState_.get();
    gpu::LineFrames* frames = lineFrames_ ? lineFrames_->frames() : nullptr;
    if (!f || !f->currentScalp || !frames) return;
    // Formed like the stamp followOnGpu leaves; without the set bit an even version would never
    // equal it and each pass would move the item again.
    const uint64_t scalpVersion = f->currentScalp->version | 1u;
    try {
        for (const MString* name : {&kStrandsItem, &kRibbonsItem}) {
            MHWRender::MRenderItem* item = container.find(*name);
            auto it = itemStates_.find(name->asChar());
            if (!item || it == itemStates_.end()) continue;
            ItemState& state = it->second;
            // An item stamped with other strands at rest is left alone, and one that already
            // carries this scalp's stamp, for example from writeLinesOnGpu, is not moved twice.
            if (!state.enabled || !state.indices || state.restVersion != f->restVersion ||
                state.scalpVersion == scalpVersion)
                continue;
            StageClock clock;
            double moved = 0.0;
            MHWRender::MVertexBufferArray buffers;
            requireGlNamesHere(namesContextOf(state), frames);
            // Comparing addresses is enough, because the loop walks pointers to the two name
            // constants themselves.
            if (name == &kRibbonsItem) {
                const std::array<gpu::NativeBuffer, 9> h = ribbonHandles(state);
                if (!h[0] || !h[1]) throw std::runtime_error("the ribbons' lines are gone");
                followOnGpu(*frames, state, h[0], f->restVersion, moved);
                // Must come after the follow, which has just filled h[0] with the moved lines the
                // ribbons are built from.
                faceRibbons(*frames, state, h[0], h[1]);
                buffers.addBuffer("positions", state.positions.get());
                if (state.framesFromLines) {
                    buffers.addBuffer("normals", state.normals.get());
                    buffers.addBuffer("tangents", state.tangents.get());
                    buffers.addBuffer("uvs", state.uvs.get());
                }
                if (state.hasColors && state.colors) buffers.addBuffer("colors", state.colors.get());
            } else {
                // Maya's own buffers on OpenGL (the Direct3D 11 line streams are not in this build).
                const uint32_t positions = glNameOfBuffer(state.positions.get());
                const uint32_t normals = glNameOfBuffer(state.normals.get());
                const uint32_t tangents = glNameOfBuffer(state.tangents.get());
                if (frames->backend() != 1 || !positions || !normals || !tangents)
                    throw std::runtime_error("the lines' buffers have no names on the device");
                followOnGpu(*frames, state, gpu::glName(positions), f->restVersion, moved);
                // Normals and tangents are computed from the positions buffer, so the follow has
                // to write it first.
                frames->computeFrames(gpu::glName(positions), gpu::glName(normals), gpu::glName(tangents));
                appendItemBuffers(buffers, state);
            }
            ItemStats& stats = currentViewportStats().items[name->asChar()];
            stats.writeMs += clock.lap();
            setItemGeometry(*item, buffers, *state.indices, shape_->boundingBox());
            stats.bindMs += clock.lap();
            stats.megabytes += moved;
            stats.gpuMB += moved;
            stats.gpuFrames = true;
            stats.follow = true;
            // The carried lines replaced what the preview drew in the item.
            if (name->asChar() == gpuDrawnItem_) {
                gpuLinesInItem_ = false;
                previewRerun_ = true;
                drawnBoundsValid_ = false;
            }
        }
    } catch (const std::exception& error) {
        // One failure ends the pass for the items still to come as well. lineFrames_ cannot be
        // null here, since the pass returned early without frames.
        lineFrames_->disable(error.what());
        MGlobal::displayWarning(MString("Quorvane: the strands following the scalp are carried on the CPU (") +
                                error.what() + ")");
        followOnCpu_ = true;
    }
}

bool canFollowOnGpu(const DisplaySettings& settings, const StrandSet* rest, bool strokeLive) {
    if (strokeLive || settings.draw_cards || settings.cards_view) return false;
    if (settings.color_mode != 0) return false;
    // Either ribbons or lighting is enough; plain unlit lines have no GPU path, as writeLinesOnGpu
    // refuses lines that are not lit.
    if (!settings.ribbons && !settings.lighting) return false;
    // Instances and derived geometry sit on the strands where the CPU put them.
    if (rest && !rest->hasNoDerivedGeometryOrInstances()) return false;
    // Feather vane normals are not what the GPU frames reproduce.
    return !(rest && rest->pointChannel("vaneNormalX"));
}

}  // namespace quorvane::maya
