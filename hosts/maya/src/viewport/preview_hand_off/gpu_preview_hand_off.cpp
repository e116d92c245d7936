// The GPU look preview's hand-off: while a parameter drag or a stroke the
// GPU previews is live, the preview's lines are written into one drawn
// strands item; afterwards the item gets its own buffers back.

#include "groom_subscene_override.h"

#include "gl_names_here.h"
#include "gpu_line_write.h"
#include "gpu_streams.h"
#include "line_frames_holder.h"

#include "gpu_look_preview.h"
#include "groom_shape.h"
#include "item_catalogue.h"
#include "item_state.h"
#include "preview_support.h"
#include "viewport_stats.h"

#include <maya/MBoundingBox.h>
#include <maya/MGlobal.h>
#include <maya/MRenderer.h>
#include <maya/MSubSceneContainer.h>

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include <chrono>
#include <stdexcept>

namespace quorvane::maya {

namespace {

constexpr uint64_t kTopBit = 1ull << 63;

// The shape's pending drag values, or null.
const DragEntry* liveDrag(GroomShape* shape) {
    const DragEntry* entry = dragEntryFor(shape, false);
    return entry && !entry->dragged.empty() ? entry : nullptr;
}

MBoundingBox grown(MBoundingBox box, const PreviewBounds& bounds) {
    if (!bounds.valid) return box;
    box.expand(MPoint(bounds.minimum[0], bounds.minimum[1], bounds.minimum[2]));
    box.expand(MPoint(bounds.maximum[0], bounds.maximum[1], bounds.maximum[2]));
    return box;
}

}  // namespace

bool GroomSubSceneOverride::previewRunning() const {
    if (!shape_) return false;
    return liveDrag(shape_) || (shape_->strokeLive() && !shape_->handOffNode().empty());
}

uint64_t GroomSubSceneOverride::previewRunKey() const {
    if (const DragEntry* entry = liveDrag(shape_)) return entry->generation;
    return (lookPreview_ ? lookPreview_->dabs : 0) | kTopBit;
}

void GroomSubSceneOverride::drawPreviewLines(MHWRender::MSubSceneContainer& container,
                                             const std::shared_ptr<const StrandSet>& strands) {
    GpuShapePreview* preview = lookPreview_.get();
    if (!preview || !shape_) return;
    // 1. The target: the first strands item drawn as lines the preview can
    // write; ribbons only when the GPU builds them from lines it can rewrite.
    const MString* targetName = nullptr;
    bool ribbonsPassedOver = false;
    for (const MString* name : {&kStrandsItem, &kStrandsDimItem, &kStrandsColoredItem, &kRibbonsItem}) {
        const auto it = itemStates_.find(name->asChar());
        if (it == itemStates_.end() || !it->second.enabled || !it->second.positions || !container.find(*name)) continue;
        if (name == &kRibbonsItem && !it->second.auxiliary0) {
            ribbonsPassedOver = true;
            continue;
        }
        targetName = name;
        break;
    }
    // 2-3. Whether the preview can write it, and why not.
    ItemState* target = targetName ? &itemStates_[targetName->asChar()] : nullptr;
    const bool ribbons = targetName == &kRibbonsItem;
    const auto* ribbonStreams = ribbons ? static_cast<const GpuRibbonStreams*>(target->ribbonStreams.get()) : nullptr;
    const uint64_t points = strands ? strands->pointCount() : 0;
    // Ribbons draw two vertices a point: their lines hold the points.
    const uint64_t drawnPoints = !target   ? 0
                                 : ribbons ? (ribbonStreams ? ribbonStreams->count : 0)
                                           : target->positions->vertexCount();
    std::string why;
    bool usable = false;
    if (!target) {
        why = ribbonsPassedOver ? "the ribbons are built on the CPU" : "the strands are not drawn";
    } else if (!ribbons && target->kind >= 5 && target->kind <= 8) {
        why = "the strands are not drawn as lines";
    } else if (drawnPoints != points || !target->indices) {
        why = "the strands drawn are not the graph's output";
    } else if (!glNamesMeanHere(namesContextOf(*target), lineFrames_ ? lineFrames_->held() : nullptr)) {
        why = "the strands drawn belong to another OpenGL context";
    } else {
        usable = true;
    }
    preview->setDrawn(usable, usable ? std::string() : why);
    // 4. Only a live drag, or a stroke the GPU previews, runs the preview.
    if (!shape_->strokeLive()) preview->reset(*shape_);
    if (!previewRunning()) {
        previewEditRevision_ = 0;
        if (shape_->strokeLive() && !preview->planState.planned && gpuPreviewEnabled()) preview->plan(*shape_);
        if (target && gpuLinesInItem_ && gpuDrawnItem_ == targetName->asChar())
            restoreItemBuffers(container, gpuDrawnItem_);
        preview->dropDisplayBuffers();
        return;
    }
    if (!usable) return;
    // 5. The run key: the drag's generation or the re-plans, with the strands.
    const std::pair<uint64_t, uint64_t> key{previewRunKey(), shape_->strandsVersion()};
    if (key == lastPreviewKey_ && !previewRerun_) return;
    lastPreviewKey_ = key;
    previewRerun_ = false;
    // 6. The target's streams; for ribbons the lines they are built from.
    ViewportLines lines;
    lines.pointCount = static_cast<uint32_t>(points);
    if (ribbons) {
        lines.positions = target->auxiliary0.get();
        lines.widths = target->auxiliary1.get();
        if (ribbonStreams->isOpenGL) {
            lines.positionsName = ribbonStreams->names[0];
            lines.widthsName = ribbonStreams->names[1];
        }
    } else {
        lines.positions = target->positions.get();
        if (target->framesFromLines && target->normals && target->tangents) {
            lines.normals = target->normals.get();
            lines.tangents = target->tangents.get();
        }
        if (target->coverage && target->uvs && target->uvs->vertexCount() == points) lines.widths = target->uvs.get();
    }
    // 7. The run.
    const auto start = std::chrono::steady_clock::now();
    PreviewBuffers out;
    const DragEntry* drag = liveDrag(shape_);
    const bool ran = drag ? preview->evaluateLinesLive(*shape_, drag->dragged, lines, out)
                          : preview->evaluateLines(*shape_, lines, out);
    if (!ran) return;
    previewEditRevision_ = drag ? drag->generation : 0;
    previewDrew_ = true;
    if (!out.positions) previewOwnsUvs_ = true;
    if (lines.widths) {
        target->uvDigest = target->linesUvTag = 0;
        target->ribbonWords[0] = 0;  // the line uvs' key: the CPU's pairs are uploaded again
    }
    // 8. Ribbons are built again on the GPU from the lines the preview wrote.
    gpuDrawnItem_ = targetName->asChar();
    ItemStats& stats = currentViewportStats().items["gpuPreview"];
    if (ribbons && !rebuildRibbonsFromPreview(*target, out)) {
        stats.writeMs = millisecondsSince(start);
        return;
    }
    // 9.
    stats.writeMs = millisecondsSince(start);
    // 10. Binding: the item's own buffers hold the preview's result (OpenGL;
    // ribbons always, the kernels having written them again).
    MHWRender::MRenderItem* item = container.find(*targetName);
    if (!item || (out.positions && !ribbons)) return;
    if (!ribbons && (!preview->engine || preview->engine->backend() != 1)) return;
    MBoundingBox box = grown(shape_->boundingBox(), preview->bounds);
    if (drawnBoundsValid_ && drawnBounds_.contains(box.min()) && drawnBounds_.contains(box.max())) return;
    const auto bindStart = std::chrono::steady_clock::now();
    box = grown(box, preview->grownBounds);
    if (drawnBoundsValid_) {
        box.expand(drawnBounds_.min());
        box.expand(drawnBounds_.max());
    }
    MHWRender::MVertexBufferArray buffers;
    appendItemBuffers(buffers, *target);
    setItemGeometry(*item, buffers, *target->indices, box);
    drawnBounds_ = box;
    drawnBoundsValid_ = true;
    stats.bindMs = millisecondsSince(bindStart);
}

bool GroomSubSceneOverride::rebuildRibbonsFromPreview(ItemState& ribbons, const PreviewBuffers& out) {
    try {
        gpu::LineFrames* frames = lineFrames_ ? lineFrames_->frames() : nullptr;
        std::array<gpu::NativeBuffer, 9> h{};
        if (frames) h = ribbonHandles(ribbons);
        // The preview's own output buffers, when it wrote those, hold the lines.
        gpu::NativeBuffer linePositions = h[0], lineUvs = h[1];
        if (out.positions && frames && frames->backend() == 1) {
            linePositions = gpu::glName(uint32_t(openGLBufferName(out.positions)));
            if (out.widths) lineUvs = gpu::glName(uint32_t(openGLBufferName(out.widths)));
        }
        if (!frames || !linePositions || !lineUvs) throw std::runtime_error("no lines to make the ribbons from");
        faceRibbons(*frames, ribbons, linePositions, lineUvs);
        previewOwnsUvs_ = true;
        return true;
    } catch (const std::exception& error) {
        if (lineFrames_) lineFrames_->disable(error.what());
        MGlobal::displayWarning(MString("Quorvane: the ribbons are built on the CPU (") + error.what() + ")");
        displayBuilder_.invalidate(0);
        return false;
    }
}

void GroomSubSceneOverride::restoreItemBuffers(MHWRender::MSubSceneContainer& container, const std::string& name) {
    MHWRender::MRenderItem* item = container.find(MString(name.c_str()));
    const auto it = itemStates_.find(name);
    if (item && it != itemStates_.end() && it->second.positions && it->second.indices) {
        MHWRender::MVertexBufferArray buffers;
        appendItemBuffers(buffers, it->second);
        setItemGeometry(*item, buffers, *it->second.indices, shape_->boundingBox());
    }
    if (name == gpuDrawnItem_) {
        gpuLinesInItem_ = false;
        previewRerun_ = true;
        drawnBoundsValid_ = false;
    }
}

bool GroomSubSceneOverride::itemRewritten(const std::string& name) {
    if (name != gpuDrawnItem_) return true;
    // The CPU's streams replaced the preview's: the next run writes again.
    gpuLinesInItem_ = false;
    previewRerun_ = true;
    drawnBoundsValid_ = false;
    return false;
}

void GroomSubSceneOverride::endPreviewDrawing() {
    if (!previewDrew_ || previewRunning()) return;
    // The preview wrote the item's own streams: the CPU draws them again.
    if (previewOwnsUvs_) displayBuilder_.invalidate(0);
    previewDrew_ = previewOwnsUvs_ = false;
}

bool overrideShowsDrag(GroomShape* shape, uint64_t revision) {
    if (revision == 0) return false;
    const auto range = overrideRegistry().equal_range(shape);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->previewEditRevision() == revision) return true;
    return false;
}

}  // namespace quorvane::maya
