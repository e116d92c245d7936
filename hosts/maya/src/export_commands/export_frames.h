#pragma once

// What the curve exports share: the six flags their syntaxes begin with, the
// range checks, the loop that evaluates the groom at each frame (with
// progress, Esc and the reuse of the frame the shape already shows), and the
// closing report.

#include "common/export_frame.h"

#include <maya/MArgDatabase.h>
#include <maya/MDGContext.h>
#include <maya/MDagPath.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>
#include <maya/MTime.h>

#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/render_scales.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvane {
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::maya {

class NodeEvaluator;

using ExportFrameCallback = std::function<void(
    double frame, const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp, NodeEvaluator& evaluator)>;

// -file, -startFrame, -endFrame, -step, -density, -renderOverrides and one
// groom target.
void addExportFrameFlags(MSyntax& syntax);

// The range from the current time and the flags given, then its checks:
// "<flag> is a finite number" for each of the four numbers, "-step must be
// positive", "-endFrame is before -startFrame", "-density
// must be between 0 and 1", each reported after the command name.
MStatus parseFrameRange(const MString& command, const MArgDatabase& args, ExportFrameRange& range);

// The normal context when the frame is the current time, else one at it.
MDGContext contextAtFrame(double frame, MTime::Unit unit);

// The scene's exact frame rate and the start and step of a range in seconds.
double exportFramesPerSecond();
double rangeStartSeconds(const ExportFrameRange& range);
double rangeSecondsPerFrame(const ExportFrameRange& range);

// All 1 without render overrides, else the node's render density, width
// scale and length scale.
ExportRenderSettings readExportRenderSettings(const MObject& node, bool renderOverrides);

// Evaluates the groom at every frame of the range and hands the strands to
// the callback; totalStrands gets the strands handed over. Esc and
// evaluation errors are reported and fail.
MStatus exportFrames(const MString& command, const MDagPath& shapePath, const ExportFrameRange& range,
                     const ExportFrameCallback& callback, uint64_t& totalStrands, bool allowCurrentFrame);

// The object name the writers use, from the shape's transform.
std::string exportObjectName(const MDagPath& shapePath);

void reportExport(const MString& command, unsigned frames, uint64_t totalStrands, const MString& file);

// "write frame <frame> to '<file>'" and "write '<file>'": what a shortage
// while writing says ran out, made before the writing.
std::string frameWriteText(double frame, const MString& file);
std::string fileWriteText(const MString& file);

}  // namespace quorvane::maya
