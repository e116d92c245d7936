// The Alembic export in the layouts of Unreal Engine and Unity: the options
// from the flags, the frames through the game-engine curves writer, and the
// report of the objects written.

#include "alembic_export_request.h"
#include "command_frame.h"
#include "guide_strands.h"
#include "node_evaluator.h"
#include "count_result.h"

#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>

#include <quorvane/game_export/game_curves_writer.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/platform/json.h>

namespace quorvane::maya {

namespace {

// The options, or an empty message on success.
MString fillGameOptions(const AlembicExportRequest& request, const MArgDatabase& args,
                        GameCurvesWriter::Options& options) {
    // Anything that is not Unreal is taken as Unity, so a caller must have made sure that one of
    // the two flags is set.
    options.mode = request.unreal ? 0 : 1;
    options.groups = flagString(args, "-groups", MString()).asChar();
    // "auto" is shorthand for grouping by the groupId attribute; other names are passed on as
    // given. An empty name means no grouping, which the -groups check further down relies on.
    if (options.groups == "auto") options.groups = "groupId";
    // Without the flag the writer's own default for shafts stands, since the false given here is
    // used only when -shafts is present.
    if (args.isFlagSet("-shafts")) options.shafts = flagBool(args, "-shafts", false);
    // Both are kept as floats: past a float's range a number is no finite one.
    const std::optional<float> density = finiteFlagFloat(args, "-barbDensity", 1.0);
    // The finite check comes before the range check, so nan or 1e39 is refused as not finite and
    // never reaches the range messages.
    if (!density) return notFiniteText("-barbDensity").c_str();
    const std::optional<float> widthScale = finiteFlagFloat(args, "-barbWidthScale", 1.0);
    if (!widthScale) return notFiniteText("-barbWidthScale").c_str();
    const float barbDensity = *density, barbWidthScale = *widthScale;
    // The range is open at 0 and closed at 1: 0 and 1.5 are refused, 1 is accepted.
    if (!(barbDensity > 0.0f && barbDensity <= 1.0f)) return "-barbDensity must be above 0 and at most 1";
    if (!(barbWidthScale > 0.0f)) return "-barbWidthScale must be positive";
    options.barbDensity = barbDensity;
    options.barbWidthScale = barbWidthScale;
    const bool guideFlag = !request.guideGroup.empty() || request.guidePoses;
    if (request.unreal) {
        if (guideFlag) return "-unreal writes its own guides; leave out -guideGroup and -guidePoses";
        // These compare values and not the presence of flags, so "-ue -sca 1" passes because 1 is
        // the default, while "-ue -sca 2" is refused.
        if (request.scale != 1.0 || request.pointsPerStrand != 0 || request.vertexUVs)
            return "-unreal writes Unreal's units and layout; leave out -scale, -pointsPerStrand and -vertexUVs";
        options.featherGuides = flagBool(args, "-featherGuides", false);
        options.iridescenceAo = flagBool(args, "-iridescenceAo", false);
        options.upAxis = MGlobal::isZAxisUp() ? "Z" : "Y";
        options.centimetersPerUnit = 1.0;
        // The Unreal branch ends here, leaving scale, points per strand and the barb limits at the
        // writer's defaults.
        return MString();
    }
    if (guideFlag) return "-unity writes the strands; leave out -guideGroup and -guidePoses";
    options.scale = static_cast<float>(request.scale);
    options.pointsPerStrand = static_cast<uint64_t>(request.pointsPerStrand);
    const int barbPoints = flagInt(args, "-barbPoints", 0);
    const int maxStrands = flagInt(args, "-maxStrandsPerGroup", 64000);
    // The range is checked before the need for -groups, so "-bpp 1" without groups reports its
    // range first.
    if (barbPoints != 0 && (barbPoints < 2 || barbPoints > 4096)) return "-barbPoints must be 0 or 2 to 4096";
    if (maxStrands < 0) return "-maxStrandsPerGroup must be 0 (no limit) or more";
    // -barbPoints is judged by its value, but -maxStrandsPerGroup by its presence, because its
    // default of 64000 is not zero. Without -groups, "-bpp 0" therefore passes while "-msg 0" is
    // refused.
    if (options.groups.empty() && (barbPoints != 0 || args.isFlagSet("-maxStrandsPerGroup")))
        return "-barbPoints and -maxStrandsPerGroup go with -groups";
    // The casts rely on the checks above: a negative int would turn into a huge unsigned count.
    options.barbPoints = static_cast<uint64_t>(barbPoints);
    options.maxStrandsPerGroup = static_cast<uint64_t>(maxStrands);
    return MString();
}

nlohmann::json objectReport(const GameCurvesObject& object) {
    nlohmann::json entry = nlohmann::json::object();
    entry["object"] = object.object;
    entry["group"] = object.group;
    entry["groupId"] = object.groupId;
    entry["feathers"] = object.feathers;
    entry["strands"] = object.strands;
    // Zero stands for strands that were not resampled and is reported as null. Both arms are
    // wrapped as json because the conditional needs one common type.
    entry["pointsPerStrand"] =
        object.pointsPerStrand == 0 ? nlohmann::json(nullptr) : nlohmann::json(object.pointsPerStrand);
    entry["minPoints"] = object.minPoints;
    entry["maxPoints"] = object.maxPoints;
    return entry;
}

}  // namespace

MStatus exportGameCurves(const AlembicExportRequest& request, const MArgDatabase& args) {
    GameCurvesWriter::Options options;
    // The flags are settled before the writer is opened, so a refused command does not start on
    // the output file.
    const MString refusal = fillGameOptions(request, args, options);
    if (refusal.length() > 0) return reportCommandError(request.command, refusal);
    // Destroyed unclosed, the game-engine writer abandons its archive.
    std::unique_ptr<GameCurvesWriter> writer =
        GameCurvesWriter::open(request.file.asChar(), exportObjectName(request.shape), rangeStartSeconds(request.range),
                               rangeSecondsPerFrame(request.range), options);
    const bool unreal = request.unreal;
    // The callback captures the writer and the request by reference, which holds because
    // exportFrames runs it while this function is still active.
    const ExportFrameCallback write = [&](double frame, const StrandSet& strands,
                                          const std::shared_ptr<const ScalpMesh>& scalp, NodeEvaluator& evaluator) {
        sayingWhatRanOut(frameWriteText(frame, request.file), [&] {
            StrandSet guides;
            bool hasGuides = false;
            if (unreal) {
                // The guides are built afresh for each frame from the evaluated hierarchy. Without
                // a hierarchy the writer gets a null pointer; a hierarchy that gives no strands is
                // still passed, as an empty set.
                if (const std::shared_ptr<const GuideHierarchy> hierarchy = evaluator.hierarchy()) {
                    guides = guidesToStrands(hierarchy->flatten(0));
                    hasGuides = true;
                }
            }
            writer->writeFrame(strands, hasGuides ? &guides : nullptr, scalp.get());
        });
    };
    uint64_t totalStrands = 0;
    const MStatus status = exportFrames(request.command, request.shape, request.range, write, totalStrands, false);
    if (!status) return status;
    sayingWhatRanOut(fileWriteText(request.file), [&] { writer->close(); });
    nlohmann::json objects = nlohmann::json::array();
    // The entries are copied into json while the writer is still there; after the reset below its
    // object list can no longer be reached.
    for (const GameCurvesObject& object : writer->objects()) objects.push_back(objectReport(object));
    writer.reset();
    const unsigned frames = frameCount(request.range);
    reportExport(request.command, frames, totalStrands, request.file);
    if (request.unity && args.isFlagSet("-report")) {
        nlohmann::json report = nlohmann::json::object();
        report["frames"] = frames;
        report["objects"] = std::move(objects);
        // The indent of -1 keeps the report on one line. Bytes that are not valid UTF-8, say in a
        // group name, become the replacement character; the default handler would throw after the
        // archive has been written.
        MPxCommand::setResult(MString(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } else {
        setCountResult(frames);
    }
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
