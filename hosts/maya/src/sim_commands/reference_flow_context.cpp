/*
 * Turns a mouse drag over a photo into a Python call that adds or erases strokes on a groom. A
 * press runs beginStroke, drags run addPoint and the release runs finishStroke, which decides
 * whether the stroke is worth sending; the context command's -debugStroke plays the same three
 * steps from text. They share active, erase and points, and nothing is collected or sent unless
 * beginStroke has set active. The reference view is read anew at each step, so a camera that stops
 * being a reference ends the work quietly. drawFeedback shows the stored strokes and the one under
 * way.
 */
#include "reference_flow_context.h"

#include "command_frame.h"

#include <quorvane/platform/c_number.h>

#include <maya/M3dView.h>
#include <maya/MArgParser.h>
#include <maya/MColor.h>
#include <maya/MDagPath.h>
#include <maya/MEvent.h>
#include <maya/MGlobal.h>
#include <maya/MPointArray.h>
#include <maya/MSyntax.h>
#include <maya/MUIDrawManager.h>

#include <quorvane/foundation/polyline.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace quorvane::maya {

namespace {

// The escape goes in ahead of the character, so it's becomes 'it\'s'. Backslashes need it as well:
// a text ending in one would otherwise escape the closing quote.
std::string pythonLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

double distance(const PhotoPoint& a, const PhotoPoint& b) { return std::hypot(a.first - b.first, a.second - b.second); }

// Takes x and y as photo pixels and ignores z, which is why the callers fill it with 0.
void drawPhotoStrip(MHWRender::MUIDrawManager& draw, const ReferenceView& view, const std::vector<Vec3f>& points) {
    MPointArray world;
    for (const Vec3f& p : points) world.append(photoToWorld(view, p.x, p.y));
    draw.mesh(MHWRender::MUIDrawManager::kLineStrip, world);
}

// The stroke as a line strip on the image plane (smoothed from 3 points on),
// with an arrow head at its tip when asked.
void drawStroke(MHWRender::MUIDrawManager& draw, const ReferenceView& view, const std::vector<PhotoPoint>& stroke,
                bool arrow) {
    if (stroke.size() < 2) return;
    std::vector<Vec3f> points;
    for (const PhotoPoint& p : stroke) points.push_back({float(p.first), float(p.second), 0.0f});
    if (points.size() >= 3) points = refinePolyline(points.data(), points.size(), 4);
    drawPhotoStrip(draw, view, points);
    if (!arrow) return;
    const size_t n = points.size();
    const Vec3f tip = points[n - 1];
    // The direction is taken from up to three points back, so a tiny last segment does not turn
    // the head by itself. With 5 points it runs from index 1 to 4, with 2 or 3 from index 0.
    const Vec3f from = points[n < 4 ? 0 : n - 4];
    const double dx0 = double(tip.x) - from.x, dy0 = double(tip.y) - from.y;
    const double length = std::hypot(dx0, dy0);
    // Points that coincide give no direction, and the division below would be by zero.
    if (length < 1e-6) return;
    const double dx = dx0 / length, dy = dy0 / length;
    const double size = view.width / 40.0;
    const double bx = tip.x - size * dx, by = tip.y - size * dy;
    // The direction turned by 90 degrees. On a photo 640 wide, size is 16: for a stroke running
    // along +x the wings start 16 pixels behind the tip and 9.6 to either side.
    const double wx = 0.6 * size * -dy, wy = 0.6 * size * dx;
    drawPhotoStrip(draw, view, {{float(bx + wx), float(by + wy), 0.0f}, tip, {float(bx - wx), float(by - wy), 0.0f}});
}

// A word of -debugStroke as a port pixel; a word that is no integer is
// refused by name rather than read as 0.
short viewCoordinate(const std::string& word) {
    size_t used = 0;
    long value = 0;
    try {
        value = std::stol(word, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stol stops at the first character it cannot use, so "12.5" consumes 2 of 4 and is refused. A
    // number too large for long throws, leaves used at 0 and is refused the same way.
    if (used != word.size()) throw std::invalid_argument("-debugStroke takes integers, not '" + word + "'");
    // Clamped before the cast, which would otherwise wrap: 40000 becomes 32767, not -25536.
    return static_cast<short>(std::clamp(value, -32768L, 32767L));
}

}  // namespace

// One point on groom g gives add_reference_stroke('g', '|cam', [(10.000, 20.500)]) after the
// import. The text is run as code, so names must go through pythonLiteral.
std::string referenceStrokeCall(bool erasing, const std::string& groom, const std::string& camera,
                                const std::vector<PhotoPoint>& points) {
    std::string list = "[";
    for (const PhotoPoint& point : points) {
        // Python has no literal for these; such a point is on no photo.
        if (!std::isfinite(point.first) || !std::isfinite(point.second)) continue;
        // Sized to the text: a point far off the photo (a lens of a tiny
        // aperture) prints hundreds of digits, which a fixed buffer would cut.
        const int size = quorvane::platform::snprintfC(nullptr, 0, "(%.3f, %.3f)", point.first, point.second);
        if (size <= 0) continue;
        // One more character for the terminator snprintf writes, dropped again by the resize
        // below.
        std::string text(static_cast<size_t>(size) + 1, '\0');
        quorvane::platform::snprintfC(text.data(), text.size(), "(%.3f, %.3f)", point.first, point.second);
        text.resize(static_cast<size_t>(size));
        // The list holds more than its bracket once a point is in, so a skipped first point leaves
        // no leading comma.
        list += (list.size() > 1 ? ", " : "") + text;
    }
    list += "]";
    return std::string("import quorvane.from_reference as _fr; _fr.") +
           (erasing ? "erase_reference_strokes(" : "add_reference_stroke(") + pythonLiteral(groom) + ", " +
           pythonLiteral(camera) + ", " + list + ")";
}

ReferenceFlowContext::ReferenceFlowContext() { setTitleString("Quorvane Reference Flow"); }

void ReferenceFlowContext::toolOnSetup(MEvent&) {
    setHelpString(
        "Looking through the photo's camera, drag along the hair from root to tip; Ctrl+drag or Ctrl+click erases.");
}

// State is reset before the checks, so after a refusal the drags and the release that follow do
// nothing and an earlier stroke cannot leak in.
bool ReferenceFlowContext::beginStroke(M3dView& view, short x, short y, bool erasing) {
    active = false;
    points.clear();
    const std::optional<ReferenceView> reference = readReferenceView(camera);
    if (!reference) {
        MGlobal::displayWarning("Quorvane reference flow: " + camera + " is not a reference camera");
        return false;
    }
    MDagPath seen;
    // A cursor position stands for a photo pixel just when the view looks through the photo's own
    // camera. Nodes are compared, since the view may give another path to the same shape.
    if (!view.getCamera(seen) || !(seen.node() == reference->shape.node())) {
        MGlobal::displayWarning("Quorvane reference flow: look through the reference camera to draw on its photo");
        return false;
    }
    // Set before the first addPoint, which returns at once while inactive. That point may still be
    // dropped, and the stroke counts as started all the same.
    active = true;
    erase = erasing;
    addPoint(view, x, y);
    return true;
}

// A point that cannot be placed is skipped without a word, and the stroke goes on with the next
// one.
void ReferenceFlowContext::addPoint(M3dView& view, short x, short y) {
    if (!active) return;
    const std::optional<ReferenceView> reference = readReferenceView(camera);
    if (!reference) return;
    MPoint nearPoint, farPoint;
    if (!view.viewToWorld(x, y, nearPoint, farPoint)) return;
    // Seen through the reference camera, the far end of the cursor's ray projects to the photo
    // pixel under the cursor.
    const std::optional<PhotoPoint> pixel = worldToPhoto(*reference, farPoint);
    if (!pixel) return;
    // Keeps points at least 1/300 of the photo's width apart, about 2.1 pixels at 640, so slow
    // drags do not pile them up. The first point has no predecessor to measure from.
    if (!points.empty() && distance(*pixel, points.back()) < reference->width / 300.0) return;
    points.push_back(*pixel);
}

void ReferenceFlowContext::finishStroke() {
    if (!active) return;
    // Cleared before anything can return or fail, so a second call cannot send the stroke again.
    active = false;
    const std::optional<ReferenceView> reference = readReferenceView(camera);
    if (!reference) return;
    // The full path names one camera even where short names repeat, and it is the transform's even
    // if the tool was given the shape.
    const std::string cameraPath = reference->transform.fullPathName().asChar();
    bool send = false;
    if (erase) {
        // One point is enough to erase, which is what makes Ctrl+click work.
        send = !points.empty();
    } else {
        double length = 0.0;
        for (size_t i = 1; i < points.size(); ++i) length += distance(points[i - 1], points[i]);
        // A plain click has one point and is not sent, nor is a twitch shorter than 1/100 of the
        // width, 6.4 pixels at 640.
        send = points.size() >= 2 && length >= reference->width / 100.0;
    }
    // A failing call is Maya's to report; the tool carries on either way.
    if (send)
        MGlobal::executePythonCommand(referenceStrokeCall(erase, groom.asChar(), cameraPath, points).c_str(), false,
                                      true);
    points.clear();
    // Brings the stored strokes up to date on screen and removes the one that was under way.
    M3dView::scheduleRefreshAllViews();
}

int ReferenceFlowContext::strokeCount() const {
    const std::optional<ReferenceView> reference = readReferenceView(camera);
    return reference ? static_cast<int>(storedStrokes(groom, *reference).size()) : 0;
}

// A refused stroke still returns success: beginStroke has already warned, and the tool stays
// usable.
MStatus ReferenceFlowContext::doPress(MEvent& event, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return runGuarded("ReferenceFlowContext::doPress", [&] {
        if (event.mouseButton() != MEvent::kLeftMouse) return MStatus(MStatus::kSuccess);
        short x = 0, y = 0;
        event.getPosition(x, y);
        M3dView view = M3dView::active3dView();
        // Ctrl is read at the press alone, so letting go of it halfway does not turn an erase into
        // a drawing.
        beginStroke(view, x, y, event.isModifierControl());
        return MStatus(MStatus::kSuccess);
    });
}

MStatus ReferenceFlowContext::doDrag(MEvent& event, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return runGuarded("ReferenceFlowContext::doDrag", [&] {
        short x = 0, y = 0;
        event.getPosition(x, y);
        M3dView view = M3dView::active3dView();
        addPoint(view, x, y);
        // Redraws this view alone and at once, so the line keeps up with the cursor.
        view.refresh(false, true);
        return MStatus(MStatus::kSuccess);
    });
}

MStatus ReferenceFlowContext::doRelease(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return runGuarded("ReferenceFlowContext::doRelease", [&] {
        finishStroke();
        return MStatus(MStatus::kSuccess);
    });
}

MStatus ReferenceFlowContext::drawFeedback(MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext&) {
    return runGuarded("ReferenceFlowContext::drawFeedback", [&] {
        const std::optional<ReferenceView> reference = readReferenceView(camera);
        if (!reference) return MStatus(MStatus::kSuccess);
        // Read before drawing starts, so a broken point leaves no drawable open.
        const std::vector<std::vector<PhotoPoint>> stored = storedStrokes(groom, *reference);
        draw.beginDrawable(MHWRender::MUIDrawManager::kNonSelectable, 0);
        // X-ray drawing keeps the strokes visible over the image plane they lie on. The begin and
        // end calls must stay paired, the inner pair closing first.
        draw.beginDrawInXray();
        draw.setLineWidth(2.0f);
        draw.setColor(MColor(1.0f, 0.62f, 0.15f, 1.0f));
        for (const std::vector<PhotoPoint>& stroke : stored) drawStroke(draw, *reference, stroke, true);
        // The stroke under way is yellow with an arrow, or red without one when erasing, as an
        // erase has no root-to-tip direction.
        if (active && points.size() >= 2) {
            draw.setColor(erase ? MColor(1.0f, 0.3f, 0.3f, 1.0f) : MColor(1.0f, 0.9f, 0.4f, 1.0f));
            drawStroke(draw, *reference, points, !erase);
        }
        draw.endDrawInXray();
        draw.endDrawable();
        return MStatus(MStatus::kSuccess);
    });
}

void ReferenceFlowContext::getClassName(MString& name) const { name = "quorvaneReferenceFlow"; }

const char* const ReferenceFlowContextCmd::commandName = "quorvaneReferenceFlowCtx";

// Keeps a pointer to the new context, which the edit and query flags work on; until this has run,
// both fail.
MPxContext* ReferenceFlowContextCmd::makeObj() {
    context = new ReferenceFlowContext;
    return context;
}

MStatus ReferenceFlowContextCmd::appendSyntax() {
    MSyntax s = syntax();
    for (const auto& [shortName, longName, type] :
         {std::tuple{"-cam", "-camera", MSyntax::kString}, std::tuple{"-g", "-groom", MSyntax::kString},
          std::tuple{"-dbs", "-debugStroke", MSyntax::kString}, std::tuple{"-dbe", "-debugErase", MSyntax::kNoArg},
          std::tuple{"-sc", "-strokeCount", MSyntax::kNoArg}}) {
        const MStatus status = s.addFlag(shortName, longName, type);
        if (!status) return status;
    }
    return MStatus::kSuccess;
}

// Camera and groom are stored before a stroke is played, so one command can set them and draw.
MStatus ReferenceFlowContextCmd::doEditFlags() {
    return runGuarded("ReferenceFlowContextCmd::doEditFlags", [&] {
        if (!context) return MStatus(MStatus::kFailure);
        const MArgParser& args = *parser();
        MString text;
        if (args.isFlagSet("-camera") && args.getFlagArgument("-camera", 0, text)) context->camera = text;
        if (args.isFlagSet("-groom") && args.getFlagArgument("-groom", 0, text)) context->groom = text;
        if (args.isFlagSet("-debugStroke") && args.getFlagArgument("-debugStroke", 0, text)) {
            std::istringstream words(text.asChar());
            words.imbue(std::locale::classic());
            std::vector<std::string> items;
            for (std::string word; words >> word;) items.push_back(word);
            // Whole x y pairs, at least one: "10 20 30" is refused. A single pair makes one point,
            // enough for an erase but not for a drawing.
            if (items.size() < 2 || items.size() % 2 != 0)
                return reportCommandError(commandName, "-debugStroke takes \"x0 y0 x1 y1 ...\" (view coordinates)");
            std::vector<short> coordinates;
            // The words are converted before the stroke begins, so a bad one throws with nothing
            // half drawn.
            for (const std::string& item : items) coordinates.push_back(viewCoordinate(item));
            M3dView view = M3dView::active3dView();
            if (context->beginStroke(view, coordinates[0], coordinates[1], args.isFlagSet("-debugErase"))) {
                for (size_t i = 2; i < coordinates.size(); i += 2)
                    context->addPoint(view, coordinates[i], coordinates[i + 1]);
                context->finishStroke();
                context->strokeCount();
            }
        }
        return MStatus(MStatus::kSuccess);
    });
}

// Gives one result per query: with several flags set, -camera wins over -groom and -groom over
// -strokeCount.
MStatus ReferenceFlowContextCmd::doQueryFlags() {
    return runGuarded("ReferenceFlowContextCmd::doQueryFlags", [&] {
        if (!context) return MStatus(MStatus::kFailure);
        const MArgParser& args = *parser();
        if (args.isFlagSet("-camera"))
            setResult(context->camera);
        else if (args.isFlagSet("-groom"))
            setResult(context->groom);
        else if (args.isFlagSet("-strokeCount"))
            setResult(context->strokeCount());
        return MStatus(MStatus::kSuccess);
    });
}

}  // namespace quorvane::maya
