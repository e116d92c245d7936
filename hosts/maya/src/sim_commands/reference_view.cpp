/*
 * Reads a reference camera into a plain ReferenceView and converts between photo pixels and world
 * points with it. The view is a snapshot: both conversions use its numbers and do not go back to
 * the scene, so it must be read again after the camera changes. They rely on the checks made while
 * reading, above all on positive sizes, focal length and apertures, because they divide by them.
 * The strokes stored on a groom are picked out by the camera paths in the same snapshot.
 */
#include "reference_view.h"

#include "reference_camera.h"
#include <quorvane/platform/json_parse.h>

#include <maya/MFnCamera.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>

#include <quorvane/platform/json.h>

#include <cmath>

namespace quorvane::maya {

namespace {

// The fallback stands in for a missing attribute; one that exists is returned as it is, even when
// zero or negative, so range checks are left to the caller.
double plugDouble(const MFnDependencyNode& node, const char* name, double fallback) {
    MStatus status;
    const MPlug plug = node.findPlug(name, true, &status);
    if (!status || plug.isNull()) return fallback;
    return plug.asDouble();
}

// Takes the depth of the first connected image plane; further planes are ignored. With none
// connected the depth is 100, the same as the default in ReferenceView.
double imagePlaneDepth(const MDagPath& shape) {
    MStatus status;
    const MPlug planes = MFnDependencyNode(shape.node()).findPlug("imagePlane", true, &status);
    if (!status || planes.isNull() || planes.numConnectedElements() == 0) return 100.0;
    MPlugArray sources;
    // Asks for the plugs that feed this one, not for those it feeds, so the node found is the
    // image plane.
    planes.connectionByPhysicalIndex(0).connectedTo(sources, true, false);
    if (sources.length() == 0) return 100.0;
    return plugDouble(MFnDependencyNode(sources[0].node()), "depth", 100.0);
}

}  // namespace

std::optional<ReferenceView> readReferenceView(const MString& camera) {
    ReferenceView view;
    if (!findCamera(camera, view.transform, view.shape)) return std::nullopt;
    const MFnDependencyNode transform(view.transform.node());
    view.width = plugDouble(transform, "qvRefWidth", 0.0);
    view.height = plugDouble(transform, "qvRefHeight", 0.0);
    // A missing attribute reads as 0 and is refused here. Written as "not greater than zero" so
    // that a NaN is refused too.
    if (!(view.width > 0.0) || !(view.height > 0.0)) return std::nullopt;
    const MFnCamera lens(view.shape);
    view.focalMm = lens.focalLength();
    view.apertureH = lens.horizontalFilmAperture();
    view.apertureV = lens.verticalFilmAperture();
    view.offsetH = lens.horizontalFilmOffset();
    view.offsetV = lens.verticalFilmOffset();
    view.depth = imagePlaneDepth(view.shape);
    view.world = view.transform.inclusiveMatrix();
    view.worldInverse = view.transform.inclusiveMatrixInverse();
    // A lens of no focal length or aperture (or past any size) maps the photo
    // to infinities: it is no camera a photo can be drawn through.
    for (double n : {view.width, view.height, view.focalMm, view.apertureH, view.apertureV, view.offsetH, view.offsetV,
                     view.depth})
        if (!std::isfinite(n)) return std::nullopt;
    // Runs after the test for finite numbers, so what passes is positive and finite. Film offsets
    // are left out, as they may be zero or negative.
    if (!(view.focalMm > 0.0) || !(view.apertureH > 0.0) || !(view.apertureV > 0.0)) return std::nullopt;
    return view;
}

MPoint photoToWorld(const ReferenceView& view, double u, double v) {
    const double d = view.depth;
    // Scene units on the image plane per inch of film; 25.4 turns the focal length into inches. At
    // depth 100 and a focal length of 25.4 mm, s is 100.
    const double s = d / (view.focalMm / 25.4);
    // With that s, width 1000, aperture 1 and no offset, u = 1000 gives 100 * (1 - 0.5) = 50, and
    // u = 500 gives 0.
    const double x = s * ((u / view.width - 0.5) * view.apertureH + view.offsetH);
    const double y = s * ((0.5 - v / view.height) * view.apertureV + view.offsetV);
    // Maya multiplies a row vector from the left, so the camera-space point stands before the
    // matrix.
    return MPoint(x, y, -d, 1.0) * view.world;
}

std::optional<PhotoPoint> worldToPhoto(const ReferenceView& view, const MPoint& world) {
    const MPoint local = world * view.worldInverse;
    // The camera looks down negative z. The small margin also keeps the divisions below away from
    // zero.
    if (local.z >= -1e-9) return std::nullopt;
    const double f = view.focalMm;
    // The inverse of photoToWorld for whatever depth the point has, as only x / -z counts.
    // Camera-space (50, 0, -100) with the lens above gives 0.5 inch, then (0.5 + 0.5) * 1000 =
    // 1000.
    const double u = ((f * local.x / -local.z / 25.4 - view.offsetH) / view.apertureH + 0.5) * view.width;
    const double v = (0.5 - (f * local.y / -local.z / 25.4 - view.offsetV) / view.apertureV) * view.height;
    // A very small aperture is positive and passes the reading, yet dividing by it can still
    // overflow.
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    return PhotoPoint{u, v};
}

std::vector<std::vector<PhotoPoint>> storedStrokes(const MString& groom, const ReferenceView& view) {
    std::vector<std::vector<PhotoPoint>> strokes;
    if (groom.length() == 0) return strokes;
    MSelectionList list;
    MObject node;
    if (!list.add(groom) || !list.getDependNode(0, node)) return strokes;
    MDagPath path;
    // A groom may be named by its transform, while the attribute sits on the shape. If there is no
    // shape to step down to, the named node itself is searched.
    if (list.getDagPath(0, path) && path.extendToShape()) node = path.node();
    MStatus status;
    const MPlug plug = MFnDependencyNode(node).findPlug("qvReferenceViews", true, &status);
    if (!status || plug.isNull()) return strokes;
    const std::string text = plug.asString().asChar();
    const nlohmann::json document =
        quorvane::platform::parseJsonC<nlohmann::json>(text.empty() ? "{}" : text, nullptr, false);
    // A text that does not parse arrives as a discarded value instead of an exception, and counts
    // as no strokes.
    if (document.is_discarded() || !document.is_object()) return strokes;
    const auto views = document.find("views");
    if (views == document.end() || !views->is_array()) return strokes;
    const std::string full = view.transform.fullPathName().asChar();
    const std::string partial = view.transform.partialPathName().asChar();
    for (const nlohmann::json& entry : *views) {
        if (!entry.is_object()) continue;
        const std::string camera = entry.value("camera", std::string());
        // Accepts the full path, the shortest unique path, and the full path without its leading
        // bar: |rig|cam also matches as rig|cam. Other entries are skipped; if several match,
        // their strokes follow each other in order.
        if (camera != full && camera != partial && "|" + camera != full) continue;
        const auto list = entry.find("strokes");
        if (list == entry.end() || !list->is_array()) continue;
        for (const nlohmann::json& stroke : *list) {
            if (!stroke.is_object()) continue;
            const auto points = stroke.find("points");
            if (points == stroke.end() || !points->is_array()) continue;
            // Added before its points are read, so a stroke with an empty list still counts as
            // one.
            std::vector<PhotoPoint>& out = strokes.emplace_back();
            // Entries with fewer than two values are dropped and a third value is ignored. A value
            // that is no number makes get throw, which ends the whole read and reaches the caller.
            for (const nlohmann::json& point : *points)
                if (point.is_array() && point.size() >= 2)
                    out.emplace_back(point[0].get<double>(), point[1].get<double>());
        }
    }
    return strokes;
}

}  // namespace quorvane::maya
