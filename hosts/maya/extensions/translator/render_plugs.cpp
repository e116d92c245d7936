/*
 * Copies the groom node's level-of-detail attributes into one LodSettings value, looking each up
 * by name on the given node.
 */
#include "render_plugs.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>

namespace quorvane::maya {

namespace {

// A node the function set cannot attach to gives a null plug, and the lookup's own status stays
// here, so callers see a failure only in the value they read.
MPlug plugOf(const MObject& node, const char* name) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return MPlug();
    return fn.findPlug(name, true, &status);
}

float floatPlug(const MObject& node, const char* name) { return plugOf(node, name).asFloat(); }
bool boolPlug(const MObject& node, const char* name) { return plugOf(node, name).asBool(); }

}  // namespace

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

}  // namespace quorvane::maya
