/*
 * Turns mouse events in the viewport into brush strokes, slider drags or guide selection. A press
 * picks one of the three, and the drags and release after it go by the flags it set: sliding
 * first, then selecting, else the tool. The mouse handlers run inside guarded, which turns an
 * exception into a cancelled stroke, a warning and a failure status. The groom that findGroom
 * stores is shared by strokes and display aids; a running stroke must check through its handle
 * that the node still lives before the raw shape pointer is used.
 */
#include "brush_context.h"

#include "crash_thread_stacks.h"
#include "groom_lookup.h"
#include "groom_node_plugs.h"
#include "groom_shape.h"
#include "paint_records.h"
#include "pressure_filter.h"
#include "view_tools.h"

#include <quorvane/platform/c_number.h>

#include <maya/M3dView.h>
#include <maya/MColor.h>
#include <maya/MEvent.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MUIDrawManager.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace quorvane::maya {

namespace {

// Compared with |dx| + |dy|, not the straight distance, and only a larger sum is a drag: a move of
// (2, 1) sums to 3 and is still a click.
constexpr float kSelectClickPixels = 3.0f;
constexpr int kRingPoints = 24;

void warnBrush(const std::string& text) { MGlobal::displayWarning(MString(("Quorvane brush: " + text).c_str())); }

std::pair<float, float> positionOf(const MEvent& event) {
    short x = 0, y = 0;
    event.getPosition(x, y);
    return {static_cast<float>(x), static_cast<float>(y)};
}

int flagsOf(const MEvent& event) {
    return (event.isModifierControl() ? BrushTool::kCtrl : 0) | (event.isModifierShift() ? BrushTool::kShift : 0);
}

ToolView activeToolView() { return toolView(M3dView::active3dView()); }

void drawLineStrip(MHWRender::MUIDrawManager& draw, const std::vector<Vec3f>& points,
                   const std::array<float, 3>& colour, unsigned int priority) {
    MPointArray strip;
    for (const Vec3f& p : points) strip.append(MPoint(p.x, p.y, p.z));
    draw.beginDrawable();
    draw.setColor(MColor(colour[0], colour[1], colour[2], 1.0f));
    draw.setLineWidth(3.0f);
    draw.setDepthPriority(priority);
    draw.lineStrip(strip, false);
    draw.endDrawable();
}

}  // namespace

BrushContext::BrushContext() : host(std::make_unique<ContextStrokeHost>(*this)) { setTitleString("Quorvane Brush"); }

BrushContext::~BrushContext() = default;

void BrushContext::getClassName(MString& name) const { name = kClassName; }

// Keeps exceptions of an event's body from reaching Maya. The message is copied out because the
// clean-up runs after the handlers. The clean-up has a try of its own: if it throws as well, the
// warning may be lost and kFailure alone reports the problem.
template <class Body>
MStatus BrushContext::guarded(const char* event, Body&& body) {
    enterFromHost();
    std::string message;
    try {
        body();
        return MStatus::kSuccess;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unexpected error";
    }
    try {
        // requireLiveGroom nulls shape before it throws, so after a deletion the cancel gets no
        // host through which it could reach the dead node.
        tool.cancelStroke(shape ? host.get() : nullptr);
        paint.reset();
        MGlobal::displayWarning(MString(("Quorvane brush (" + std::string(event) + "): " + message).c_str()));
    } catch (...) {
    }
    return MStatus::kFailure;
}

// The handle stored here is what lets requireLiveGroom notice a later deletion, which the raw
// pointer cannot show. Without a groom path, the path, shape and handle are emptied together. A
// path to a node that is no GroomShape is kept, but shape is null and the result false.
bool BrushContext::findGroom() {
    GroomShape* found = nullptr;
    MDagPath path;
    if (toolGroomPath(path)) {
        found = dynamic_cast<GroomShape*>(MFnDependencyNode(path.node()).userNode());
        groom = path;
    } else {
        groom = MDagPath();
    }
    shape = found;
    groomHandle = shape ? MObjectHandle(groom.node()) : MObjectHandle();
    setBrushTarget(shape);
    return shape != nullptr;
}

// Both handle tests matter: a deleted node that the undo queue keeps is still alive in memory but
// no longer valid. A null shape passes without a throw, since there is no groom left to protect.
void BrushContext::requireLiveGroom() {
    if (!shape || (groomHandle.isValid() && groomHandle.isAlive())) return;
    // The shape went with its node: nothing of the stroke may reach it.
    shape = nullptr;
    groom = MDagPath();
    throw std::runtime_error("the groom node was deleted during the stroke");
}

void BrushContext::toolOnSetup(MEvent&) {
    setHelpString(
        "Drag: brush the selected groom (Place: click one guide, drag for many; Draw: draw a guide from the scalp). "
        "Ctrl: the opposite (Length shortens, Lift lays down; painting, toward 0). Shift+drag: paint guides into the "
        "selection, the rest frozen; Shift+click: add the guides in the ring (on none: deselect and unfreeze all). "
        "Painting maps or guide attributes, Shift+drag smooths. B/M or middle-drag: radius/strength. Double-click the "
        "tool for its settings.");
    installPressureFilter();
    // Set before the refresh below, because tubes and symmetry lines are wanted only while the
    // tool is active.
    active = true;
    if (!host->hasGroom()) warnBrush("select a groom (quorvaneShape) to brush");
    guarded("tool on", [&] { refreshDisplayAids(); });
}

// A stroke still open when the tool changes is ended as a release would end it, with the same
// order of steps as doRelease, instead of being dropped.
void BrushContext::toolOffCleanup() {
    if (tool.stroking()) {
        guarded("tool off", [&] {
            requireLiveGroom();
            strokeEndMark();
            tool.release(*host, activeToolView());
            if (!tool.stroking()) resetStrokePreview();
            M3dView::active3dView().refresh(false, true);
        });
    }
    // Must come before the two updates: they read it, find nothing wanted and take their display
    // off the groom they marked. They are guarded apart from the stroke's end, so they run even if
    // that failed.
    active = false;
    guarded("tool off", [&] {
        updateSymmetryDisplay();
        updateTubeDisplay();
        setBrushTarget(nullptr);
    });
    MPxContext::toolOffCleanup();
}

// The order of the tests decides the gesture: the slider wins over selection, so with dragSlider
// set a Shift+left drag slides and does not select.
MStatus BrushContext::doPress(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext&) {
    return guarded("press", [&] {
        const auto [x, y] = positionOf(event);
        const MEvent::MouseButtonType button = event.mouseButton();
        const bool middle = button == MEvent::kMiddleMouse;
        const bool left = button == MEvent::kLeftMouse;
        const BrushToolSettings& s = tool.settings;
        if (middle || (left && !dragSlider.empty())) {
            sliding = true;
            slidesStrength = (left && dragSlider == "strength") || (middle && event.isModifierShift());
            // The start position and values are kept because doDrag works out each value from the
            // press, not from the drag before.
            event.getPosition(slideX, slideY);
            slideRadius = s.screen_radius;
            slideStrength = s.brush.strength;
        } else if (left && event.isModifierShift() && s.kind == BrushToolKind::Brush &&
                   s.brush.mode != BrushMode::Attribute &&
                   (s.brush.mode != BrushMode::Smooth || s.paint_kind == "guides")) {
            // Shift paints the selection for most brush modes. In Attribute mode, and in Smooth
            // mode on anything but guides, Shift goes to the tool as a flag instead.
            selecting = true;
            selectMoved = false;
            event.getPosition(selectX, selectY);
            // Painting changes the live selection as it goes, so the earlier one is kept for
            // finishSelectionPaint to put back.
            selectionBefore = host->hasGroom() ? host->selection() : std::vector<uint64_t>();
            selectionAdded.clear();
        } else {
            tool.press(*host, activeToolView(), x, y, currentPressure(), flagsOf(event));
            if (shape && !tool.stroking()) resetStrokePreview();
            refreshDisplayAids();
        }
        drawCursor(draw, x, y);
    });
}

MStatus BrushContext::doDrag(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext&) {
    return guarded("drag", [&] {
        // The node can be deleted between two mouse events, so this is checked before the tool
        // touches the groom again.
        if (tool.stroking()) requireLiveGroom();
        const auto [x, y] = positionOf(event);
        BrushToolSettings& s = tool.settings;
        if (sliding) {
            const float dx = x - slideX;
            char label[64];
            if (slidesStrength) {
                // A hundredth per pixel: strength 1 dragged 50 pixels right gives 1.5, and 3320
                // pixels left gives -32.2, held at -10. As the sum starts from the pressed value,
                // dragging past a limit and back loses nothing.
                s.brush.strength = std::clamp(slideStrength + dx * 0.01f, -10.0f, 10.0f);
                quorvane::platform::snprintfC(label, sizeof label, "strength %.2f", s.brush.strength);
            } else {
                s.screen_radius = std::clamp(slideRadius + dx, 5.0f, 2000.0f);
                std::snprintf(label, sizeof label, "radius %d", static_cast<int>(std::lround(s.screen_radius)));
            }
            // Drawn at the press point, not under the mouse, so the ring grows and shrinks in
            // place around a fixed centre.
            drawCursor(draw, slideX, slideY);
            draw.beginDrawable();
            draw.setColor(MColor(1.0f, 1.0f, 1.0f, 1.0f));
            draw.text2d(MPoint(slideX, slideY + s.screen_radius + 12.0f), MString(label));
            draw.endDrawable();
            return;
        }
        if (selecting) {
            selectionPaintStep(x, y);
            drawCursor(draw, x, y);
            return;
        }
        tool.drag(*host, activeToolView(), x, y, currentPressure());
        if (!tool.stroking()) {
            resetStrokePreview();
        } else {
            throttledRefresh();
            if ((s.kind == BrushToolKind::Part || s.kind == BrushToolKind::Flow) && tool.drawnPath().size() >= 2)
                drawLineStrip(draw, tool.drawnPath(), s.cursorColor(), 5);
        }
        refreshDisplayAids();
        drawCursor(draw, x, y);
    });
}

MStatus BrushContext::doRelease(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return guarded("release", [&] {
        if (sliding) {
            sliding = false;
            MToolsInfo::setDirtyFlag(*this);
            return;
        }
        if (selecting) {
            // Cleared before the selection commands run: guarded does not reset it, so if one of
            // them threw, the next drag would go on painting the selection.
            selecting = false;
            finishSelectionPaint();
            M3dView::active3dView().refresh(true, true);
            return;
        }
        if (tool.stroking()) requireLiveGroom();
        // Has to come before the release, because it marks the hold only while the tool is still
        // stroking.
        strokeEndMark();
        const bool wasStroking = tool.release(*host, activeToolView());
        if (!tool.stroking()) resetStrokePreview();
        if (wasStroking && shape) M3dView::active3dView().refresh(false, true);
    });
}

MStatus BrushContext::doPtrMoved(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext&) {
    return guarded("hover", [&] {
        const auto [x, y] = positionOf(event);
        refreshDisplayAids();
        const std::vector<std::vector<Vec3f>> outlines = tool.affectedLines(*host, activeToolView(), x, y);
        if (!outlines.empty() || (tool.settings.kind == BrushToolKind::Brush && shape))
            for (const std::vector<Vec3f>& line : outlines) drawLineStrip(draw, line, tool.settings.hoverColor(), 6);
        drawCursor(draw, x, y);
    });
}

// Brush and Flow show their reach as a ring of the screen radius; the other kinds get a fixed
// circle of 6 pixels.
void BrushContext::drawCursor(MHWRender::MUIDrawManager& draw, float x, float y) {
    const BrushToolSettings& s = tool.settings;
    const bool ring = s.kind == BrushToolKind::Brush || s.kind == BrushToolKind::Flow;
    const std::array<float, 3> colour = s.cursorColor();
    draw.beginDrawable();
    draw.setColor(MColor(colour[0], colour[1], colour[2], 1.0f));
    draw.setLineWidth(1.5f);
    draw.circle2d(MPoint(x, y), ring ? s.screen_radius : 6.0);
    draw.endDrawable();
}

// Moves a hold that is not 0 to 2. Since resetStrokePreview clears only a hold of 1, the marked
// one outlasts the release. A groom with shotSculpt on is left unmarked.
void BrushContext::strokeEndMark() {
    if (shape && tool.stroking() && shape->currentStrokeHold() != 0 && !plugBool(groom.node(), "shotSculpt"))
        shape->setStrokeHold(2);
}

void BrushContext::resetStrokePreview() {
    // An armed preview that no stroke used goes back to none; a held one
    // stays for the compute that ends it.
    if (shape && shape->currentStrokeHold() == 1) shape->setStrokeHold(0);
}

void BrushContext::throttledRefresh() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const double since = std::chrono::duration<double, std::milli>(now - refreshStarted).count();
    if (refreshStarted == Clock::time_point{} || since >= refreshMilliseconds) {
        M3dView::active3dView().refresh(false, true);
        refreshStarted = now;
        refreshMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - now).count();
    } else {
        M3dView::active3dView().scheduleRefresh();
    }
}

void BrushContext::refreshDisplayAids() {
    updateTubeDisplay();
    updateSymmetryDisplay();
}

// tubeGroom remembers which groom had its tubes switched on, so the right one is switched off even
// after shape has moved to another groom. The old one goes off before the new one goes on, and a
// deleted one is only forgotten.
void BrushContext::updateTubeDisplay() {
    const BrushToolSettings& s = tool.settings;
    const bool wanted = active && shape && s.kind == BrushToolKind::Brush && s.brush.mode == BrushMode::ShapeTube;
    if (tubeGroom.isValid() && tubeGroom.isAlive() && (!wanted || tubeGroom.object() != groom.node())) {
        if (auto* old = dynamic_cast<GroomShape*>(MFnDependencyNode(tubeGroom.object()).userNode()))
            old->setStrokePreviewShown(false);
        tubeGroom = MObjectHandle();
    }
    if (wanted) {
        shape->setStrokePreviewShown(true);
        tubeGroom = MObjectHandle(groom.node());
    }
}

// Runs on every hover and most drags, so the seam lines are rebuilt only when the scalp, a
// symmetry setting or the groom has changed. The cached values are compared first and replaced
// together.
void BrushContext::updateSymmetryDisplay() {
    const BrushSettings& brush = tool.settings.brush;
    const bool symmetric = brush.topology_symmetry || (brush.mirror_axis >= 0 && brush.mirror_axis <= 2);
    std::shared_ptr<const ScalpMesh> scalp = active && shape && symmetric ? host->scalp() : nullptr;
    const bool shown = scalp && !scalp->points.empty();
    const bool sameGroom =
        symmetryGroom.isValid() && symmetryGroom.isAlive() && shape && symmetryGroom.object() == groom.node();
    // Takes the lines off the groom that carries them when symmetry ends or another groom takes
    // over; otherwise they would stay on a groom the brush has left.
    if (symmetryGroom.isValid() && symmetryGroom.isAlive() && (!shown || !sameGroom)) {
        if (auto* old = dynamic_cast<GroomShape*>(MFnDependencyNode(symmetryGroom.object()).userNode()))
            old->setStrokePreviewPoints({});
        symmetryGroom = MObjectHandle();
    }
    if (!shown) {
        symmetryScalp.reset();
        symmetryOutline.clear();
        return;
    }
    // The scalp is compared as a pointer, so a new mesh object forces a rebuild. Holding the old
    // one in symmetryScalp also keeps its address from being reused by another mesh, which would
    // look unchanged.
    if (scalp != symmetryScalp || brush.mirror_axis != symmetryAxis || brush.mirror_center != symmetryCentre ||
        brush.topology_symmetry != symmetryTopology || !sameGroom) {
        symmetryScalp = scalp;
        symmetryAxis = brush.mirror_axis;
        symmetryCentre = brush.mirror_center;
        symmetryTopology = brush.topology_symmetry;
        // front() is valid here because shown requires at least one point.
        Vec3f lo = scalp->points.front(), hi = lo;
        for (const Vec3f& p : scalp->points) {
            lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        const Vec3f d = hi - lo;
        // The lift is 0.2% of the bounding box's diagonal, so it follows the size of the scalp: a
        // box of 3 by 4 by 12 has a diagonal of 13 and gives 0.026.
        const float lift = 0.002f * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        symmetryOutline = symmetrySeamLines(*scalp, symmetryMapOf(brush, scalp.get()), lift);
        shape->setStrokePreviewPoints(symmetryOutline);
        symmetryGroom = MObjectHandle(groom.node());
    }
}

// Approximates the brush circle by a polygon with a corner every 15 degrees and picks the guides
// with it. The radius is held to at least 1 so that the ring cannot shrink to a point.
std::vector<uint64_t> BrushContext::pickRing(float x, float y) {
    const float radius = std::max(tool.settings.screen_radius, 1.0f);
    std::vector<ScreenPoint> ring;
    for (int i = 0; i < kRingPoints; ++i) {
        const double angle = i * 2.0 * M_PI / kRingPoints;
        ring.emplace_back(x + radius * static_cast<float>(std::cos(angle)),
                          y + radius * static_cast<float>(std::sin(angle)));
    }
    GuidePickRequest request;
    request.level = tool.settings.brush.level;
    request.group = tool.settings.brush.group;
    request.rootsOnly = false;
    request.pickRadius = 12.0f;
    request.soloSelection = true;
    request.symmetry = tool.settings.symmetryName();
    return pickViewGuides(ring, request);
}

void BrushContext::selectionPaintStep(float x, float y) {
    const float moved = std::fabs(x - selectX) + std::fabs(y - selectY);
    if (!selectMoved && moved > kSelectClickPixels) {
        // Stays set until the next press, so a drag that returns to its start is still a drag and
        // not a click.
        selectMoved = true;
        paintSelectionAt(selectX, selectY);
    }
    if (selectMoved) paintSelectionAt(x, y);
}

void BrushContext::paintSelectionAt(float x, float y) {
    std::vector<uint64_t> joined;
    // insert reports true only for an id not seen in this gesture, so a guide the ring passes
    // twice is sent once. The set also collects the ids for finishSelectionPaint.
    for (uint64_t id : pickRing(x, y))
        if (selectionAdded.insert(id).second) joined.push_back(id);
    if (joined.empty()) return;
    // These steps only show progress: freezing the other guides and the undo entry are left to
    // finishSelectionPaint.
    runGuideSelect(joined, "add", false, false);
    throttledRefresh();
}

void BrushContext::finishSelectionPaint() {
    if (selectMoved) {
        // Earlier guides come first and only new ones are appended: 4, 7 before and 7, 9 painted
        // give 4, 7, 9.
        std::vector<uint64_t> final = selectionBefore;
        const std::set<uint64_t> before(selectionBefore.begin(), selectionBefore.end());
        for (uint64_t id : selectionAdded)
            if (!before.count(id)) final.push_back(id);
        // Puts the selection from before the press back without an undo entry. The undoable
        // replace that follows then starts from there, so one undo reverts the whole gesture and
        // not just its last step.
        runGuideSelect(selectionBefore, "replace", false, false);
        runGuideSelect(final, "replace", true, true);
    } else {
        // A click never painted anything, so the ring is picked only now, at the press point. An
        // empty pick replaces the selection with nothing.
        const std::vector<uint64_t> picked = pickRing(selectX, selectY);
        if (picked.empty())
            runGuideSelect({}, "replace", true, true);
        else
            runGuideSelect(picked, "add", true, true);
    }
    selectionAdded.clear();
}

}  // namespace quorvane::maya
