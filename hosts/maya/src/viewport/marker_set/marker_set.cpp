// The marker set's attributes, the per-draw data read from its plugs and
// the circles and numbers drawn from it.

#include "marker_set.h"

#include "crash_thread_stacks.h"

#include <maya/MColor.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnVectorArrayData.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometry.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPoint.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUserData.h>
#include <maya/MVector.h>
#include <maya/MVectorArray.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quorvane::maya {

const char* const MarkerSet::typeName = "quorvaneMarkerSet";
const char* const MarkerSet::classification = "drawdb/geometry/quorvaneMarkerSet";

MObject MarkerSet::points, MarkerSet::normals, MarkerSet::matched, MarkerSet::hover, MarkerSet::color, MarkerSet::size,
    MarkerSet::camera;

namespace {

// Attribute errors name this source and the line of its add loop, a fixed
// place users and support scripts search for.
constexpr const char* kSourceName = "hosts/maya/src/marker_set";
constexpr int kAddAttributeLine = 68;

struct Marker {
    MPoint position;
    MVector normal;
    bool hasNormal = false;
    bool matched = true;
};

class MarkerSetData final : public MHWRender::MUserData {
public:
    MarkerSetData() : MUserData(false) {}
    std::vector<Marker> markers;
    int hover = -1;
    MColor colour{0.0f, 0.0f, 0.0f, 1.0f};
    double size = 7.0;
    bool shown = true;
};

MVectorArray vectorsOf(const MPlug& plug) {
    MStatus status;
    MObject data = plug.asMObject(&status);
    if (!status || data.isNull()) return MVectorArray();
    MFnVectorArrayData fn(data, &status);
    return status ? fn.array() : MVectorArray();
}

MIntArray intsOf(const MPlug& plug) {
    MStatus status;
    MObject data = plug.asMObject(&status);
    if (!status || data.isNull()) return MIntArray();
    MFnIntArrayData fn(data, &status);
    return status ? fn.array() : MIntArray();
}

void readMarkers(const MDagPath& objPath, const MDagPath& cameraPath, MarkerSetData& data) {
    MFnDependencyNode node(objPath.node());
    data.shown = true;
    const MString cameraText = node.findPlug(MarkerSet::camera, true).asString();
    if (cameraText.length() > 0 && cameraPath.isValid()) data.shown = cameraMatches(cameraText, cameraPath);

    const MVectorArray points = vectorsOf(node.findPlug(MarkerSet::points, true));
    const MVectorArray normals = vectorsOf(node.findPlug(MarkerSet::normals, true));
    const MIntArray matched = intsOf(node.findPlug(MarkerSet::matched, true));
    for (unsigned int i = 0; i < points.length(); ++i) {
        Marker marker;
        marker.position = MPoint(points[i].x, points[i].y, points[i].z, 1.0);
        if (i < normals.length() && normals[i].length() > 1e-12) {
            marker.normal = normals[i].normal();
            marker.hasNormal = true;
        }
        if (i < matched.length()) marker.matched = matched[i] != 0;
        data.markers.push_back(marker);
    }
    data.hover = node.findPlug(MarkerSet::hover, true).asInt();
    const MPlug colour = node.findPlug(MarkerSet::color, true);
    data.colour = MColor(colour.child(0).asFloat(), colour.child(1).asFloat(), colour.child(2).asFloat(), 1.0f);
    const double size = node.findPlug(MarkerSet::size, true).asFloat();
    data.size = size > 1.0 ? size : 1.0;
}

MVector tupleOf(const MHWRender::MFrameContext& frame, MHWRender::MFrameContext::TupleType type,
                const MVector& fallback) {
    const MDoubleArray t = frame.getTuple(type);
    return t.length() < 3 ? fallback : MVector(t[0], t[1], t[2]);
}

MColor faded(MColor c, bool facingAway) {
    if (facingAway) c.a *= 0.35f;
    return c;
}

void drawMarker(MHWRender::MUIDrawManager& draw, const Marker& marker, int index, const MarkerSetData& data, double x,
                double y, bool facingAway) {
    const bool hovered = data.hover >= 0 && index == data.hover;
    const MColor fill = faded(data.colour, facingAway);
    const MColor ring = faded(MColor(0.0f, 0.0f, 0.0f, 1.0f), facingAway);
    const MColor hi = faded(MColor(1.0f, 1.0f, 1.0f, 1.0f), facingAway);
    const double size = data.size;
    const MPoint at(x, y);
    if (hovered) {
        draw.setColor(hi);
        draw.setLineWidth(2.0f);
        draw.circle2d(at, size + 4.5, false);
    }
    if (marker.matched) {
        draw.setColor(fill);
        draw.circle2d(at, size, true);
        draw.setColor(ring);
        draw.setLineWidth(1.5f);
        draw.circle2d(at, size + 0.75, false);
    } else {
        draw.setColor(fill);
        draw.setLineWidth(2.5f);
        draw.circle2d(at, size, false);
        draw.setColor(ring);
        draw.setLineWidth(1.0f);
        draw.circle2d(at, size + 1.75, false);
        draw.circle2d(at, size - 1.75, false);
    }
    // The outline is the label drawn at the eight neighbouring pixels, so
    // the number reads over any background.
    const MString label(std::to_string(index + 1).c_str());
    const double lx = x + size + 3.0, ly = y + size + 1.0;
    static const int offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    draw.setColor(ring);
    for (const auto& o : offsets) draw.text2d(MPoint(lx + o[0], ly + o[1]), label, MHWRender::MUIDrawManager::kLeft);
    draw.setColor(hovered ? hi : fill);
    draw.text2d(MPoint(lx, ly), label, MHWRender::MUIDrawManager::kLeft);
}

void drawMarkers(MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext& frame, const MarkerSetData& data) {
    const MMatrix p = frame.getMatrix(MHWRender::MFrameContext::kProjectionMtx);
    const bool ortho = std::fabs(p[3][3] - 1.0) < 1e-9 && std::fabs(p[2][3]) < 1e-9;
    const MVector eye = tupleOf(frame, MHWRender::MFrameContext::kViewPosition, MVector(0, 0, 0));
    const MVector dir = tupleOf(frame, MHWRender::MFrameContext::kViewDirection, MVector(0, 0, -1));

    draw.beginDrawable(MHWRender::MUIDrawManager::kNonSelectable);
    draw.beginDrawInXray();
    draw.setDepthPriority(MHWRender::MRenderItem::sActiveWireDepthPriority + 10);
    draw.setFontSize(static_cast<unsigned int>(std::lround(std::max(1.85 * data.size, 9.0))));
    draw.setFontWeight(700);
    for (size_t i = 0; i < data.markers.size(); ++i) {
        const Marker& marker = data.markers[i];
        double x = 0.0, y = 0.0;
        frame.worldToViewport(marker.position, x, y);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const MVector position(marker.position.x, marker.position.y, marker.position.z);
        if (!ortho && (position - eye) * dir <= 0.0) continue;
        const MVector toEye = ortho ? -dir : eye - position;
        const bool facingAway = marker.hasNormal && toEye * marker.normal < 0.0;
        drawMarker(draw, marker, static_cast<int>(i), data, x, y, facingAway);
    }
    draw.endDrawInXray();
    draw.endDrawable();
}

}  // namespace

MStatus MarkerSet::initialize() {
    MFnTypedAttribute typed;
    MFnNumericAttribute numeric;
    MFnVectorArrayData vectorData;
    MFnIntArrayData intData;
    MFnStringData stringData;

    points = typed.create("points", "pts", MFnData::kVectorArray, vectorData.create(MVectorArray()));
    typed.setStorable(false);
    normals = typed.create("normals", "nrm", MFnData::kVectorArray, vectorData.create(MVectorArray()));
    typed.setStorable(false);
    matched = typed.create("matched", "mat", MFnData::kIntArray, intData.create(MIntArray()));
    typed.setStorable(false);
    hover = numeric.create("hover", "hov", MFnNumericData::kInt, -1);
    numeric.setStorable(false);
    color = numeric.createColor("color", "col");
    numeric.setDefault(1.0f, 0.85f, 0.1f);
    numeric.setStorable(true);
    size = numeric.create("size", "sz", MFnNumericData::kFloat, 7.0);
    numeric.setMin(1.0);
    numeric.setStorable(true);
    camera = typed.create("camera", "cam", MFnData::kString, stringData.create(MString("")));
    typed.setStorable(true);

    for (const MObject* attribute : {&points, &normals, &matched, &hover, &color, &size, &camera}) {
        const MStatus status = addAttribute(*attribute);
        if (!status) {
            MStatus::pAPIerror(kSourceName, kAddAttributeLine);
            return status;
        }
    }
    return MStatus::kSuccess;
}

bool cameraMatches(const MString& text, const MDagPath& cameraPath) {
    if (text == cameraPath.partialPathName() || text == cameraPath.fullPathName()) return true;
    if (!cameraPath.node().hasFn(MFn::kCamera)) return false;
    MDagPath transform = cameraPath;
    if (!transform.pop()) return false;
    return text == transform.partialPathName() || text == transform.fullPathName();
}

MHWRender::MUserData* MarkerSetDrawOverride::prepareForDraw(const MDagPath& objPath, const MDagPath& cameraPath,
                                                            const MHWRender::MFrameContext&,
                                                            MHWRender::MUserData* oldData) {
    enterFromHost();
    auto* data = dynamic_cast<MarkerSetData*>(oldData);
    if (!data) data = new MarkerSetData;
    data->markers.clear();
    try {
        readMarkers(objPath, cameraPath, *data);
    } catch (...) {
        data->markers.clear();
    }
    return data;
}

void MarkerSetDrawOverride::addUIDrawables(const MDagPath&, MHWRender::MUIDrawManager& drawManager,
                                           const MHWRender::MFrameContext& frameContext,
                                           const MHWRender::MUserData* userData) {
    const auto* data = dynamic_cast<const MarkerSetData*>(userData);
    if (!data || !data->shown || data->markers.empty()) return;
    try {
        drawMarkers(drawManager, frameContext, *data);
    } catch (...) {
        // What was issued stays; a bad frame draws nothing further.
    }
}

}  // namespace quorvane::maya
