#include "bake_cards_command.h"

#include "bake_sizes.h"
#include "command_frame.h"
#include "groom_shape.h"
#include "hair_cap_size.h"
#include "scene_data_folders.h"
#include "unread_inputs.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/foundation/paths.h>
#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_write.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace quorvane::maya {

namespace {

namespace fs = std::filesystem;

std::string flagText(const MArgDatabase& args, const char* flag, const char* fallback) {
    return flagString(args, flag, fallback).asChar();
}

// An inline preset is never looked up by name, even when one has that name.
CardMapPreset presetOf(const std::string& text) {
    if (!text.empty() && text[0] == '{') return parseCardMapPreset(text);
    const std::optional<CardMapPreset> found = findCardMapPreset(text);
    if (!found) throw std::runtime_error("no card map preset named '" + text + "'");
    return *found;
}

std::vector<std::string> bakeCardMapsOf(GroomShape& shape, const MArgDatabase& args, const std::string& folder,
                                        const std::string& name, float occlusion, std::vector<std::string>& unread) {
    const CardMapPreset preset = presetOf(flagText(args, "-preset", ""));
    CardMapWriteOptions settings;
    settings.resolution = cardMapSize(flagInt(args, "-resolution", 0));
    settings.format = flagText(args, "-format", "");
    settings.bitDepth = flagInt(args, "-bitDepth", 0);
    settings.padding = flagInt(args, "-padding", -1);
    settings.supersample = flagInt(args, "-supersample", 1);
    settings.nameTemplate = flagText(args, "-nameTemplate", "{name}_{map}");
    return shape.bakeCardMaps(folder, name, preset, settings, occlusion, &unread);
}

// A relative (or empty) folder taken from the working folder now: the
// files land where the command ran, and the node records where they are,
// never a name that later readers would look up among the scene's folders.
// An absolute one is kept as given (its backslashes become slashes in the
// prefix), unless it steps up: a ".." after a link is where the files land,
// the link's target's folder, and the node names that. None when the working
// folder cannot be found.
std::optional<std::string> absoluteFolder(const std::string& given) {
    const fs::path path = fs::u8path(given);
    const bool stepsUp = std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
    if (path.is_absolute() && !stepsUp) return given;
    std::error_code error;
    const fs::path absolute = absolutePlainPath(given.empty() ? fs::path(".") : path, error);
    if (error || absolute.empty()) return std::nullopt;
    return absolute.u8string();
}

MStatus runBakeCards(MPxCommand& cmd, const MArgList& argList) {
    const MString command = BakeCardsCmd::commandName;
    MStatus status;
    MArgDatabase args(bakeCardsSyntax(), argList, &status);
    if (!status) return status;
    MSelectionList objects;
    args.getObjects(objects);
    MDagPath path;
    if (objects.length() == 0 || !objects.getDagPath(0, path)) return MStatus::kFailure;
    path.extendToShape();
    auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(path).userNode());
    if (!shape) return reportCommandError(command, "select or name a quorvaneShape");
    MString folderText;
    if (!args.isFlagSet("-directory") || !args.getFlagArgument("-directory", 0, folderText))
        return reportCommandError(command, "-directory is required");

    const std::optional<std::string> absolute = absoluteFolder(folderText.asChar());
    if (!absolute)
        return reportCommandError(command, ("-directory '" + std::string(folderText.asChar()) +
                                            "' is relative and the working folder cannot be found")
                                               .c_str());
    const std::string& folder = *absolute;
    const std::string name = flagText(args, "-name", mapOwnerName(path).c_str());
    const int32_t resolution = flagInt(args, "-resolution", 0);
    const bool scalp = flagBool(args, "-scalp", false);
    // Refused before any bake: the bakes take these as finite floats, and a
    // density outside 0 to 1 would reach the bake as a groom with no strands.
    const std::optional<float> occlusion = finiteFlagFloat(args, "-occlusion", 1.0);
    if (!occlusion) return reportCommandError(command, notFiniteText("-occlusion").c_str());
    // The bake reads a reach not above 0 (NaN too) as its default, and an
    // infinite one as keeping every sample.
    const float reach = flagFloatOrInfinity(args, "-reach", 0.0);
    const std::optional<float> density = finiteFlagFloat(args, "-density", 1.0);
    if (!density) return reportCommandError(command, notFiniteText("-density").c_str());
    if (!(*density >= 0.0f && *density <= 1.0f)) return reportCommandError(command, "-density must be between 0 and 1");
    const std::string layout = flagText(args, "-layout", "unreal");
    const bool store = !args.isFlagSet("-noStore") && layout == "unreal";

    // A size in range that the process cannot hold is refused before the
    // evaluation and the bake, which would otherwise end Maya for want of
    // memory; what is measured is the side the bake runs at. A size the
    // Cards node gives is refused by the bake itself, before its buffers.
    std::string refusal;
    if (args.isFlagSet("-preset")) {
        const int32_t side = cardMapSize(resolution);
        const int32_t baked = side * cardMapSupersample(side, flagInt(args, "-supersample", 1));
        if (side > 0) refusal = bakeMemoryRefusal("-resolution", side, baked, cardMapBakeBytes(baked, side));
    } else if (scalp) {
        const int32_t side = hairCapSize(resolution), baked = hairCapBakeSide(side);
        refusal = bakeMemoryRefusal("-resolution", side, baked, hairCapBakeBytes(baked));
    } else if (cardTextureSize(resolution) > 0) {
        const int32_t side = cardTextureSize(resolution), baked = cardBakeSize(side);
        refusal = bakeMemoryRefusal("-resolution", side, baked, cardBakeBytes(baked));
    }
    if (!refusal.empty()) return reportCommandError(command, refusal.c_str());

    std::vector<std::string> written, unread;
    try {
        if (args.isFlagSet("-preset"))
            written = bakeCardMapsOf(*shape, args, folder, name, *occlusion, unread);
        else if (scalp)
            written = shape->bakeHairCap(folder, name, hairCapSize(resolution), reach, *density, layout, &unread);
        else
            written =
                shape->bakeCardLayout(folder, name, cardTextureSize(resolution), *occlusion, store, layout, &unread);
    } catch (const std::exception& e) {
        return reportCommandError(command, e.what());
    }
    // The maps are of strands made without these: the user learns which
    // file to mend, as every export says it.
    UnreadInputs(command).sayNew(unread);
    MStringArray result;
    for (const std::string& file : written) result.append(file.c_str());
    cmd.setResult(result);
    return MStatus::kSuccess;
}

}  // namespace

const char* const BakeCardsCmd::commandName = "quorvaneBakeCards";

void* BakeCardsCmd::creator() { return new BakeCardsCmd; }

MStatus BakeCardsCmd::doIt(const MArgList& args) {
    return runGuarded("BakeCardsCmd::doIt", [&] { return runBakeCards(*this, args); });
}

MSyntax bakeCardsSyntax() {
    MSyntax syntax;
    syntax.addFlag("-d", "-directory", MSyntax::kString);
    syntax.addFlag("-n", "-name", MSyntax::kString);
    syntax.addFlag("-r", "-resolution", MSyntax::kLong);
    syntax.addFlag("-ao", "-occlusion", MSyntax::kDouble);
    syntax.addFlag("-sc", "-scalp", MSyntax::kBoolean);
    syntax.addFlag("-rc", "-reach", MSyntax::kDouble);
    syntax.addFlag("-den", "-density", MSyntax::kDouble);
    syntax.addFlag("-nst", "-noStore");
    syntax.addFlag("-lo", "-layout", MSyntax::kString);
    syntax.addFlag("-pre", "-preset", MSyntax::kString);
    syntax.addFlag("-fmt", "-format", MSyntax::kString);
    syntax.addFlag("-bd", "-bitDepth", MSyntax::kLong);
    syntax.addFlag("-pad", "-padding", MSyntax::kLong);
    syntax.addFlag("-ss", "-supersample", MSyntax::kLong);
    syntax.addFlag("-nt", "-nameTemplate", MSyntax::kString);
    syntax.setObjectType(MSyntax::kSelectionList, 1, 1);
    syntax.useSelectionAsDefault(true);
    return syntax;
}

}  // namespace quorvane::maya
