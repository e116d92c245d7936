#include "render_plugs.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>

#include <algorithm>
#include <cmath>

namespace quorvane::maya {

namespace {

MPlug plugOf(const MObject& node, const char* name) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return MPlug();
    return fn.findPlug(name, true, &status);
}

float floatPlug(const MObject& node, const char* name) { return plugOf(node, name).asFloat(); }
bool boolPlug(const MObject& node, const char* name) { return plugOf(node, name).asBool(); }

}  // namespace

ExportRenderSettings readRenderScales(const MObject& node) {
    ExportRenderSettings render;
    render.density = floatPlug(node, "renderDensity");
    render.widthScale = floatPlug(node, "renderWidthScale");
    render.lengthScale = floatPlug(node, "renderLengthScale");
    return render;
}

LodSettings readLodSettings(const MObject& node) {
    LodSettings lod;
    lod.distance = boolPlug(node, "lodDistance");
    lod.near_distance = floatPlug(node, "lodNear");
    lod.far_distance = floatPlug(node, "lodFar");
    lod.min_density = floatPlug(node, "lodMinDensity");
    lod.width_compensation = floatPlug(node, "lodWidthCompensation");
    lod.frustum = boolPlug(node, "cameraCull");
    lod.margin = floatPlug(node, "cullMargin");
    lod.backface = boolPlug(node, "backfaceCull");
    lod.backface_angle = floatPlug(node, "backfaceAngle");
    return lod;
}

float renderDensityForArnold(float density) {
    if (std::isnan(density)) return 1.0f;
    return std::clamp(density, 0.0f, 1.0f);
}

}  // namespace quorvane::maya
