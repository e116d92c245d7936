#pragma once

// The interactive brush every host drives with pointer events in a view:
// press, drags and release (or a whole list of points) become one stroke
// that reads the groom through a stroke host, shows live previews and ends
// in at most one stroke edit.

#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/tools/screen_brush.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/tools/tool_view.h>
#include <quorvane/foundation/vec.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class FlowSet;
class GuideHierarchy;
class ScalpMesh;
class ScalpVisibility;
class StrokeHost;
class SubdivisionPlan;
class TexturePaint;
class TexturePreview;
struct HierarchyGuide;
struct PartSet;
struct ScalpVertexNeighbors;

// The scalp a stroke works on, the cage its part lines and flow are stored
// on, and the plan between them (null when they are one mesh).
struct StrokeScalp {
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const ScalpMesh> cage;
    std::shared_ptr<const SubdivisionPlan> plan;

    PartSet partsOntoScalp(const PartSet& parts) const;
    PartSet partsOntoCage(const PartSet& parts) const;
    FlowSet flowOntoScalp(const FlowSet& flow) const;
    FlowSet flowOntoCage(const FlowSet& flow) const;
};

struct NewParamMap;

// The map a node setting reads, made and linked in the graph when it has
// none (committed as one edit "map <node>.<param>"); the settings then
// paint it toward 1.
NewParamMap paintParamMap(StrokeHost& host, BrushToolSettings& settings, const std::string& node,
                          const std::string& param);

// Every guide's keys equal, number by number.
bool sameSculptEdits(const SculptEdits& a, const SculptEdits& b);

class BrushTool {
public:
    // Pointer flags.
    static constexpr int kCtrl = 1;
    static constexpr int kShift = 2;

    struct HoverCache {
        std::shared_ptr<const GuideHierarchy> hierarchy;
        const void* changeStamp = nullptr;
        uint64_t filterKey = 0;
        uint64_t viewKey = 0;
        std::vector<const HierarchyGuide*> candidates;
        std::unique_ptr<ScreenGrid> screenIndex;
        int32_t smoothing = -1;
        std::vector<std::vector<Vec3f>> lines;
        std::vector<uint8_t> refined;
    };

    BrushToolSettings settings;

    BrushTool();
    ~BrushTool();

    void press(StrokeHost& host, const ToolView& view, float x, float y, float pressure, int flags);
    void drag(StrokeHost& host, const ToolView& view, float x, float y, float pressure);
    // True when a stroke was active and has been finished.
    bool release(StrokeHost& host, const ToolView& view);
    // A stroke one step at a time, for hosts that report on each step:
    // start begins at once (no waiting press, an open stroke is finished
    // first) with the Ctrl flag and pressure and answers whether it began;
    // continue dabs at the next pixel; finish commits the stroke's edit.
    // The three leave what stroke() of the same points leaves.
    bool startStroke(StrokeHost& host, const ToolView& view, float x, float y, float pressure, bool ctrl);
    void continueStroke(StrokeHost& host, const ToolView& view, float x, float y, float pressure);
    void finishStroke(StrokeHost& host, const ToolView& view);
    // A whole stroke; true when something changed.
    bool stroke(StrokeHost& host, const ToolView& view, const std::vector<std::pair<float, float>>& points,
                float pressure, int flags, const std::function<void()>& afterStep);
    // The level of the guide under (x, y), now the brush's; -2 for none.
    int32_t pickLevel(StrokeHost& host, const ToolView& view, float x, float y);
    // The guides a dab at (x, y) would touch, as drawn; at most 4001 lines.
    std::vector<std::vector<Vec3f>> affectedLines(StrokeHost& host, const ToolView& view, float x, float y);
    // Ends any stroke without an edit; host may be null.
    void cancelStroke(StrokeHost* host);

    bool stroking() const { return stroking_; }
    // Parts and flow count too: the Part and Flow tools change nothing else.
    bool changed() const { return changed_ || paintChanged_ || partsChanged_ || flowChanged_; }
    const std::vector<Vec3f>& drawnPath() const { return path_; }
    std::string modeName() const;

    // The steady clock in nanoseconds that throttles texture previews;
    // tests replace it.
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

private:
    bool beginStroke(StrokeHost& host, const ToolView& view, float x, float y);
    void dab(StrokeHost& host, const ToolView& view, float x, float y, bool first);
    void commitStroke(StrokeHost& host, const ToolView& view);
    void showPreviews(StrokeHost& host);
    BrushSettings dabBrush() const;
    BrushWeightFunction screenWeight(const ToolView& view, float x, float y) const;
    float brushWorldRadius(const ToolView& view, const Vec3f& centre, float x, float y) const;
    std::shared_ptr<const ScalpVisibility> updateVisibility(const std::shared_ptr<const ScalpMesh>& scalp,
                                                            const ToolView& view);
    StrokeScalp strokeScalpOf(StrokeHost& host, const std::shared_ptr<const ScalpMesh>& scalp) const;
    void stampPartsAndFlow(const ToolView& view, const Vec3f& centre, const Vec3f& drag, float x, float y);
    void swapToSmoothing();
    void restoreMode(int32_t mode);
    void resetSculpt();

    void commitParts(StrokeHost& host);
    void commitFlow(StrokeHost& host, const ToolView& view);
    void commitSculpt(StrokeHost& host);
    void commitShot(StrokeHost& host);

    // Map painting.
    bool beginPaint(StrokeHost& host);
    void paintDab(StrokeHost& host, const ToolView& view, float x, float y, bool first);
    void alphaStamp(StrokeHost& host, const ToolView& view, float x, float y, float strokeAngle);
    void mapDab(StrokeHost& host, const ToolView& view, const Vec3f& point, float x, float y, const AlphaStamp* stamp);
    void placeDeferredAlpha(StrokeHost& host, const ToolView& view);
    void showTexturePreview(StrokeHost& host);
    void commitPaint(StrokeHost& host);
    void cancelPaint(StrokeHost* host);

    float pressure_ = 1.0f;
    std::shared_ptr<GuideHierarchy> workingGuides_;
    std::shared_ptr<PartSet> parts_;
    std::shared_ptr<FlowSet> flow_;
    bool partsChanged_ = false;
    bool flowChanged_ = false;
    bool stepChanged_ = false;
    std::shared_ptr<const ScalpMesh> scalp_;
    StrokeScalp strokeScalp_;
    std::shared_ptr<const ScalpMesh> paintCage_;
    std::shared_ptr<const ScalpVisibility> visibility_;
    HierarchyStrokeState brushState_;
    std::shared_ptr<HoverCache> hoverCache_;
    bool stroking_ = false;
    // The host the open stroke began on: it ends there, whichever host the
    // next call names.
    StrokeHost* strokeHost_ = nullptr;
    bool changed_ = false;
    bool anchored_ = false;
    bool ctrl_ = false;
    Vec3f anchorPoint_;
    Vec3f anchorDirection_;
    Vec3f lastCenter_;
    std::shared_ptr<const GuideHierarchy> drawBase_;
    std::set<uint64_t> guidesBefore_;
    std::vector<Vec3f> path_;
    bool painting_ = false;
    // Paint-stroke state.
    std::string mapName_;
    bool mapIsTexture_ = false;
    int32_t channels_ = 1;
    std::shared_ptr<std::vector<float>> liveValues_;
    std::vector<float> beforeValues_;
    std::shared_ptr<const ScalpVertexNeighbors> smoothNeighbours_;
    std::shared_ptr<const ScalpMesh> neighboursMesh_;
    std::shared_ptr<TexturePaint> paint_;
    std::shared_ptr<TexturePreview> preview_;
    int64_t lastTexturePreview_ = 0;
    bool paintChanged_ = false;
    bool alphaStarted_ = false;
    bool alphaDeferred_ = false;
    float alphaLast_[2] = {0.0f, 0.0f};
    uint64_t paintStrokes_ = 0;
    uint64_t stampIndex_ = 0;
    bool recordingShot_ = false;
    bool sculpting_ = false;
    SculptInput sculpt_;
    SculptEdits sculptLive_;
    bool pressWaiting_ = false;
    // Whether the waiting press begins a smoothing stroke once the cursor
    // moves away (a brush's), or never begins (the placing tools').
    bool waitingBegins_ = false;
    bool modeSwapped_ = false;
    float pressX_ = 0.0f;
    float pressY_ = 0.0f;
    int32_t savedMode_ = 0;
    std::function<int64_t()> clock_;
};

}  // namespace quorvane
