// The override's life cycle: creation and destruction, the cheap change test
// Maya asks every frame, and the update that rebuilds what changed. Stages
// whose resources are not made yet here (GPU line frames, the look preview,
// hair shading, textures, level of detail, the density grid) answer as they
// do without their resource.

#include "groom_subscene_override.h"
#include "card_shader_textures.h"
#include "crash_thread_stacks.h"

#include "material_color.h"
#include "light_linking.h"
#include "shader_selection.h"

#include "item_catalogue.h"
#include "viewport_theme.h"

#include "groom_shape.h"
#include "gpu_line_write.h"
#include "gpu_kernels_wait.h"
#include "gpu_look_preview.h"
#include "line_frames_holder.h"

#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFrameContext.h>
#include <maya/MGlobal.h>
#include <maya/MHWGeometryUtilities.h>
#include <maya/MPlug.h>
#include <maya/MRenderer.h>
#include <maya/MSubSceneContainer.h>
#include <maya/MTime.h>

#include <quorvane/foundation/hair_color.h>

#include <chrono>
#include <cmath>
#include <exception>

namespace quorvane::maya {

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) / 1e6;
}

GroomShape* groomShapeOf(const MObject& node) {
    if (node.isNull()) return nullptr;
    return dynamic_cast<GroomShape*>(MFnDependencyNode(node).userNode());
}

std::array<float, 3> translationOf(const MMatrix& m) {
    return {float(m[3][0]), float(m[3][1]), float(m[3][2])};
}

}  // namespace

std::multimap<GroomShape*, GroomSubSceneOverride*>& overrideRegistry() {
    static std::multimap<GroomShape*, GroomSubSceneOverride*> registry;
    return registry;
}

bool drawApiIsDirectX11() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    return renderer && renderer->drawAPI() == MHWRender::kDirectX11;
}

MHWRender::MPxSubSceneOverride* GroomSubSceneOverride::creator(const MObject& node) {
    return new GroomSubSceneOverride(node);
}

GroomSubSceneOverride::GroomSubSceneOverride(const MObject& node)
    : MPxSubSceneOverride(node),
      lineFrames_(std::make_unique<LineFramesHolder>()),
      shape_(groomShapeOf(node)),
      shapeObject_(node) {
    displayBuilder_.setRetain(false);
    displayBuilder_.setLinesByReference(true);
    displayBuilder_.setRibbonsByReference(true);
    if (shape_) {
        lookPreview_ = std::make_unique<GpuShapePreview>(shape_);
        overrideRegistry().emplace(shape_, this);
    }
}

GroomSubSceneOverride::~GroomSubSceneOverride() {
    unwatchMaterial();
    unwatchPrototypes();
    auto& registry = overrideRegistry();
    auto range = registry.equal_range(shape_);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
            registry.erase(it);
            break;
        }
    }
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    const MHWRender::MShaderManager* shaders = renderer ? renderer->getShaderManager() : nullptr;
    if (shaders) {
        for (auto& entry : itemStates_) {
            if (entry.second.shader) shaders->releaseShader(entry.second.shader);
            entry.second.shader = nullptr;
        }
    }
    releaseLodDrawing();
}

MHWRender::DrawAPI GroomSubSceneOverride::supportedDrawAPIs() const {
    return static_cast<MHWRender::DrawAPI>(MHWRender::kOpenGL | MHWRender::kOpenGLCoreProfile |
                                           MHWRender::kDirectX11);
}

bool GroomSubSceneOverride::readBoolPlug(const MObject& attribute) const {
    return MPlug(shapeObject_, attribute).asBool();
}
float GroomSubSceneOverride::readFloatPlug(const MObject& attribute) const {
    return MPlug(shapeObject_, attribute).asFloat();
}

double GroomSubSceneOverride::shapeTime() const {
    return MPlug(shapeObject_, GroomShape::time).asMTime().as(MTime::kSeconds);
}

bool GroomSubSceneOverride::isShapeVisible() const {
    MDagPathArray paths;
    if (!MDagPath::getAllPathsTo(shapeObject_, paths)) return true;
    for (unsigned int i = 0; i < paths.length(); ++i) {
        if (paths[i].isVisible()) return true;
    }
    return false;
}

std::array<float, 4> GroomSubSceneOverride::shapeWireframeColor() const {
    MDagPathArray paths;
    if (!MDagPath::getAllPathsTo(shapeObject_, paths) || paths.length() == 0) return {0.0f, 0.0f, 0.0f, 1.0f};
    const MColor c = MHWRender::MGeometryUtilities::wireframeColor(paths[0]);
    return {c.r, c.g, c.b, 1.0f};
}

bool GroomSubSceneOverride::needsRebuild() const {
    const bool visible = isShapeVisible();
    if (visible != lastVisible_) return true;
    if (!visible) return false;
    shape_->frameStrands();
    if (shape_->backgroundCommitPending()) return false;
    if (shape_->frameStamp() != frameStamp_ || shape_->drawVersion != displayRevision_) return true;
    if (viewportTheme().version != themeVersion_) return true;
    if (shape_->guideSelectionKey() != selectionHash_) return true;
    if (shape_->scalpMapView().version != scalpMapKey_) return true;
    if (cardMaps_.cardMapsChanged()) return true;
    if (prototypeMeshesChanged()) return true;
    if (lookPreview_ && previewRunning() && previewRunKey() != lastPreviewKey_.first) return true;
    return materialPending_ && readBoolPlug(GroomShape::useMaterialColor);
}

bool GroomSubSceneOverride::requiresUpdate(const MHWRender::MSubSceneContainer&,
                                           const MHWRender::MFrameContext& frameContext) const {
    if (!shape_) return false;
    try {
        if (!guideDots_.empty()) {
            int x = 0, y = 0, width = 0, height = 0;
            frameContext.getViewportDimensions(x, y, width, height);
            const MMatrix viewProjection = frameContext.getMatrix(MHWRender::MFrameContext::kViewProjMtx);
            if (height != dotsViewportHeight_ || !viewProjection.isEquivalent(dotsViewProjection_, 1e-10)) {
                dotsViewportHeight_ = height;
                dotsViewProjection_ = viewProjection;
                uiDirty_ = true;
            }
        }
        if (!overlayOccluders_.empty() && !overlayGeometry_.empty() &&
            readBoolPlug(GroomShape::displayOverlaysOnTop)) {
            if (!cameraKnown_) return true;
            const auto eye = translationOf(frameContext.getMatrix(MHWRender::MFrameContext::kViewInverseMtx));
            const double dx = eye[0] - cameraPosition_[0], dy = eye[1] - cameraPosition_[1],
                         dz = eye[2] - cameraPosition_[2];
            const double pull = overlayPull_ < 0.001f ? 0.001 : double(overlayPull_);
            if (std::sqrt(dx * dx + dy * dy + dz * dz) > 1e-4 * pull) return true;
        }
        if (gpuRibbons_ && ribbonsMoved(frameContext)) return true;
        if (lodViewChanged(frameContext)) return true;
        if (cardWiresShown_) {
            const auto color = shapeWireframeColor();
            for (int i = 0; i < 4; ++i) {
                if (!(color[i] == cardWireColor_[i])) return true;  // a NaN differs too
            }
        }
        return needsRebuild();
    } catch (const std::exception&) {
        return true;
    }
}

void GroomSubSceneOverride::update(MHWRender::MSubSceneContainer& container,
                                   const MHWRender::MFrameContext& frameContext) {
    // The viewport may update on a thread of its own.
    enterFromHost();
    ViewportStats& current = currentViewportStats();
    current = ViewportStats();
    const Clock::time_point start = Clock::now();
    try {
        updateGuarded(container, frameContext);
    } catch (const std::exception& error) {
        container.clear();
        resetDrawing();
        MGlobal::displayWarning(MString("Quorvane: the viewport could not draw the groom (") + error.what() +
                                "); lower previewDensity or previewPointBudget.");
        return;
    }
    current.updateMs = msSince(start);
    if (!current.items.empty()) {
        current.serial = publishedViewportStats().serial + 1;
        publishedViewportStats() = current;
    }
}

void GroomSubSceneOverride::readDisplaySettings(DisplaySettings& s) const {
    const MObject& n = shapeObject_;
    const Vec3f material{materialColor_[0], materialColor_[1], materialColor_[2]};
    s.hair_color = perStrandColors_ && !hairShading_ ? displayHairColor(material) : material;
    s.strand_look_colors = perStrandColors_;
    s.appearance_colors = !hairShading_;
    s.color_mode = MPlug(n, GroomShape::strandColorMode).asShort();
    s.color_source = MPlug(n, GroomShape::strandColorSource).asString().asChar();
    s.color_min = MPlug(n, GroomShape::strandColorMin).asFloat();
    s.color_max = MPlug(n, GroomShape::strandColorMax).asFloat();
    s.ribbons = readBoolPlug(GroomShape::displayRibbons);
    s.ribbon_width_scale = readFloatPlug(GroomShape::ribbonWidthScale);
    s.width_coverage = widthCoverage_;
    s.coverage_density = readBoolPlug(GroomShape::displayCoverageDensity);
    s.lighting = readBoolPlug(GroomShape::displayLighting);
    s.sculpt_display = MPlug(n, GroomShape::sculptDisplay).asShort();
    s.cards_view = shape_->showsCards();
    s.draw_cards = s.cards_view && !shape_->outCardsConnected();
    s.strand_mesh_view = readBoolPlug(GroomShape::displayStrandMesh);
    s.draw_strand_mesh = s.strand_mesh_view && !shape_->strandMeshConnected();
    s.instances = readBoolPlug(GroomShape::displayInstances);
    s.show_hair = readBoolPlug(GroomShape::displayHair);
    s.guides = readBoolPlug(GroomShape::displayGuides);
    s.tubes = readBoolPlug(GroomShape::displayTubes);
    s.guide_width = readFloatPlug(GroomShape::guideWidth);
    s.guide_color_mode = MPlug(n, GroomShape::guideColorMode).asShort();
    s.guide_color_layer = MPlug(n, GroomShape::guideColorLayer).asString().asChar();
    s.isolate_group = MPlug(n, GroomShape::isolateGroup).asString().asChar();
    s.guide_points = MPlug(n, GroomShape::guidePoints).asShort();
    s.guide_smoothing = MPlug(n, GroomShape::guideSmoothing).asInt();
    s.hidden_guide_groups = MPlug(n, GroomShape::hiddenGuideGroups).asString().asChar();
    s.guide_group_colors = MPlug(n, GroomShape::guideGroupColors).asString().asChar();
    s.group_palette_seed = transformNameOf(n);
    s.flow = readBoolPlug(GroomShape::displayFlow);
    s.theme = viewportTheme();
}

void GroomSubSceneOverride::resetDrawing() {
    for (auto& entry : itemStates_) entry.second.release();
    releaseLodDrawing();
    strandsLines_.reset();
    coloredStrandsLines_.reset();
    displayBuilder_.invalidateAll();
    itemBuffers_.clear();
    overlayGeometry_.clear();
    frameStamp_ = displayRevision_ = selectionHash_ = ~0ull;
    themeVersion_ = 0;
    materialPending_ = true;
    guideDots_.clear();
    guideDotColors_.clear();
    uiDirty_ = true;
}

void GroomSubSceneOverride::onTimeChanged(MHWRender::MSubSceneContainer&) {
    ++timeChanges_;
    for (const MString* name : {&kStrandsItem, &kStrandsDimItem, &kStrandsColoredItem, &kRibbonsItem}) {
        auto it = itemStates_.find(name->asChar());
        if (it == itemStates_.end()) continue;
        ItemState& state = it->second;
        state.kind = -1;
        state.colorVersion = state.linesVersion = state.uvDigest = state.linesUvTag = 0;
        state.ribbonWords = {};
    }
    displayBuilder_.invalidate(0);
}

void GroomSubSceneOverride::updateGuarded(MHWRender::MSubSceneContainer& container,
                                          const MHWRender::MFrameContext& frameContext) {
    if (!shape_ || !MHWRender::MRenderer::theRenderer()) return;
    // The OpenGL kernels build over several updates; each one advances them.
    if (gpuPreviewEnabled()) pollGpuKernels();
    ViewportStats& stats = currentViewportStats();
    // 1. Camera.
    cameraPosition_ = translationOf(frameContext.getMatrix(MHWRender::MFrameContext::kViewInverseMtx));
    cameraKnown_ = true;
    overlayNames_.clear();
    // 2. Visibility: a hidden shape holds no items or buffers.
    lastVisible_ = isShapeVisible();
    if (!lastVisible_) {
        container.clear();
        resetDrawing();
        return;
    }
    // 3. Pull the frame (runs the compute when dirty); 4. a busy shape keeps its items.
    Clock::time_point stage = Clock::now();
    shape_->frameStrands();
    stats.pullMs = msSince(stage);
    if (shape_->backgroundCommitPending()) return;
    const Clock::time_point settingsStart = Clock::now();
    // 5. Keys.
    shape_->setPendingReason(0);
    themeVersion_ = viewportTheme().version;
    frameStamp_ = shape_->frameStamp();
    displayRevision_ = shape_->drawVersion;
    selectionHash_ = shape_->guideSelectionKey();
    // 6. Time: a change from the initial 0 is the first frame, not a new time.
    const double now = shapeTime();
    if (!(now == sceneTime_)) {
        if (sceneTime_ != 0.0) onTimeChanged(container);
        sceneTime_ = now;
    }
    // 7. Width coverage; 8. GPU ribbons with the line-frames engine, facing the camera.
    const bool coverage = readBoolPlug(GroomShape::displayWidthCoverage);
    if (coverage != widthCoverage_) {
        widthCoverage_ = coverage;
        displayBuilder_.invalidate(0);
    }
    const bool gpuRibbons = readBoolPlug(GroomShape::displayRibbons) && lineFrames_->frames() != nullptr;
    if (gpuRibbons != gpuRibbons_) {
        gpuRibbons_ = gpuRibbons;
        displayBuilder_.invalidate(0);
    }
    if (gpuRibbons_) captureRibbonCamera(frameContext);
    // 9. Hair shading, and the lights linked away from the groom.
    updateHairShading();
    // 10. Material: the assigned shader's colour, or the groom's own.
    {
        const MaterialColor material = hairColorFromMaterial(shapeObject_, {shape_->frameStrands(), &colorCache_});
        materialColor_ = material.color;
        perStrandColors_ = material.perStrand;
        watchMaterialNodes(material.shadingGroup, material.shader);
        materialPending_ = false;
    }
    // 11. Settings; 12. inputs.
    DisplaySettings settings;
    readDisplaySettings(settings);
    // The strands at rest when the GPU follows the scalp, else those the CPU carried.
    DisplayInputs inputs = followInputs(settings, shape_->strokeLive());
    GroomShape* shape = shape_;
    inputs.selection = [shape] { return shape->softSelection(); };
    inputs.selection_hash = selectionHash_;
    readPrototypeMeshes(inputs, settings);
    inputs.scalp_map = shape_->scalpMapView();
    scalpMapKey_ = inputs.scalp_map.version;
    updateItemTextures(inputs, settings);
    inputs.allow_recolor = false;
    if (inputs.strands) {
        // The colours can be replaced in place only on a built coloured item of these points.
        const auto it = itemStates_.find(kStrandsColoredItem.asChar());
        inputs.allow_recolor = it != itemStates_.end() && coloredStrandsReady(container, it->second.pointCount);
    }
    // 13. The end of a GPU preview.
    endPreviewDrawing();
    // 14. A kept dimmed build is dropped when the shape is no longer brushed.
    if (!shape_->isBrushTarget() && releaseParkedItem(displayBuilder_, 0)) {
        const float zero[4] = {0, 0, 0, 0};
        updateItem(container, kStrandsDimItem, zero, 0, nullptr, 1.0f, nullptr);
    }
    // 15. Items Maya dropped are built again.
    for (int kind = 0; kind < kDisplayItemKinds; ++kind) {
        const MString& name = displayItemRenderName(kind);
        const auto it = itemStates_.find(name.asChar());
        if (it != itemStates_.end() && it->second.enabled && !container.find(name)) {
            displayBuilder_.invalidate(displayBuilder_.items[size_t(kind)].part);
        }
    }
    stats.settingsMs = msSince(settingsStart);
    // 16. Build.
    stage = Clock::now();
    displayBuilder_.update(inputs, settings);
    stats.buildMs = msSince(stage);
    // 17-19. Items and card wires.
    stage = Clock::now();
    overlayPull_ = displayBuilder_.overlay_pull;
    collectOverlayOccluders();
    guideDotSize_ = displayBuilder_.point_size;
    if (!displayBuilder_.guide_dot_positions.empty()) {
        guideDots_ = displayBuilder_.guide_dot_positions;
        guideDotColors_ = displayBuilder_.guide_dot_colors;
        const Vec3f centre = settings.theme.clump_centers;
        uint64_t centres = 0;
        for (const Vec3f& c : guideDotColors_) centres += (c.x == centre.x && c.y == centre.y && c.z == centre.z);
        viewportCounters().dots = guideDots_.size();
        viewportCounters().clumpCenterDots = centres;
    }
    publishItems(container, displayBuilder_);
    finishFollow(container);
    stats.uploadMs = msSince(stage);
    // 20-21. Card textures, and overlays pulled to this camera.
    stage = Clock::now();
    bindCardItemTextures(container);
    pullOverlays();
    uiDirty_ = true;
    stats.afterMs = msSince(stage);
    // The preview's lines go in the strands item.
    stage = Clock::now();
    drawPreviewLines(container, inputs.strands);
    stats.previewMs = msSince(stage);
    // 25-26. GPU ribbons face this camera; the level of detail for this view.
    stage = Clock::now();
    if (gpuRibbons_) refaceRibbons();
    stats.facing = gpuRibbons_;
    updateLodItems(container, frameContext);
    stats.lodMs = msSince(stage);
    // 27. The density grid last: it splats the items as drawn and reaches
    // the level items' shaders made just above.
    stage = Clock::now();
    updateHairGrid(frameContext);
    stats.gridMs = msSince(stage);
}

void GroomSubSceneOverride::publishItems(MHWRender::MSubSceneContainer& container, const DisplayBuilder& builder) {
    std::shared_ptr<const DisplayGeometry> cardGeometry;
    bool cardsRebuilt = false;
    for (int kind = 0; kind < kDisplayItemKinds; ++kind) {
        const DisplayItem& item = builder.items[size_t(kind)];
        const MString& name = displayItemRenderName(kind);
        const float* color = item.color.data();
        if (item.rebuilt) {
            const bool empty = !item.geometry || item.geometry->empty();
            if (kind == 14) {
                cardsRebuilt = true;
                if (!empty) cardGeometry = item.geometry;
            }
            if (kind == 1 || kind == 2) {
                auto lines = item.geometry && !item.geometry->line_ribbons ? item.geometry->lines : nullptr;
                (kind == 1 ? strandsLines_ : coloredStrandsLines_) = lines;
            }
            if (empty) {
                hideItem(container, name);
            } else if (!(item.changes && updateChangedStrands(container, name, color, item))) {
                updateItem(container, name, color, depthPriorityOfLayer(item.layer), item.geometry, item.line_width,
                           kind == 15 ? scalpMapTexture_.texture() : nullptr);
            }
        } else if (item.recolor) {
            recolorStrands(container, item.recolored, color);
        } else if (kind != 15) {
            restyleItem(container, name, color, item.line_width);
        } else if (scalpMapTexture_.texture()) {
            const auto it = itemStates_.find(name.asChar());
            if (it != itemStates_.end() && it->second.kind == 8)
                setTextureShaderMap(it->second.shader, scalpMapTexture_.texture());
        }
    }
    updateCardWires(container, cardsRebuilt, cardGeometry);
}

void GroomSubSceneOverride::invalidateStrandsForRedraw() {
    displayBuilder_.invalidate(0);
    frameStamp_ = ~0ull;
    MHWRender::MRenderer::setGeometryDrawDirty(shapeObject_, true);
}

void invalidateAllStrands() {
    for (auto& entry : overrideRegistry()) {
        GroomSubSceneOverride* override = entry.second;
        override->invalidateStrandsForRedraw();
    }
}

}  // namespace quorvane::maya

namespace quorvane::maya {

// Switching re-makes the strands and cards for the other shaders once; the
// light linking walk over the scene runs at most once a second.
void GroomSubSceneOverride::updateHairShading() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    const MHWRender::MShaderManager* manager = renderer ? renderer->getShaderManager() : nullptr;
    const bool on = MPlug(shapeObject_, GroomShape::displayHairShading).asShort() == 1 && manager &&
                    hairShaderAvailable(*manager);
    if (on != hairShading_) {
        hairShading_ = on;
        displayBuilder_.invalidate(0);
        displayBuilder_.invalidate(6);
    }
    if (!on) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (lightsCheckedAt_ != kLightsNeverChecked && now - lightsCheckedAt_ <= 1000000000) return;
    lightsCheckedAt_ = now;
    if (!hairGroom_) hairGroom_ = std::make_shared<HairGroomState>();
    MDagPath path;
    if (MDagPath::getAPathTo(shapeObject_, path)) hairGroom_->ignoredLights = ignoredLightsOf(path);
}

}  // namespace quorvane::maya
