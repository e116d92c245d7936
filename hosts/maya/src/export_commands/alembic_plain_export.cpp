// The plain Alembic export: the strands (with their scales mesh) or the
// guides as animated curves of one object.

#include "alembic_export_request.h"
#include "command_frame.h"
#include "export_progress.h"
#include "guide_strands.h"
#include "unread_inputs.h"
#include "writer_ending.h"

#include <maya/MDGContextGuard.h>
#include <maya/MGlobal.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scales/scales.h>

namespace quorvane::maya {

namespace {

// Strands and guides share these options, so -scale, -pointsPerStrand and -vertexUVs act on both.
// The unsigned cast needs a point count already checked as 0 or 2 to 4096, since -1 would become a
// huge number.
AlembicCurvesWriter::Options plainOptions(const AlembicExportRequest& request) {
    AlembicCurvesWriter::Options options;
    options.scale = static_cast<float>(request.scale);
    options.pointsPerStrand = static_cast<uint64_t>(request.pointsPerStrand);
    options.vertexUVs = request.vertexUVs;
    return options;
}

}  // namespace

MStatus exportPlainCurves(const AlembicExportRequest& request, ScalesMode scales) {
    AlembicCurvesWriter writer(request.file.asChar(), exportObjectName(request.shape), rangeStartSeconds(request.range),
                               rangeSecondsPerFrame(request.range), plainOptions(request));
    // Declared after the writer it refers to, so it is destroyed first, while the writer still
    // exists. Keep the two in this order.
    WriterEnding<AlembicCurvesWriter> ending(writer);
    // Kept outside the callback so that one object serves all frames of the export.
    SceneScales sceneScales;
    const ExportFrameCallback write = [&](double frame, const StrandSet& strands,
                                          const std::shared_ptr<const ScalpMesh>& scalp, NodeEvaluator&) {
        sayingWhatRanOut(frameWriteText(frame, request.file), [&] {
            std::shared_ptr<const ScaleMesh> mesh;
            // In the other modes the mesh stays null and the frame is written with curves alone.
            if (scales == ScalesMode::mesh) mesh = buildSceneScaleMesh(sceneScales, strands, scalp);
            writer.writeFrame(strands, scalp.get(), mesh.get());
        });
    };
    uint64_t totalStrands = 0;
    const MStatus status = exportFrames(request.command, request.shape, request.range, write, totalStrands, true);
    // A failed or cancelled run leaves before closeAndReport, so it neither reports a count nor
    // sets a result.
    if (!status) return status;
    return closeAndReport(writer, ending, request.command, frameCount(request.range), totalStrands, request.file);
}

// Guides go through a frame loop of their own here, not through exportFrames, so progress, Esc and
// the time context are handled in this function.
MStatus exportGuideCurves(const AlembicExportRequest& request) {
    const unsigned frames = frameCount(request.range);
    AlembicCurvesWriter writer(request.file.asChar(), exportObjectName(request.shape) + "Guides",
                               rangeStartSeconds(request.range), rangeSecondsPerFrame(request.range),
                               plainOptions(request));
    WriterEnding<AlembicCurvesWriter> ending(writer);
    const MObject node = request.shape.node();
    // Starts empty and is handed to guideStrandsAt by reference on each turn, so a session made
    // for one frame can serve the next.
    std::unique_ptr<GroomSession> session;
    ExportProgress progress(request.command, frames);
    if (frames > 1) progress.begin();
    uint64_t totalStrands = 0;
    UnreadInputs unread(request.command);
    bool saidNoPoses = false;
    for (unsigned i = 0; i < frames; ++i) {
        if (progress.open()) {
            progress.showFrame(i);
            // Esc is looked at before the frame is evaluated, so i is the number of frames already
            // written: at i = 2, frames 0 and 1 are done.
            if (progress.escPressed()) return progress.cancelled(i);
        }
        // Worked out from the index and not by adding the step each time, so rounding does not
        // pile up: start 1, step 0.5 and i = 3 give 2.5.
        const double frame = request.range.startFrame + i * request.range.step;
        // Makes this frame's time the current evaluation context and restores the previous one
        // when the turn ends, on the early return too.
        MDGContextGuard guard(contextAtFrame(frame, MTime::uiUnit()));
        StrandSet strands;
        const MStatus status =
            guideStrandsAt(request.command, node, request.guideGroup, request.guidePoses, session, strands, unread);
        if (!status) return status;
        if (request.guidePoses && strands.strandCount() == 0 && !saidNoPoses) {
            // The frames are still written, empty: said once, by name.
            saidNoPoses = true;
            MGlobal::displayWarning(request.command + ": " + request.shape.partialPathName() +
                                    " has no guide poses (no guide cache and no simulation guides give any); the "
                                    "file's frames hold no curves");
        }
        // An empty set is written as well, so the archive has one sample for each frame of the
        // range.
        sayingWhatRanOut(frameWriteText(frame, request.file), [&] { writer.writeFrame(strands); });
        totalStrands += strands.strandCount();
    }
    progress.end();
    return closeAndReport(writer, ending, request.command, frames, totalStrands, request.file);
}

}  // namespace quorvane::maya
