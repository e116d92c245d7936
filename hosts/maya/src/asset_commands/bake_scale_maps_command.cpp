#include "command_frame.h"
#include "groom_lookup.h"
#include "scale_commands.h"
#include "scene_scales.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MStringArray.h>

#include <quorvane/scales/scale_maps.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <filesystem>
#include <locale>
#include <optional>
#include <sstream>

namespace quorvane::maya {

namespace {

std::string numberText(float value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// Truncated toward zero; a value past an int (or NaN) is held to the range
// rather than left to an undefined conversion.
int32_t truncatedCount(double value) {
    if (!(value > -2147483648.0)) return value > 0.0 ? 2147483647 : (value == value ? -2147483647 - 1 : 0);
    if (value >= 2147483647.0) return 2147483647;
    return static_cast<int32_t>(value);
}

MStatus runBakeScaleMaps(MPxCommand& cmd, const MArgList& argList) {
    const MString command = BakeScaleMapsCmd::commandName;
    MStatus status;
    MArgDatabase args(bakeScaleMapsSyntax(), argList, &status);
    if (!status) return status;
    MDagPath shape;
    if (!resolveGroomShape(status, command, args, shape)) return status;
    if (!args.isFlagSet("-directory") || !args.isFlagSet("-name"))
        return reportCommandError(command, "-directory and -name are required");
    // Each number is refused by its own flag before a range check; the
    // height is kept as a float.
    const std::optional<double> resolution = finiteFlagDouble(args, "-resolution", 2048.0);
    if (!resolution) return reportCommandError(command, notFiniteText("-resolution").c_str());
    const std::optional<float> maxHeight = finiteFlagFloat(args, "-maxHeight", 0.0);
    if (!maxHeight) return reportCommandError(command, notFiniteText("-maxHeight").c_str());
    const std::optional<double> padding = finiteFlagDouble(args, "-padding", 8.0);
    if (!padding) return reportCommandError(command, notFiniteText("-padding").c_str());
    if (!(*resolution >= 16.0 && *resolution < 8193.0))
        return reportCommandError(command, "-resolution must be 16 to 8192");
    if (!(*maxHeight >= 0.0f)) return reportCommandError(command, "-maxHeight must be 0 (measured) or more");
    ScaleMapSettings settings;
    settings.resolution = static_cast<int32_t>(*resolution);
    settings.maxHeight = *maxHeight;
    settings.padding = truncatedCount(*padding);

    std::shared_ptr<const ScaleMesh> mesh;
    std::shared_ptr<const ScalpMesh> scalp;
    if (!sceneScaleMesh(command, shape, mesh, scalp)) return MStatus::kFailure;
    if (!scalp || !scalp->hasUvs())
        return reportCommandError(command, shape.partialPathName() + "'s scalp has no uvs to bake onto");

    const std::filesystem::path folder = std::filesystem::u8path(flagString(args, "-directory", "").asChar());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string prefix =
        (folder / std::filesystem::u8path(std::string(flagString(args, "-name", "").asChar()) + "_")).u8string();
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    try {
        // A folder at a map's name is refused before the bake, not after it.
        requireScaleMapTargets(*scalp, prefix);
        const ScaleMapsResult baked = bakeScaleMaps(*scalp, *mesh, settings);
        const std::vector<std::string> files = writeScaleMaps(baked, prefix);
        const uint64_t texels = baked.skinTexels == 0 ? 1 : baked.skinTexels;
        const std::string height = numberText(baked.maxHeight);
        MGlobal::displayInfo(command + ": " + std::to_string(baked.tiles.size()).c_str() + " tile(s), max height " +
                             height.c_str() + ", " + std::to_string(baked.scaleTexels * 100 / texels).c_str() +
                             "% covered, to " + prefix.c_str() + "*");
        MStringArray result;
        for (const std::string& file : files) result.append(file.c_str());
        result.append(height.c_str());
        cmd.setResult(result);
    } catch (const std::exception& e) {
        return reportCommandError(command, e.what());
    }
    return MStatus::kSuccess;
}

}  // namespace

const char* const BakeScaleMapsCmd::commandName = "quorvaneBakeScaleMaps";

void* BakeScaleMapsCmd::creator() { return new BakeScaleMapsCmd; }

MStatus BakeScaleMapsCmd::doIt(const MArgList& args) {
    return runGuarded("BakeScaleMapsCmd::doIt", [&] { return runBakeScaleMaps(*this, args); });
}

MSyntax bakeScaleMapsSyntax() {
    MSyntax syntax;
    syntax.addFlag("-d", "-directory", MSyntax::kString);
    syntax.addFlag("-n", "-name", MSyntax::kString);
    syntax.addFlag("-r", "-resolution", MSyntax::kDouble);
    syntax.addFlag("-mh", "-maxHeight", MSyntax::kDouble);
    syntax.addFlag("-p", "-padding", MSyntax::kDouble);
    declareGroomTarget(syntax);
    return syntax;
}

}  // namespace quorvane::maya
