#pragma once

// The groom node's render scales and level-of-detail plugs, as the render
// translator passes them to Arnold. Plugs are found by name (networked
// allowed); a missing plug reads as the Maya default of a null plug.

#include <maya/MObject.h>

#include <quorvane/render_scales.h>
#include <quorvane/strand_lod.h>

namespace quorvane::maya {

// renderDensity, renderWidthScale and renderLengthScale as read.
ExportRenderSettings readRenderScales(const MObject& node);
// The nine LOD plugs as read.
LodSettings readLodSettings(const MObject& node);

// The density Arnold is given: clamped to 0..1, not a number gives 1.
float renderDensityForArnold(float density);

}  // namespace quorvane::maya
