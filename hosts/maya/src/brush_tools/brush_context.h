#pragma once

// The brush tool in the viewport: mouse events, pen pressure and the active
// view drive the engine's BrushTool over a ContextStrokeHost; it draws the
// cursor, hover lines and stroke aids, and has two gestures of its own: a
// slider for radius or strength, and painting guides into the selection.
// Every finished stroke is one undoable quorvaneBrushStroke.

#include "context_stroke_host.h"
#include "guide_pick.h"

#include <maya/MDagPath.h>
#include <maya/MObjectHandle.h>
#include <maya/MPxContext.h>

#include <quorvane/tools/brush_tool.h>
#include <quorvane/foundation/vec.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class M3dView;

namespace quorvane::maya {

class GroomShape;
struct PaintHolder;

class BrushContext : public MPxContext {
public:
    static constexpr const char* kClassName = "quorvaneBrush";

    BrushContext();
    ~BrushContext() override;

    void toolOnSetup(MEvent& event) override;
    void toolOffCleanup() override;
    MStatus doPress(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext& context) override;
    MStatus doRelease(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext& context) override;
    MStatus doDrag(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext& context) override;
    MStatus doPtrMoved(MEvent& event, MHWRender::MUIDrawManager& draw,
                       const MHWRender::MFrameContext& context) override;
    void getClassName(MString& name) const override;

    // The settings the context command edits and queries: the tool's.
    BrushToolSettings& settings() { return tool.settings; }
    // Run after the context command changed settings.
    void refreshDisplayAids();

    // Finds the groom the tools act on; true when its shape is loaded.
    bool findGroom();
    const MDagPath& groomPath() const { return groom; }
    GroomShape* groomShape() const { return shape; }
    std::shared_ptr<PaintHolder>& paintHolder() { return paint; }
    std::string& lastReferenceWarning() { return referenceWarned; }
    void restartRefreshThrottle() { refreshStarted = {}; }
    BrushTool& brushTool() { return tool; }
    bool isActive() const { return active; }

    // "", "radius" or "strength": what a left drag slides.
    std::string dragSlider;
    // Debug figures the context command reports.
    std::vector<double> debugStrokeTimes;
    std::vector<std::string> debugStrokeDraws;

private:
    // Its debug flags run selection painting and strokes from pixels.
    friend class BrushContextCmd;

    template <class Body>
    MStatus guarded(const char* event, Body&& body);
    // Throws while a stroke runs on a groom node that was deleted since.
    void requireLiveGroom();
    void drawCursor(MHWRender::MUIDrawManager& draw, float x, float y);
    void strokeEndMark();
    void resetStrokePreview();
    void throttledRefresh();
    void updateTubeDisplay();
    void updateSymmetryDisplay();
    void paintSelectionAt(float x, float y);
    // One drag point of selection painting: nothing until the cursor leaves
    // the click threshold, then the start point and every later point.
    void selectionPaintStep(float x, float y);
    std::vector<uint64_t> pickRing(float x, float y);
    void finishSelectionPaint();

    MObjectHandle tubeGroom;
    BrushTool tool;
    std::unique_ptr<ContextStrokeHost> host;
    MDagPath groom;
    MObjectHandle groomHandle;
    GroomShape* shape = nullptr;
    std::string referenceWarned;
    std::shared_ptr<PaintHolder> paint;
    std::chrono::steady_clock::time_point refreshStarted{};
    double refreshMilliseconds = 0.0;

    std::shared_ptr<const ScalpMesh> symmetryScalp;
    int32_t symmetryAxis = -1;
    float symmetryCentre = 0.0f;
    bool symmetryTopology = false;
    std::vector<Vec3f> symmetryOutline;
    MObjectHandle symmetryGroom;

    bool active = false;

    bool sliding = false, slidesStrength = false;
    short slideX = 0, slideY = 0;
    float slideRadius = 0.0f, slideStrength = 0.0f;

    bool selecting = false, selectMoved = false;
    short selectX = 0, selectY = 0;
    std::vector<uint64_t> selectionBefore;
    std::set<uint64_t> selectionAdded;
};

}  // namespace quorvane::maya
