// Live previews and brush hooks: what the tools hand the shape's session
// while a stroke or a slider drag is live, the choice of the brush target,
// and the hand-over of a pending stroke commit to the GPU look preview.

#include "groom_shape.h"

#include "gpu_preview_hook.h"
#include "groom_shape/background_settings.h"

#include <maya/M3dView.h>
#include <maya/MPlug.h>
#include <maya/MRenderer.h>

#include <utility>

namespace quorvane::maya {

std::string refusalReason(const MStatus& status) {
    const MString reason = status.errorString();
    return reason.length() > 0 ? reason.asChar() : "Maya refused the change";
}

std::string plugChangeFailure(const MPlug& plug, const MStatus& status) {
    return std::string("could not set ") + plug.name().asChar() + ": " + refusalReason(status);
}

namespace {
MStatus named(const MPlug& plug, const MStatus& status) {
    if (status) return status;
    return MStatus(MStatus::kFailure, MString(plugChangeFailure(plug, status).c_str()));
}
}  // namespace

MStatus setPlugInt(MPlug& plug, int value) { return named(plug, plug.setInt(value)); }
MStatus setPlugString(MPlug& plug, const MString& value) { return named(plug, plug.setString(value)); }

MStatus GroomShape::bumpBrushTick() {
    // brushTick dirties every output, so Maya evaluates the shape again.
    MPlug tick(thisMObject(), brushTick);
    return setPlugInt(tick, tick.asInt() + 1);
}

void setBrushTarget(GroomShape* shape) {
    if (shape != GroomShape::brushTarget) {
        GroomShape* old = GroomShape::brushTarget;
        GroomShape::brushTarget = shape;
        if (old) {
            old->settleFor("setBrushTarget");
            old->finishWarmup(true);
            // The warm graph only serves strokes on the target; keep it while
            // one is still shown there.
            if (!old->groomSession.previewHierarchy() && !old->groomSession.liveStroke()) {
                old->groomSession.dropReducedGraph();
                ++old->drawVersion;
                MHWRender::MRenderer::setGeometryDrawDirty(old->thisMObject(), true);
            }
        }
    }
    if (shape) shape->armWarmup();
}

MStatus GroomShape::setLiveDrag(bool value) {
    if (value == groomSession.liveDrag()) return MStatus::kSuccess;
    settleFor("setLiveDrag");
    groomSession.setLiveDrag(value);
    return bumpBrushTick();
}

void GroomShape::setLiveStroke(bool value) {
    if (value) {
        // A new stroke ends any hold: what is pending commits now.
        finishWarmup(true);
        strokeHold = 0;
        settle(false, nullptr, "setLiveStroke");
    }
    if (value == groomSession.liveStroke()) return;
    ++drawVersion;
    // A tool's live preview records nothing: a refused tick costs only a redraw.
    if (groomSession.setLiveStroke(value)) static_cast<void>(bumpBrushTick());
    MHWRender::MRenderer::setGeometryDrawDirty(thisMObject(), true);
}

bool GroomShape::armStrokePreview() {
    if (!commitPending || pendingKind != 2 || strokeHold != 0) return false;
    if (!asyncCommitEnabled(gpuPreviewEnabled()) || !gpuLookPreviewOf(this)) return false;
    strokeHold = 1;
    return true;
}

MStatus GroomShape::setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> hierarchy, bool final) {
    if (hierarchy && !groomSession.previewHierarchy() && !groomSession.liveStroke()) finishWarmup(true);
    if (hierarchy && !final && strokeHold == 1) {
        groomSession.setPreviewHierarchy(hierarchy, false);
        GpuLookPreview* preview = gpuPreviewEnabled() ? gpuLookPreviewOf(this) : nullptr;
        if (preview) {
            if (preview->plan(*this)) {
                // The GPU shows the stroke; the pending commit waits for the hold to end.
                strokeHold = 2;
                ++chainedJobs;
                return bumpBrushTick();
            }
            preview->reset(*this);
        }
        // The stroke goes the ordinary way: settle, then the CPU preview.
        groomSession.setPreviewHierarchy(nullptr);
    }
    if (!hierarchy) {
        // The idle commit takes what is pending once the hold is gone.
        strokeHold = 0;
    } else if (strokeHold != 2) {
        strokeHold = 0;
        settle(false, nullptr, "setPreviewHierarchy");
    }
    groomSession.setPreviewHierarchy(std::move(hierarchy), final);
    return bumpBrushTick();
}

void GroomShape::previewValueSet(bool notNull, const char* reason) {
    if (!notNull) return;
    strokeHold = 0;
    settle(false, nullptr, reason);
}

void GroomShape::setPreviewOverlays(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) {
    const bool set = parts || flow;
    if (!set && !groomSession.previewPartsSet()) return;
    previewValueSet(set, "setPreviewOverlays");
    groomSession.setPreviewParts(std::move(parts), std::move(flow));
    static_cast<void>(bumpBrushTick());  // a tool's preview: only a redraw is lost
}

void GroomShape::setPreviewSculpt(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                                  std::shared_ptr<const GuideHierarchy> hierarchy) {
    if (!edits && !groomSession.previewSculptSet()) return;
    previewValueSet(edits != nullptr, "setPreviewSculpt");
    groomSession.setPreviewSculpt(node, std::move(edits), std::move(hierarchy));
    static_cast<void>(bumpBrushTick());  // a tool's preview: only a redraw is lost
}

void GroomShape::setPreviewTextureMap(const std::string& name, std::shared_ptr<const Texture> texture,
                                      std::shared_ptr<const TexturePreview> preview) {
    previewValueSet(texture != nullptr, "setPreviewTextureMap");
    paintingMap = texture && preview ? name : std::string();
    painting = texture ? std::move(preview) : nullptr;
    groomSession.setPreviewTexture(name, std::move(texture));
    // Only the scalp-map drawing shows a painted image: redraw, evaluate nothing.
    ++drawVersion;
    MHWRender::MRenderer::setGeometryDrawDirty(thisMObject(), true);
}

std::shared_ptr<const TexturePreview> GroomShape::paintingPreview(const std::string& name) const {
    return !name.empty() && name == paintingMap ? painting : nullptr;
}

void GroomShape::setPreviewVertexMap(const std::string& name, std::shared_ptr<const std::vector<float>> values,
                                     int32_t channels) {
    previewValueSet(values != nullptr, "setPreviewVertexMap");
    groomSession.setPreviewVertexMap(name, std::move(values), channels);
    static_cast<void>(bumpBrushTick());  // a tool's preview: only a redraw is lost
}

void GroomShape::setStrokePreviewPoints(std::vector<Vec3f> points) {
    if (points.size() == strokePreviewPoints.size()) {
        bool same = true;
        for (size_t i = 0; same && i < points.size(); ++i)
            same = points[i].x == strokePreviewPoints[i].x && points[i].y == strokePreviewPoints[i].y &&
                   points[i].z == strokePreviewPoints[i].z;
        if (same) return;
    }
    strokePreviewPoints = std::move(points);
    ++strokePreviewVersion;
    M3dView::scheduleRefreshAllViews();
}

void GroomShape::setStrokePreviewShown(bool value) {
    if (value == strokePreviewShown) return;
    strokePreviewShown = value;
    M3dView::scheduleRefreshAllViews();
}

}  // namespace quorvane::maya
