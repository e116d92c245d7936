// Tool contexts, the draw recorder, the active view and the renderer's queries.

#include "model/model.h"
#include "commands/record_text.h"

#include <maya/M3dView.h>
#include <maya/MPxCommand.h>
#include <maya/MPxContext.h>
#include <maya/MRenderer.h>
#include <maya/MSelectionList.h>
#include <maya/MUIDrawManager.h>

#include <cstdio>

using namespace mayastandin;

namespace MHWRender {

namespace {
// Stands in for Maya's drawing, tool and view classes by recording calls and answering from
// scene(). Each MUIDrawManager call shown adds one line of text to standinRecord, in call order,
// so a test can compare the sequence. Renderer and view calls raise counters or read stored
// settings, and worldToView and viewToWorld do real projection with the stored matrices. Tool
// contexts keep their help and title text and create their tool command from the scene's
// registered commands.
std::string num(double v) { return recordNumber(v); }
std::string point(const MPoint& p) { return recordPoint(p); }
}  // namespace

void MUIDrawManager::beginDrawable(Selectability s, unsigned int name) {
    standinRecord.push_back("beginDrawable " + std::to_string(s) + " " + std::to_string(name));
}
void MUIDrawManager::endDrawable() { standinRecord.push_back("endDrawable"); }
void MUIDrawManager::beginDrawInXray() { standinRecord.push_back("beginDrawInXray"); }
void MUIDrawManager::endDrawInXray() { standinRecord.push_back("endDrawInXray"); }
void MUIDrawManager::setColor(const MColor& c) {
    standinRecord.push_back("setColor " + num(c.r) + "," + num(c.g) + "," + num(c.b) + "," + num(c.a));
}
void MUIDrawManager::setLineWidth(float w) { standinRecord.push_back("setLineWidth " + num(w)); }
void MUIDrawManager::setDepthPriority(unsigned int p) {
    standinRecord.push_back("setDepthPriority " + std::to_string(p));
}
void MUIDrawManager::setPointSize(float s) { standinRecord.push_back("setPointSize " + num(s)); }
void MUIDrawManager::line2d(const MPoint& a, const MPoint& b) {
    // Points print all three coordinates even in 2D calls: (1, 2) to (3, 4) gives "line2d 1,2,0
    // 3,4,0".
    standinRecord.push_back("line2d " + point(a) + " " + point(b));
}
void MUIDrawManager::line(const MPoint& a, const MPoint& b) {
    standinRecord.push_back("line " + point(a) + " " + point(b));
}
void MUIDrawManager::circle2d(const MPoint& c, double r, bool filled) {
    standinRecord.push_back("circle2d " + point(c) + " " + num(r) + (filled ? " filled" : ""));
}
void MUIDrawManager::text2d(const MPoint& p, const MString& text, TextAlignment) {
    // The alignment argument is not recorded, so two calls differing only in it look the same.
    standinRecord.push_back("text2d " + point(p) + " " + text.asChar());
}
void MUIDrawManager::lineStrip(const MPointArray& points, bool draw2D) {
    // Only the number of points is kept, not their positions; mesh does the same.
    standinRecord.push_back(std::string(draw2D ? "lineStrip2d " : "lineStrip ") + std::to_string(points.length()));
}
void MUIDrawManager::mesh(Primitive mode, const MPointArray& points) {
    standinRecord.push_back("mesh " + std::to_string(mode) + " " + std::to_string(points.length()));
}

MRenderer* MRenderer::theRenderer(bool) {
    // One instance shared by all callers and owned by this function, so the returned pointer must
    // not be deleted.
    static MRenderer renderer;
    return &renderer;
}

MStatus MRenderer::setGeometryDrawDirty(MObject object, bool) {
    // Returning here keeps objects that are not nodes out of the dirty counter.
    if (!nodeOf(object)) return MStatus::kInvalidParameter;
    ++scene().geometryDirtyCalls;
    return MStatus::kSuccess;
}

DrawAPI MRenderer::drawAPI() const { return static_cast<DrawAPI>(scene().drawApi); }
// drawApi is treated as a set of bits, so either OpenGL flag is enough, whatever else is set.
bool MRenderer::drawAPIIsOpenGL() const { return (scene().drawApi & (kOpenGL | kOpenGLCoreProfile)) != 0; }

}  // namespace MHWRender

// This and the other default handlers below accept the event and do nothing, so a context
// overrides just those it needs.
MStatus MPxContext::doPress(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return MStatus::kSuccess;
}
MStatus MPxContext::doDrag(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return MStatus::kSuccess;
}
MStatus MPxContext::doRelease(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return MStatus::kSuccess;
}
MStatus MPxContext::doPtrMoved(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return MStatus::kSuccess;
}
MStatus MPxContext::drawFeedback(MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return MStatus::kSuccess;
}

MStatus MPxContext::setHelpString(const MString& text) {
    standinHelp = text;
    return MStatus::kSuccess;
}

MStatus MPxContext::setTitleString(const MString& text) {
    standinTitle = text;
    return MStatus::kSuccess;
}

MPxToolCommand* MPxContext::newToolCommand() {
    for (const auto& c : scene().commands)
        if (c.name == standinToolCommand && !c.context) {
            // The cast is not checked at run time, so the creator registered under this name must
            // really make an MPxToolCommand.
            auto* command = static_cast<MPxToolCommand*>(c.creator());
            if (c.syntaxCreator) command->syntax_ = c.syntaxCreator();
            return command;
        }
    // Callers must be ready for null when no registered command matches standinToolCommand.
    return nullptr;
}

void MToolsInfo::setDirtyFlag(const MPxContext& context) {
    // Contexts are told apart by address and are not owned here; setting the flag twice still
    // leaves one entry.
    scene().dirtyTools.insert(&context);
    scene().calls.push_back("MToolsInfo::setDirtyFlag");
}
void MToolsInfo::resetDirtyFlag(const MPxContext& context) { scene().dirtyTools.erase(&context); }
bool MToolsInfo::isDirty(const MPxContext& context) { return scene().dirtyTools.count(&context) > 0; }

M3dView M3dView::active3dView(MStatus* status) {
    if (status) *status = MStatus::kSuccess;
    // The view object needs no setup, because the M3dView methods here work on scene().view.
    return M3dView();
}

unsigned int M3dView::numberOf3dViews() { return 1; }

MStatus M3dView::scheduleRefreshAllViews() {
    // Counted apart from refresh and scheduleRefresh, so a test can tell which of the three was
    // called.
    ++scene().view.scheduledAllRefreshes;
    return MStatus::kSuccess;
}

int M3dView::portWidth(MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    return scene().view.width;
}

int M3dView::portHeight(MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    return scene().view.height;
}

MStatus M3dView::modelViewMatrix(MMatrix& matrix) const {
    matrix = scene().view.modelView;
    return MStatus::kSuccess;
}

MStatus M3dView::projectionMatrix(MMatrix& matrix) const {
    matrix = scene().view.projection;
    return MStatus::kSuccess;
}

bool M3dView::worldToView(const MPoint& world, short& x, short& y, MStatus* status) const {
    const ViewState& v = scene().view;
    // Points multiply from the left as row vectors, so the model-view matrix has to come before
    // the projection.
    const MPoint clip = world * v.modelView * v.projection;
    if (status) *status = MStatus::kSuccess;
    // A point at or behind the eye has no usable position, so x and y stay unwritten although
    // status already says success.
    if (clip.w <= 0.0) return false;
    const double nx = clip.x / clip.w, ny = clip.y / clip.w;
    // A point far outside the port still gets coordinates a short holds.
    const auto toShort = [](double pixel) {
        // Clamping comes before the cast because converting a double outside short's range is
        // undefined.
        return static_cast<short>(pixel < -32768.0 ? -32768.0 : pixel > 32767.0 ? 32767.0 : pixel);
    };
    // Maps -1..1 onto the port: with width 800, nx = 0.5 gives 1.5 * 0.5 * 800 = 600, plus skewX.
    x = toShort((nx + 1.0) * 0.5 * v.width + v.skewX);
    y = toShort((ny + 1.0) * 0.5 * v.height + v.skewY);
    // False here means outside the port, but x and y have been written, unlike the early return
    // above. Depth is not tested.
    return nx >= -1.0 && nx <= 1.0 && ny >= -1.0 && ny <= 1.0;
}

MStatus M3dView::viewToWorld(short x, short y, MPoint& nearPoint, MPoint& farPoint) const {
    const ViewState& v = scene().view;
    const MMatrix inverse = (v.modelView * v.projection).inverse();
    // Turns pixels back into -1..1: x = 600 in a port 800 wide gives 0.5. The 2.0 keeps the
    // division out of integer arithmetic.
    const double nx = 2.0 * x / v.width - 1.0, ny = 2.0 * y / v.height - 1.0;
    // Depth -1 is the near plane and 1 the far plane. cartesianize divides by w, which a
    // perspective inverse leaves different from 1.
    nearPoint = (MPoint(nx, ny, -1.0) * inverse).cartesianize();
    farPoint = (MPoint(nx, ny, 1.0) * inverse).cartesianize();
    return MStatus::kSuccess;
}

MStatus M3dView::getCamera(MDagPath& camera) const {
    if (scene().view.camera.empty()) return MStatus::kFailure;
    MSelectionList list;
    // The camera is stored by name and looked up on each call, so a name that no longer resolves
    // fails here.
    if (!list.add(MString(scene().view.camera))) return MStatus::kFailure;
    return list.getDagPath(0, camera);
}

MStatus M3dView::refresh(bool, bool) {
    ++scene().view.refreshes;
    return MStatus::kSuccess;
}

MStatus M3dView::scheduleRefresh() {
    ++scene().view.scheduledRefreshes;
    return MStatus::kSuccess;
}

#include <maya/MPxSurfaceShape.h>

// A shape with no standinNode is not counted. The counter is shared with setGeometryDrawDirty, so
// a test reading it sees the sum of both.
void MPxSurfaceShape::childChanged(int) {
    // What Viewport 2.0 hears of a changed shape: counted with the draw-dirty calls.
    if (standinNode) ++scene().geometryDirtyCalls;
}
