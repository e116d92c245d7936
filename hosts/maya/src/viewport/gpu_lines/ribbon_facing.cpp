// Ribbons facing the camera: the camera taken each update while the GPU
// builds the ribbons, the kernels run again when the view moved, and the
// thin companion item that draws as lines the part narrower than a pixel.

#include "gpu_line_write.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "line_frames_holder.h"
#include "ribbon_camera.h"

#include "groom_shape.h"
#include "shader_selection.h"

#include <maya/MFrameContext.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MSubSceneContainer.h>

namespace quorvane::maya {

namespace {
const MString kThinRibbonsItem("quorvaneRibbonsThin");
}  // namespace

void GroomSubSceneOverride::captureRibbonCamera(const MHWRender::MFrameContext& frameContext) {
    int x = 0, y = 0, width = 0, height = 0;
    frameContext.getViewportDimensions(x, y, width, height);
    ribbonCamera_ = std::make_shared<RibbonCamera>(
        ribbonCameraOf(frameContext.getMatrix(MHWRender::MFrameContext::kViewInverseMtx),
                       frameContext.getMatrix(MHWRender::MFrameContext::kProjectionMtx),
                       frameContext.getMatrix(MHWRender::MFrameContext::kViewProjMtx), height));
}

gpu::RibbonView GroomSubSceneOverride::ribbonView() const {
    gpu::RibbonView view;
    if (!ribbonCamera_) return view;
    for (int a = 0; a < 3; ++a) view.eye[a] = ribbonCamera_->eye[size_t(a)];
    view.orthographic = ribbonCamera_->orthographic;
    view.pixelSize = ribbonCamera_->pixelSize;
    view.minPixels = 1.0f;
    return view;
}

void GroomSubSceneOverride::faceRibbons(gpu::LineFrames& frames, ItemState& state, gpu::NativeBuffer linePositions,
                                        gpu::NativeBuffer lineUvs) {
    const std::array<gpu::NativeBuffer, 9> h = ribbonHandles(state);
    const bool lit = state.framesFromLines;
    const Vec3f light = ribbonLightDirection();
    const float l3[3] = {light.x, light.y, light.z};
    const gpu::RibbonStreams targets{h[2], lit ? h[3] : nullptr, lit ? h[4] : nullptr, lit ? nullptr : h[6]};
    if (!state.thinRibbons) {
        frames.computeRibbons(linePositions, lineUvs, state.ribbonFactor, lit, targets, l3, nullptr);
        return;
    }
    gpu::RibbonView view = ribbonView();
    view.unshaded = !lit;
    frames.computeRibbons(linePositions, lineUvs, state.ribbonFactor, lit, targets, l3, &view);
    if (h[7] && h[8]) frames.splitRibbons(h[7], h[8], linePositions, lineUvs, state.ribbonFactor, view, 1.0f);
    if (ribbonCamera_) {
        facedViewProjection_ = ribbonCamera_->viewProjection;
        facedPixelSize_ = ribbonCamera_->pixelSize;
    }
}

bool GroomSubSceneOverride::ribbonsMoved(const MHWRender::MFrameContext& frameContext) const {
    if (!ribbonCamera_) return true;
    int x = 0, y = 0, width = 0, height = 0;
    frameContext.getViewportDimensions(x, y, width, height);
    const MMatrix viewProjection = frameContext.getMatrix(MHWRender::MFrameContext::kViewProjMtx);
    return height != ribbonCamera_->height || !viewProjection.isEquivalent(ribbonCamera_->viewProjection, 1e-10);
}

void GroomSubSceneOverride::refaceRibbons() {
    auto it = itemStates_.find(kRibbonsItem.asChar());
    if (it == itemStates_.end() || !ribbonCamera_) return;
    ItemState& state = it->second;
    if (!state.thinRibbons || !state.ribbonStreams) return;
    if (facedViewProjection_.isEquivalent(ribbonCamera_->viewProjection, 1e-10) &&
        facedPixelSize_ == ribbonCamera_->pixelSize)
        return;
    gpu::LineFrames* frames = lineFrames_ ? lineFrames_->held() : nullptr;
    const std::array<gpu::NativeBuffer, 9> h = ribbonHandles(state);
    if (!frames || !h[0] || !h[1]) return;
    try {
        faceRibbons(*frames, state, h[0], h[1]);
        ++currentViewportStats().items[kRibbonsItem.asChar()].refaced;
    } catch (const std::exception& error) {
        lineFrames_->disable(error.what());
        MGlobal::displayWarning(MString("Quorvane: the ribbons are built on the CPU (") + error.what() + ")");
    }
}

void GroomSubSceneOverride::updateThinRibbons(MHWRender::MSubSceneContainer& container, ItemState& ribbons,
                                              MHWRender::MRenderItem& ribbonsItem, const float* color,
                                              float lineWidth) {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    const MHWRender::MShaderManager* manager = renderer ? renderer->getShaderManager() : nullptr;
    const int32_t kind = ribbons.kind;
    const bool kindDraws = kind == 0 || kind == 1 || kind == 2 || kind == 9;
    if (!manager || !ribbons.thinIndices || !ribbons.shader || !ribbons.positions || !ribbons.uvs || !kindDraws) {
        removeThinRibbons(container);
        return;
    }
    const bool lit = kind == 2 || kind == 9;
    const bool coverage =
        MPlug(shapeObject_, GroomShape::displayWidthCoverage).asBool() && (lit || strandLinesShaderCompiles(*manager));
    ItemState& thin = itemStates_[kThinRibbonsItem.asChar()];
    MHWRender::MRenderItem* item = container.find(kThinRibbonsItem);
    if (!takeShader(thin, kind, coverage, ribbons.hairEffect, ribbons.hasColors, false, item) || !thin.shader) {
        removeThinRibbons(container);
        return;
    }
    if (!item) {
        item = MHWRender::MRenderItem::Create(kThinRibbonsItem, MHWRender::MRenderItem::MaterialSceneItem,
                                              MHWRender::MGeometry::kLines);
        item->setDrawMode(MHWRender::MGeometry::kAll);
        item->setShader(thin.shader);
        container.add(item);
    }
    item->depthPriority(ribbonsItem.depthPriority());
    // The ribbons' parameters with the companion's shader and coverage in place.
    std::swap(ribbons.shader, thin.shader);
    std::swap(ribbons.coverage, thin.coverage);
    setItemShaderParameters(*item, ribbons, color, lineWidth);
    std::swap(ribbons.shader, thin.shader);
    std::swap(ribbons.coverage, thin.coverage);
    MHWRender::MVertexBufferArray buffers;
    buffers.addBuffer("positions", ribbons.positions.get());
    if (lit && ribbons.normals && ribbons.tangents) {
        buffers.addBuffer("normals", ribbons.normals.get());
        buffers.addBuffer("tangents", ribbons.tangents.get());
    }
    buffers.addBuffer("uvs", ribbons.uvs.get());
    if (ribbons.hasColors && ribbons.colors) buffers.addBuffer("colors", ribbons.colors.get());
    setItemGeometry(*item, buffers, *ribbons.thinIndices, shape_->boundingBox());
    item->enable(true);
    thin.enabled = true;
}

}  // namespace quorvane::maya
