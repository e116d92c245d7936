/*
 * Runs the USD and vrscene exports as Maya commands. Each doIt leads to a run function that parses
 * the shared flags, fills the writer's options, opens the writer and defines a callback for one
 * frame. writeSceneFrames hands that callback to exportFrames, which supplies the strands, scalp
 * and evaluator that the callback turns into a write. The closing report comes only after the
 * frames have succeeded. The writer's own error type is caught in the run function, and other
 * exceptions pass on to the wrappers in doIt.
 */
#include "scene_export_commands.h"
#include <quorvane/foundation/file_replace.h>

#include "command_frame.h"
#include "export_frames.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "node_evaluator.h"
#include "scene_scales.h"
#include "writer_ending.h"

#include <maya/MArgDatabase.h>
#include <maya/MFileIO.h>
#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>

#include <quorvane/foundation/hair_color.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

namespace quorvane::maya {

namespace {

// What both scene exports read before their own flags.
struct SceneExport {
    MString command;
    MString file;
    MDagPath shape;
    ExportFrameRange range;
};

// Fills run step by step and returns at the first failure. The parsed arguments go back through
// args because the run functions read their own flags from them afterwards.
MStatus parseSceneExport(SceneExport& run, const char* command, const MSyntax& syntax, const MArgList& argList,
                         MArgDatabase& args) {
    run.command = command;
    MStatus status;
    args = MArgDatabase(syntax, argList, &status);
    if (!status) return status;
    if (!args.isFlagSet("-file")) return reportCommandError(run.command, "-file is required");
    run.file = flagString(args, "-file", MString());
    // The writer would only refuse it after the frames were evaluated.
    if (run.file.length() == 0) return reportCommandError(run.command, "-file needs a file name");
    // Caught here because the run functions call this before their own try blocks, which catch
    // just the writer's error type.
    try {
        requireTargetPath(std::filesystem::u8path(run.file.asChar()));
    } catch (const std::runtime_error& error) {
        return reportCommandError(run.command, error.what());
    }
    if (!resolveGroomShape(status, run.command, args, run.shape)) return status;
    if (!parseFrameRange(run.command, args, run.range)) return MStatus::kFailure;
    return MStatus::kSuccess;
}

// The writers' frames per second, units and axis, and the comment naming
// the scene and the groom.
template <class Options>
void fillSceneOptions(Options& options, const MDagPath& shape) {
    options.framesPerSecond = exportFramesPerSecond();
    // Maya's internal length unit is the centimetre, whatever unit the interface shows: 180 units
    // are 1.8 m.
    options.metersPerUnit = 0.01;
    options.upAxis = MGlobal::isZAxisUp() ? "Z" : "Y";
    options.comment = std::string(MFileIO::currentFile().asChar()) + " " + shape.fullPathName().asChar();
}

// The frames through the writer's callback, then the close and the report.
template <class Writer>
MStatus writeSceneFrames(const SceneExport& run, Writer& writer, const ExportFrameCallback& write) {
    // Made before the first frame, so it is already in place if a failed status or an exception
    // leaves this function early.
    WriterEnding<Writer> ending(writer);
    uint64_t totalStrands = 0;
    const MStatus status = exportFrames(run.command, run.shape, run.range, write, totalStrands, true);
    if (!status) return status;
    return closeAndReport(writer, ending, run.command, frameCount(run.range), totalStrands, run.file);
}

MStatus runExportUsd(const MArgList& argList) {
    SceneExport run;
    MArgDatabase args;
    const MStatus parsed = parseSceneExport(run, ExportUsdCmd::commandName, exportUsdSyntax(), argList, args);
    if (!parsed) return parsed;
    try {
        UsdCurvesWriter::Options options;
        fillSceneOptions(options, run.shape);
        // The mode when -scales is not given.
        ScalesMode mode = ScalesMode::mesh;
        if (!parseScalesMode(args, mode))
            return reportCommandError(run.command, "-scales must be mesh, instancer, both or none");
        // The cast carries over the bare number, so both enums must give each mode the same value.
        // A mode added or moved in one needs the same change in the other.
        options.scales = static_cast<UsdCurvesWriter::ScalesOutput>(mode);
        // Declared before the writer and so destroyed after it: the options hold a lookup made
        // from it, and the callback builds meshes with it.
        SceneScales scales;
        options.prototypes = scales.lookup();
        UsdCurvesWriter writer(run.file.asChar(), exportObjectName(run.shape), options);
        const ExportFrameCallback write = [&](double frame, const StrandSet& strands,
                                              const std::shared_ptr<const ScalpMesh>& scalp, NodeEvaluator&) {
            sayingWhatRanOut(frameWriteText(frame, run.file), [&] {
                std::shared_ptr<const ScaleMesh> mesh;
                // Built for instancer mode as well as for mesh and both. With none the build is
                // skipped and the writer gets a null mesh.
                if (mode != ScalesMode::none) mesh = buildSceneScaleMesh(scales, strands, scalp);
                writer.writeFrame(frame, strands, scalp.get(), mesh.get());
            });
        };
        return writeSceneFrames(run, writer, write);
    } catch (const UsdError& error) {
        return reportCommandError(run.command, error.what());
    }
}

// Copies row by row, element (r, c) to out[r * 4 + c]. Maya keeps translation in the last row, so
// it lands in out[12], out[13] and out[14].
void worldMatrix(const MDagPath& shape, double out[16]) {
    const MMatrix matrix = shape.inclusiveMatrix();
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) out[r * 4 + c] = matrix(r, c);
}

MStatus runExportVrscene(const MArgList& argList) {
    SceneExport run;
    MArgDatabase args;
    const MStatus parsed = parseSceneExport(run, ExportVrsceneCmd::commandName, exportVrsceneSyntax(), argList, args);
    if (!parsed) return parsed;
    try {
        VrsceneWriter::Options options;
        fillSceneOptions(options, run.shape);
        // Written as a float: past a float's range it is no finite number.
        const std::optional<float> given = finiteFlagFloat(args, "-minPixelWidth", 0.0);
        if (!given) return reportCommandError(run.command, notFiniteText("-minPixelWidth").c_str());
        if (!(*given >= 0.0f)) return reportCommandError(run.command, "-minPixelWidth must be 0 or more");
        options.minPixelWidth = *given;
        // The shape's own look stands in when the evaluator has none.
        auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(run.shape).userNode());
        VrsceneWriter writer(run.file.asChar(), exportObjectName(run.shape), options);
        // Lives outside the callback so that the look is set once, on the first frame written,
        // where an evaluator is first at hand. Later frames do not change it, even if their look
        // differs.
        bool lookGiven = false;
        const ExportFrameCallback write = [&](double frame, const StrandSet& strands,
                                              const std::shared_ptr<const ScalpMesh>& scalp, NodeEvaluator& evaluator) {
            if (!lookGiven) {
                lookGiven = true;
                HairLook look;
                if (evaluator.hairLook(look))
                    writer.setLook(renderShadingOf(look));
                else if (shape)
                    writer.setLook(renderShadingOf(shape->hairLook()));
            }
            double matrix[16];
            worldMatrix(run.shape, matrix);
            sayingWhatRanOut(frameWriteText(frame, run.file),
                             [&] { writer.writeFrame(frame, strands, scalp.get(), matrix); });
        };
        return writeSceneFrames(run, writer, write);
    } catch (const VrsceneError& error) {
        return reportCommandError(run.command, error.what());
    }
}

}  // namespace

const char* const ExportUsdCmd::commandName = "quorvaneExportUsd";
const char* const ExportVrsceneCmd::commandName = "quorvaneExportVrscene";

// Maya takes ownership of the object a creator returns and deletes it itself.
void* ExportUsdCmd::creator() { return new ExportUsdCmd; }
void* ExportVrsceneCmd::creator() { return new ExportVrsceneCmd; }

MStatus ExportUsdCmd::doIt(const MArgList& args) {
    return runGuarded("ExportUsdCmd::doIt",
                      [&] { return reportingShortage(commandName, [&] { return runExportUsd(args); }); });
}

MStatus ExportVrsceneCmd::doIt(const MArgList& args) {
    return runGuarded("ExportVrsceneCmd::doIt",
                      [&] { return reportingShortage(commandName, [&] { return runExportVrscene(args); }); });
}

// runExportUsd parses against this same syntax, so a flag it queries has to be added here first.
MSyntax exportUsdSyntax() {
    MSyntax syntax;
    addExportFrameFlags(syntax);
    syntax.addFlag("-scl", "-scales", MSyntax::kString);
    return syntax;
}

MSyntax exportVrsceneSyntax() {
    MSyntax syntax;
    addExportFrameFlags(syntax);
    // Taken as a double and narrowed to a float in runExportVrscene, which refuses a value that
    // does not fit, such as 1e39.
    syntax.addFlag("-mpw", "-minPixelWidth", MSyntax::kDouble);
    return syntax;
}

}  // namespace quorvane::maya
