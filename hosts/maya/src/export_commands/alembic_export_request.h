#pragma once

// The Alembic export's flags once parsed and checked, and its three ways of
// writing.

#include "export_frames.h"
#include "scene_scales.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MString.h>

#include <string>

namespace quorvane::maya {

struct AlembicExportRequest {
    MString command;
    MString file;
    MDagPath shape;
    ExportFrameRange range;
    std::string guideGroup;
    bool guidePoses = false;
    bool unreal = false;
    bool unity = false;
    double scale = 1.0;
    int pointsPerStrand = 0;
    bool vertexUVs = false;
};

// The game-engine layouts, with their own flag checks.
MStatus exportGameCurves(const AlembicExportRequest& request, const MArgDatabase& args);
// The strands, with the scales mesh when -scales is mesh.
MStatus exportPlainCurves(const AlembicExportRequest& request, ScalesMode scales);
// The guides of -guideGroup or the guide poses.
MStatus exportGuideCurves(const AlembicExportRequest& request);

}  // namespace quorvane::maya
