#pragma once

// The groom shape's Viewport 2.0 drawing: one override per shape node turns
// the shape's evaluated frame into named render items through the engine's
// display building, draws the guide dots, brush line, guide tube outlines and
// the viewing notice as UI drawables, and times every update for the
// viewport timing report.

#include "card_maps.h"
#include "follow_capture.h"
#include "item_state.h"
#include "scalp_map_texture.h"
#include "lod_items.h"
#include "overlay_occluders.h"
#include "prototype_watch.h"
#include "viewport_stats.h"

#include <maya/MBoundingBox.h>
#include <maya/MMatrix.h>
#include <maya/MMessage.h>
#include <maya/MObject.h>
#include <maya/MPxSubSceneOverride.h>
#include <maya/MString.h>

#include <quorvane/display/display.h>

#include "line_frames/line_frames.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class MBoundingBox;

namespace MHWRender {
class MTexture;
class MUIDrawManager;
}  // namespace MHWRender

namespace quorvane::maya {

class GroomShape;
struct HairGroomState;
class LineFramesHolder;
class GpuShapePreview;
struct FollowState;
struct GpuLineWrite;
struct PreviewBuffers;
struct RibbonCamera;

class GroomSubSceneOverride : public MHWRender::MPxSubSceneOverride {
public:
    static MHWRender::MPxSubSceneOverride* creator(const MObject& node);

    explicit GroomSubSceneOverride(const MObject& node);
    ~GroomSubSceneOverride() override;

    MHWRender::DrawAPI supportedDrawAPIs() const override;
    bool requiresUpdate(const MHWRender::MSubSceneContainer& container,
                        const MHWRender::MFrameContext& frameContext) const override;
    void update(MHWRender::MSubSceneContainer& container, const MHWRender::MFrameContext& frameContext) override;
    bool areUIDrawablesDirty() const override;
    bool hasUIDrawables() const override { return true; }
    void addUIDrawables(MHWRender::MUIDrawManager& drawManager, const MHWRender::MFrameContext& frameContext) override;

    // One update without the exception guard of update.
    void updateGuarded(MHWRender::MSubSceneContainer& container, const MHWRender::MFrameContext& frameContext);

    // The item buffers, public for the drawing stages that share them.
    void updateItem(MHWRender::MSubSceneContainer& container, const MString& name, const float* color,
                    unsigned int depthPriority, std::shared_ptr<const DisplayGeometry> geometry, float lineWidth,
                    MHWRender::MTexture* texture);
    bool updateChangedStrands(MHWRender::MSubSceneContainer& container, const MString& name, const float* color,
                              const DisplayItem& item);
    void recolorStrands(MHWRender::MSubSceneContainer& container, const std::shared_ptr<const StrandColors>& colors,
                        const float* color);
    bool coloredStrandsReady(const MHWRender::MSubSceneContainer& container, uint64_t pointCount) const;
    void restyleItem(MHWRender::MSubSceneContainer& container, const MString& name, const float* color,
                     float lineWidth);
    void hideItem(MHWRender::MSubSceneContainer& container, const MString& name);
    void setItemGeometry(MHWRender::MRenderItem& item, const MHWRender::MVertexBufferArray& buffers,
                         const MHWRender::MIndexBuffer& indices, const MBoundingBox& bounds);
    void appendItemBuffers(MHWRender::MVertexBufferArray& buffers, const ItemState& state) const;
    void writeOverlayColors(ItemState& state, const DisplayGeometry& geometry, const std::vector<float>& shares);
    // The cards' outline item (card_wires.cpp).
    void updateCardWires(MHWRender::MSubSceneContainer& container, bool cardsRebuilt,
                         const std::shared_ptr<const DisplayGeometry>& cardGeometry);

    // The strands build again at the next update (the GPU preview switch).
    void invalidateStrandsForRedraw();

    // Read access for tests and the statistics of later stages.
    const std::map<std::string, ItemState>& itemStates() const { return itemStates_; }
    ItemState& itemState(const std::string& name) { return itemStates_[name]; }
    GroomShape* groomShape() const { return shape_; }
    double sceneTime() const { return sceneTime_; }
    uint64_t timeChanges() const { return timeChanges_; }
    bool cardWiresShown() const { return cardWiresShown_; }
    const std::vector<Vec3f>& guideDots() const { return guideDots_; }
    // The guide tube outlines as segment pairs, plain and selected.
    const std::vector<Vec3f>& guideTubeLines() const { return guideTubeLines_; }
    const std::vector<Vec3f>& selectedGuideTubeLines() const { return selectedGuideTubeLines_; }
    void setGuideDotsForTest(std::vector<Vec3f> dots, std::vector<Vec3f> colors, float size);

    // The material watch (material/material_watch.cpp): a node-dirty callback on the
    // shading group and the shader marks the material changed and redraws.
    void watchMaterialNodes(const MObject& group, const MObject& shader);
    static void markMaterialChanged(MObject& node, void* clientData);
    bool materialChanged() const { return materialPending_; }

    // Item textures (textures/override_textures.cpp): the card maps and the
    // scalp map texture, from the map's file or the shape's painting preview.
    CardMapTextures& cardMaps() const { return cardMaps_; }
    ScalpMapTexture& scalpMapTexture() { return scalpMapTexture_; }

    // The level of detail (lod/lod_items.cpp, lod/lod_view_key.cpp): the key of the
    // current draw over the views drawn lately, and the level items.
    LodViewKey viewLodKey(const MHWRender::MFrameContext& frameContext) const;
    void updateLodItems(MHWRender::MSubSceneContainer& container, const MHWRender::MFrameContext& frameContext);
    const LodItems& lodItems() const { return lod_; }
    // Benchmarks that draw lines without a groom keep them as the strands item's.
    void keepStrandLines(std::shared_ptr<const StrandLines> lines) { strandsLines_ = std::move(lines); }

    // Scene meshes (overlay_occluders.cpp, prototype_watch.cpp): the meshes
    // near the groom that stop the overlay pull, and the instance prototypes
    // read from the scene with their node-dirty watch.
    void collectOverlayOccluders();
    bool prototypeMeshesChanged() const;
    void updatePrototypeMeshes(const std::vector<std::string>& names);
    void watchPrototypeMeshes();
    static void markPrototypesChanged(MObject& node, void* clientData);
    OverlayOccluderState& overlayOccluderState() { return occluderState_; }
    const std::vector<std::shared_ptr<const ScalpMesh>>& overlayOccluderMeshes() const { return overlayOccluders_; }
    PrototypeWatch& prototypeWatch() { return prototypeWatch_; }
    float overlayPull() const { return overlayPull_; }
    void setOverlayGeometryForTest(const std::string& name, std::shared_ptr<const DisplayGeometry> geometry) {
        overlayGeometry_[name] = std::move(geometry);
    }

    // GPU line streams (gpu_lines/): the line frames of the viewport's device
    // write the lit lines' streams, carry the strands onto the scalp and
    // build the density grid the hair shaders sample.
    LineFramesHolder& lineFramesHolder() const { return *lineFrames_; }
    bool writeLinesOnGpu(const std::string& name, ItemState& state, const StrandLines& lines,
                         const std::vector<std::pair<uint32_t, uint32_t>>& ranges, bool partialUvs,
                         GpuLineWrite& result);
    // The whole write of a lit item's lines, counted into its statistics.
    bool writeLitLinesOnGpu(const std::string& name, ItemState& state, const DisplayGeometry& geometry, int32_t kind,
                            ItemStats& stats);
    bool rebindStrands(MHWRender::MRenderItem& item, ItemState& state, const float* color, float lineWidth);
    // Ribbons on the GPU (gpu_ribbons.cpp): the nine device handles of the
    // item's ribbon streams (all null without them), the build, the ribbon
    // kernels, and the release of the streams.
    std::array<gpu::NativeBuffer, 9> ribbonHandles(const ItemState& state) const;
    bool buildRibbonsOnGpu(ItemState& state, const DisplayGeometry& geometry, MHWRender::MVertexBufferArray& buffers,
                           GpuLineWrite& result);
    void faceRibbons(gpu::LineFrames& frames, ItemState& state, gpu::NativeBuffer linePositions,
                     gpu::NativeBuffer lineUvs);
    void dropGpuRibbons(ItemState& state);
    void removeThinRibbons(MHWRender::MSubSceneContainer& container);
    // Facing (ribbon_facing.cpp): the camera of this update, the kernels run
    // again when the view moved, and the thin companion item.
    void captureRibbonCamera(const MHWRender::MFrameContext& frameContext);
    gpu::RibbonView ribbonView() const;
    void refaceRibbons();
    bool ribbonsMoved(const MHWRender::MFrameContext& frameContext) const;
    void updateThinRibbons(MHWRender::MSubSceneContainer& container, ItemState& ribbons,
                           MHWRender::MRenderItem& ribbonsItem, const float* color, float lineWidth);
    bool gpuRibbons() const { return gpuRibbons_; }
    const std::shared_ptr<const RibbonCamera>& ribbonCamera() const { return ribbonCamera_; }
    void followOnGpu(gpu::LineFrames& frames, ItemState& state, gpu::NativeBuffer target, uint64_t restVersion,
                     double& megabytes);
    // Tests: a state set here stands in for the frame's until it is cleared.
    void setFollowState(std::shared_ptr<const FollowState> state) {
        followState_ = std::move(state);
        followPinned_ = followState_ != nullptr;
    }
    // Following the scalp (follow_capture.cpp): the display inputs of this
    // frame, with the strands at rest when the GPU moves them; what is kept
    // for the GPU from the frame's follow state (null: nothing); and the end
    // of an update's follow, which hands a failed one back to the CPU.
    DisplayInputs followInputs(const DisplaySettings& settings, bool stroke);
    void keepFollowState(const std::shared_ptr<const FrameFollowState>& frame);
    void finishFollow(MHWRender::MSubSceneContainer& container);
    const FollowState* followState() const { return followState_.get(); }
    const FollowKept& followKept() const { return followKept_; }
    // Carries the strands and ribbons items onto the current scalp.
    void followItemsOnGpu(MHWRender::MSubSceneContainer& container);
    bool followOnCpu() const { return followOnCpu_; }
    void updateHairGrid(const MHWRender::MFrameContext& frameContext);
    // Every hair-shaded item's shader and, while the level items stand in
    // for a hair-shaded base item, each of their slot shaders that exists.
    void forEachHairShader(const std::function<void(MHWRender::MShaderInstance&)>& apply);
    const std::shared_ptr<HairGroomState>& hairGroomState() const { return hairGroom_; }
    bool gridDeferred() const { return gridDeferred_; }
    bool hairShadingOn() const { return hairShading_; }
    const MObject& shapeNode() const { return shapeObject_; }

    // The GPU look preview of the shape and its hand-off into the strands
    // items (preview_hand_off/gpu_preview_hand_off.cpp).
    GpuShapePreview* lookPreview() const { return lookPreview_.get(); }
    void drawPreviewLines(MHWRender::MSubSceneContainer& container, const std::shared_ptr<const StrandSet>& strands);
    void restoreItemBuffers(MHWRender::MSubSceneContainer& container, const std::string& name);
    bool previewRunning() const;
    // Every CPU rewrite or removal of an item tells the preview hand-off;
    // false when it was the item the preview draws in.
    bool itemRewritten(const std::string& name);
    uint64_t previewEditRevision() const { return previewEditRevision_; }
    const std::string& gpuDrawnItem() const { return gpuDrawnItem_; }

private:
    void updateItemTextures(DisplayInputs& inputs, DisplaySettings& settings);
    void bindCardItemTextures(MHWRender::MSubSceneContainer& container);
    // Level of detail (lod/lod_items.cpp, lod/lod_view_key.cpp).
    bool lodActive() const;
    bool lodViewChanged(const MHWRender::MFrameContext& frameContext) const;
    const StrandLines* lodLinesOf(const std::string& name) const;
    std::string lodBaseItem(const MHWRender::MSubSceneContainer& container) const;
    ClumpLodSettings lodSettings(const ItemState& base) const;
    void clearLodItems(MHWRender::MSubSceneContainer& container);
    void removeLodImpostors(MHWRender::MSubSceneContainer& container);
    void updateLodImpostors(MHWRender::MSubSceneContainer& container, const StrandLines& lines, const float* color,
                            float lineWidth, unsigned int depthPriority, uint64_t impostorHash);
    void releaseLodDrawing();
    mutable LodItems lod_;  // its view cache is kept by the const change test too
    void readPrototypeMeshes(DisplayInputs& inputs, const DisplaySettings& settings);
    void unwatchPrototypes();
    void pullOverlays();
    OverlayOccluderState occluderState_;
    mutable PrototypeWatch prototypeWatch_;  // the update test checks stamps
    // The preview's run key: the drag's generation, or its re-plans with the top bit set.
    uint64_t previewRunKey() const;
    // After the preview stops, the strands it wrote are built again.
    void endPreviewDrawing();
    // The ribbons built on the GPU from the lines a preview run wrote; false
    // (the CPU builds them next) with the warning.
    bool rebuildRibbonsFromPreview(ItemState& ribbons, const PreviewBuffers& out);
    std::unique_ptr<GpuShapePreview> lookPreview_;
    std::string gpuDrawnItem_;
    bool gpuLinesInItem_ = false, previewRerun_ = false, drawnBoundsValid_ = false;
    MBoundingBox drawnBounds_;
    std::pair<uint64_t, uint64_t> lastPreviewKey_{~0ull, ~0ull};
    uint64_t previewEditRevision_ = 0;
    bool previewDrew_ = false, previewOwnsUvs_ = false;

    std::unique_ptr<LineFramesHolder> lineFrames_;
    std::shared_ptr<const FollowState> followState_;
    FollowKept followKept_;
    bool followPinned_ = false;
    uint64_t gridKey_ = 0;
    int64_t gridSkips_ = 0;
    bool gridDeferred_ = false;
    uint64_t gridCheckedVolume_ = 0;
    std::shared_ptr<const RibbonCamera> ribbonCamera_;
    MMatrix facedViewProjection_;
    // The pixel size the ribbons were faced for: a resize keeps the
    // projection but changes how wide a pixel is.
    float facedPixelSize_ = -1.0f;

    void unwatchMaterial();
    // Life cycle and change keys (groom_subscene_override.cpp).
    bool needsRebuild() const;
    bool isShapeVisible() const;
    std::array<float, 4> shapeWireframeColor() const;
    void readDisplaySettings(DisplaySettings& settings) const;
    void resetDrawing();
    void onTimeChanged(MHWRender::MSubSceneContainer& container);
    bool readBoolPlug(const MObject& attribute) const;
    float readFloatPlug(const MObject& attribute) const;
    double shapeTime() const;
    void publishItems(MHWRender::MSubSceneContainer& container, const DisplayBuilder& builder);

    // Buffers (item_buffers.cpp, item_shaders.cpp).
    int32_t chooseKind(const DisplayGeometry& geometry, float lineWidth, const MHWRender::MTexture* texture) const;
    bool takeShader(ItemState& state, int32_t kind, bool coverage, bool hairEffect, bool hasColors, bool thick,
                    MHWRender::MRenderItem* item);
    void setItemShaderParameters(MHWRender::MRenderItem& item, ItemState& state, const float* color, float lineWidth);
    bool drawsWidthAsCoverage(const DisplayGeometry& geometry, int32_t kind, bool hairEffect) const;
    void bindItem(MHWRender::MRenderItem& item, ItemState& state, const MHWRender::MVertexBufferArray& buffers,
                  ItemStats& stats);
    void emptyItem(MHWRender::MSubSceneContainer& container, const MString& name, ItemState& state);
    void uploadOverlayColors(const std::string& name, const std::shared_ptr<const DisplayGeometry>& geometry,
                             ItemState& state, MHWRender::MVertexBufferArray& buffers);

    // UI drawables (ui_drawables.cpp).
    void drawGuideDots(MHWRender::MUIDrawManager& drawManager, const MHWRender::MFrameContext& frameContext);
    void drawGuideTubes(MHWRender::MUIDrawManager& drawManager);
    void updateHairShading();
    void drawPolyline(MHWRender::MUIDrawManager& drawManager, const std::vector<Vec3f>& points,
                      const std::array<float, 4>& color, float lineWidth);

    GroomShape* shape_ = nullptr;
    MObject shapeObject_;
    DisplayBuilder displayBuilder_;
    std::map<std::string, ItemState> itemStates_;
    uint64_t shaderCounter_ = 0;

    // Change keys of the last update.
    bool lastVisible_ = true;
    uint64_t frameStamp_ = ~0ull;
    uint64_t displayRevision_ = ~0ull;
    uint64_t selectionHash_ = ~0ull;
    int64_t themeVersion_ = 0;
    double sceneTime_ = 0.0;
    uint64_t timeChanges_ = 0;
    uint64_t scalpMapKey_ = ~0ull;
    bool widthCoverage_ = true;
    bool gpuRibbons_ = false;
    bool hairShading_ = true;
    bool cardTexturesOn_ = false;
    // Shared with the hair effect's instances (item_shaders.cpp).
    std::shared_ptr<HairGroomState> hairGroom_;
    // Steady-clock nanoseconds of the last ignored-lights refresh.
    static constexpr int64_t kLightsNeverChecked = INT64_MIN;
    int64_t lightsCheckedAt_ = kLightsNeverChecked;
    std::array<float, 3> materialColor_{0.62f, 0.45f, 0.28f};
    bool perStrandColors_ = true;
    bool materialPending_ = true;
    ChannelMeanCache colorCache_;  // the groom's channel means the material reads
    MObject watchedGroup_, watchedShader_;
    std::vector<MCallbackId> materialWatch_;
    // Item textures; the file watch runs from the const update test.
    mutable CardMapTextures cardMaps_;
    ScalpMapTexture scalpMapTexture_;

    // Geometry kept between updates.
    std::shared_ptr<const StrandLines> strandsLines_, coloredStrandsLines_;
    std::shared_ptr<const DisplayGeometry> cardWireGeometry_;
    std::array<float, 4> cardWireColor_{};
    bool cardWiresShown_ = false;
    std::vector<Vec3f> guideDots_, guideDotColors_;
    float guideDotSize_ = 0.0f;
    float overlayPull_ = 0.0f;
    mutable bool uiDirty_ = true;
    mutable MMatrix dotsViewProjection_;
    mutable int dotsViewportHeight_ = 0;
    std::array<float, 3> cameraPosition_{};
    bool cameraKnown_ = false;
    std::map<std::string, std::shared_ptr<const DisplayGeometry>> overlayGeometry_;
    std::set<std::string> overlayNames_;
    std::vector<std::shared_ptr<const ScalpMesh>> overlayOccluders_;
    bool followOnCpu_ = false;

    // Item buffer lists and bind serials.
    std::map<std::string, std::vector<std::pair<std::string, MHWRender::MVertexBuffer*>>> itemBuffers_;
    uint64_t bindSerial_ = 0;
    std::map<std::string, uint64_t> itemBindSerials_;

    // UI drawables.
    uint64_t brushLineDrawn_ = ~0ull;
    bool guideTubesShown_ = false;
    uint64_t guideTubesSelectionHash_ = 0;
    uint64_t guideTubesKey_ = ~0ull;
    std::vector<Vec3f> guideTubeLines_, selectedGuideTubeLines_;
};

// Whether the GPU may carry the strands onto the scalp: not while a stroke
// is live, cards show, the strands draw in a colour mode, or neither ribbons
// nor lighting shows; never for feather vanes, nor for strands that carry
// instances or derived geometry.
bool canFollowOnGpu(const DisplaySettings& settings, const StrandSet* rest, bool strokeLive);

// Every override drawing a shape, for the stages that reach all of them.
std::multimap<GroomShape*, GroomSubSceneOverride*>& overrideRegistry();
// Rebuilds the strands of every drawn groom at the next update.
void invalidateAllStrands();
bool drawApiIsDirectX11();
// Whether an override of the shape last drew the GPU result of exactly that
// drag generation (never for 0).
bool overrideShowsDrag(GroomShape* shape, uint64_t generation);

}  // namespace quorvane::maya
