#include "alembic_export_command.h"

#include "alembic_export_request.h"
#include "command_frame.h"
#include "groom_lookup.h"

namespace quorvane::maya {

namespace {

struct FlagName {
    const char* shortName;
    const char* longName;
};

// Checked in this order when neither game-engine layout is asked for.
const FlagName gameEngineFlags[] = {
    {"-grp", "-groups"}, {"-sh", "-shafts"}, {"-bd", "-barbDensity"}, {"-bws", "-barbWidthScale"}};
const FlagName unityFlags[] = {{"-bpp", "-barbPoints"}, {"-msg", "-maxStrandsPerGroup"}, {"-rep", "-report"}};

MStatus runExportAlembic(const MArgList& argList) {
    AlembicExportRequest request;
    request.command = ExportAlembicCmd::commandName;
    const MString& command = request.command;
    MStatus status;
    MArgDatabase args(exportAlembicSyntax(), argList, &status);
    if (!status) return status;
    if (!args.isFlagSet("-file")) return reportCommandError(command, "-file is required");
    request.file = flagString(args, "-file", MString());
    if (request.file.length() == 0) return reportCommandError(command, "-file needs a file name");
    if (!resolveGroomShape(status, command, args, request.shape)) return status;
    if (!parseFrameRange(command, args, request.range)) return MStatus::kFailure;

    request.guideGroup = flagString(args, "-guideGroup", MString()).asChar();
    request.guidePoses = args.isFlagSet("-guidePoses");
    request.unreal = args.isFlagSet("-unreal");
    request.unity = args.isFlagSet("-unity");
    // The writers take the scale as a float: past a float's range it is no
    // finite number either.
    const std::optional<float> scale = finiteFlagFloat(args, "-scale", 1.0);
    if (!scale) return reportCommandError(command, notFiniteText("-scale").c_str());
    request.scale = *scale;
    if (args.isFlagSet("-pointsPerStrand")) args.getFlagArgument("-pointsPerStrand", 0, request.pointsPerStrand);
    request.vertexUVs = args.isFlagSet("-vertexUVs");

    if (!request.guideGroup.empty() && request.guidePoses)
        return reportCommandError(command, "use -guideGroup or -guidePoses, not both");
    if (!(request.scale > 0.0)) return reportCommandError(command, "-scale must be positive");
    if (request.pointsPerStrand != 0 && (request.pointsPerStrand < 2 || request.pointsPerStrand > 4096))
        return reportCommandError(command, "-pointsPerStrand must be 0 or 2 to 4096");
    if (request.unreal && request.unity) return reportCommandError(command, "use -unreal or -unity, not both");
    if (!request.unreal && !request.unity) {
        for (const FlagName& flag : gameEngineFlags)
            if (args.isFlagSet(flag.longName))
                return reportCommandError(command, MString(flag.shortName) + " goes with -unreal or -unity");
    }
    if (args.isFlagSet("-featherGuides") && !request.unreal)
        return reportCommandError(command, "-fg goes with -unreal");
    if (!request.unity) {
        for (const FlagName& flag : unityFlags)
            if (args.isFlagSet(flag.longName))
                return reportCommandError(command, MString(flag.shortName) + " goes with -unity");
    }

    if (request.unreal || request.unity) return exportGameCurves(request, args);
    ScalesMode scales = ScalesMode::mesh;
    if (!parseScalesMode(args, scales) || (scales != ScalesMode::mesh && scales != ScalesMode::none))
        return reportCommandError(command, "-scales must be mesh or none (an instancer goes to USD)");
    if (!request.guideGroup.empty() || request.guidePoses) return exportGuideCurves(request);
    return exportPlainCurves(request, scales);
}

}  // namespace

const char* const ExportAlembicCmd::commandName = "quorvaneExportAlembic";

void* ExportAlembicCmd::creator() { return new ExportAlembicCmd; }

MStatus ExportAlembicCmd::doIt(const MArgList& args) {
    return runGuarded("ExportAlembicCmd::doIt",
                      [&] { return reportingShortage(commandName, [&] { return runExportAlembic(args); }); });
}

MSyntax exportAlembicSyntax() {
    MSyntax syntax;
    addExportFrameFlags(syntax);
    syntax.addFlag("-gg", "-guideGroup", MSyntax::kString);
    syntax.addFlag("-gps", "-guidePoses");
    syntax.addFlag("-ue", "-unreal");
    syntax.addFlag("-grp", "-groups", MSyntax::kString);
    syntax.addFlag("-sh", "-shafts", MSyntax::kBoolean);
    syntax.addFlag("-fg", "-featherGuides", MSyntax::kBoolean);
    syntax.addFlag("-iao", "-iridescenceAo", MSyntax::kBoolean);
    syntax.addFlag("-bd", "-barbDensity", MSyntax::kDouble);
    syntax.addFlag("-bws", "-barbWidthScale", MSyntax::kDouble);
    syntax.addFlag("-sca", "-scale", MSyntax::kDouble);
    syntax.addFlag("-pps", "-pointsPerStrand", MSyntax::kLong);
    syntax.addFlag("-vuv", "-vertexUVs");
    syntax.addFlag("-uty", "-unity");
    syntax.addFlag("-bpp", "-barbPoints", MSyntax::kLong);
    syntax.addFlag("-msg", "-maxStrandsPerGroup", MSyntax::kLong);
    syntax.addFlag("-rep", "-report");
    syntax.addFlag("-scl", "-scales", MSyntax::kString);
    return syntax;
}

}  // namespace quorvane::maya
