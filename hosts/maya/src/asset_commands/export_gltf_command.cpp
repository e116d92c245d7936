#include "export_gltf_command.h"
#include <quorvane/foundation/file_replace.h>

#include "bake_sizes.h"
#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "common/map_files.h"
#include "node_evaluator.h"
#include "scene_data_folders.h"
#include "unread_inputs.h"

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MFnDagNode.h>
#include <maya/MStringArray.h>

#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/game_export/gltf_cards.h>
#include <quorvane/game_export/gltf_document.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvane::maya {

namespace {

std::vector<std::string> flagUses(const MArgDatabase& args, const char* flag) {
    std::vector<std::string> texts;
    for (unsigned use = 0; use < args.numberOfFlagUses(flag); ++use) {
        MArgList list;
        args.getFlagArgumentList(flag, use, list);
        texts.push_back(list.length() ? list.asString(0).asChar() : "");
    }
    return texts;
}

bool parseAlphaMode(const std::string& text, int32_t& mode) {
    if (text == "opaque")
        mode = 0;
    else if (text == "mask")
        mode = 1;
    else if (text == "blend")
        mode = 2;
    else
        return false;
    return true;
}

MStatus runExportGltf(MPxCommand& cmd, const MArgList& argList) {
    const MString command = ExportGltfCmd::commandName;
    MStatus status;
    MArgDatabase args(exportGltfSyntax(), argList, &status);
    if (!status) return status;
    if (!args.isFlagSet("-file")) return reportCommandError(command, "-file is required");
    const MString file = flagString(args, "-file", MString());
    if (file.length() == 0) return reportCommandError(command, "-file needs a file name");
    MDagPath path;
    if (!resolveGroomShape(status, command, args, path)) return status;
    auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(path).userNode());
    if (!shape) return reportCommandError(command, path.partialPathName() + " is not a quorvaneShape");

    const std::string name = fileSafeNodeName(flagString(args, "-name", mapOwnerName(path).c_str()).asChar());
    const int32_t resolution = cardTextureSize(flagInt(args, "-resolution", 0));
    const int32_t capResolution = flagInt(args, "-capResolution", 0);
    const bool binary = flagBool(args, "-binary", true);
    const bool scalpCap = flagBool(args, "-scalpCap", true);

    GltfExportSettings settings;
    settings.name = "cards";
    // The document keeps its numbers as floats: each is refused past a
    // float's range by its own flag, before any check or clamp.
    const std::optional<float> scale = finiteFlagFloat(args, "-scale", 0.01);
    if (!scale) return reportCommandError(command, notFiniteText("-scale").c_str());
    if (!(*scale > 0.0f)) return reportCommandError(command, "-scale must be positive");
    settings.scale = *scale;
    if (!parseAlphaMode(flagString(args, "-alphaMode", "mask").asChar(), settings.alphaMode))
        return reportCommandError(command, "-alphaMode is mask, blend or opaque");
    const std::optional<float> alphaCutoff = finiteFlagFloat(args, "-alphaCutoff", 0.5);
    if (!alphaCutoff) return reportCommandError(command, notFiniteText("-alphaCutoff").c_str());
    settings.alphaCutoff = *alphaCutoff;
    settings.zUp = MGlobal::isZAxisUp();
    settings.tangents = flagBool(args, "-tangents", true);
    settings.rootToTip = flagBool(args, "-rootToTip", true);

    const std::vector<std::string> levelNames = flagUses(args, "-levelOfDetail");
    const std::vector<std::string> levelGraphs = flagUses(args, "-lodGraph");
    if (levelNames.size() != levelGraphs.size())
        return reportCommandError(command, "give one -lodGraph per -levelOfDetail");
    std::vector<std::pair<std::string, std::string>> levels;
    for (size_t i = 0; i < levelNames.size(); ++i) levels.emplace_back(fileSafeNodeName(levelNames[i]), levelGraphs[i]);
    const std::optional<float> occlusion = finiteFlagFloat(args, "-occlusion", 1.0);
    if (!occlusion) return reportCommandError(command, notFiniteText("-occlusion").c_str());
    // A size in range that the process cannot hold is refused before the
    // first evaluation and bake, which would otherwise end Maya for want of
    // memory; the cards bake at most at 8192. A size the Cards node gives is
    // refused by the card bake itself, before its buffers.
    if (resolution > 0) {
        const int32_t baked = cardBakeSize(resolution);
        const std::string refusal = bakeMemoryRefusal("-resolution", resolution, baked, cardBakeBytes(baked));
        if (!refusal.empty()) return reportCommandError(command, refusal.c_str());
    }
    if (scalpCap) {
        const bool capGiven = capResolution >= 1;
        const int32_t capSide = scalpCapSize(capResolution, resolution);
        const char* capFlag = capGiven || resolution < 1 ? "-capResolution" : "-resolution";
        const std::string refusal = bakeMemoryRefusal(capFlag, capSide, hairCapBakeBytes(capSide));
        if (!refusal.empty()) return reportCommandError(command, refusal.c_str());
    }

    const HairLook look = shape->hairLook();
    settings.roughness = look.roughness;
    settings.specular = look.specular;

    // The cards and the cap are made into the document and the file past
    // the bake and the graph: a shortage there says so.
    const std::string writing = std::string("write '") + file.asChar() + "'";
    GltfDocument document;
    document.name = name;
    document.generator = std::string("Quorvane ") + path.fullPathName().asChar();
    const bool unnamedLevel = levels.empty();
    if (unnamedLevel) levels.emplace_back("", "");

    // A folder at the target is refused before the cards are baked.
    try {
        requireTargetPath(std::filesystem::u8path(file.asChar()));
    } catch (const std::runtime_error& error) {
        return reportCommandError(command, error.what());
    }
    NodeEvaluator evaluator(path.node(), 1);
    UnreadInputs unread(command);
    for (const auto& [level, graph] : levels) {
        const CardExport baked = shape->bakeCards(resolution, *occlusion, graph, &evaluator);
        unread.sayNew(evaluator);
        settings.name = name + (unnamedLevel ? std::string("_cards") : "_" + level);
        sayingWhatRanOut(writing, [&] { addCardMesh(document, *baked.cards, baked.textures, settings); });
    }
    if (scalpCap) {
        evaluator.setGraphOverride("");
        std::string error;
        std::shared_ptr<const ScalpMesh> scalp;
        const std::shared_ptr<const StrandSet> strands = evaluator.strandsAt(1.0f, &error, &scalp, false);
        unread.sayNew(evaluator);
        if (!strands) throw std::runtime_error(error.empty() ? "the groom has no strands" : error);
        if (!scalp || scalp->triangles.empty()) throw std::runtime_error("the groom has no scalp");
        GltfExportSettings cap = settings;
        cap.name = name + "_scalpCap";
        sayingWhatRanOut(writing, [&] { addScalpCap(document, *strands, *scalp, capResolution, resolution, cap); });
    }
    const std::vector<std::string> written =
        sayingWhatRanOut(writing, [&] { return writeGltf(file.asChar(), document, binary); });

    MGlobal::displayInfo(command + ": wrote " + file);
    MStringArray result;
    for (const std::string& item : written) result.append(item.c_str());
    cmd.setResult(result);
    return MStatus::kSuccess;
}

}  // namespace

const char* const ExportGltfCmd::commandName = "quorvaneExportGltf";

void* ExportGltfCmd::creator() { return new ExportGltfCmd; }

MStatus ExportGltfCmd::doIt(const MArgList& args) {
    return runGuarded("ExportGltfCmd::doIt",
                      [&] { return reportingShortage(commandName, [&] { return runExportGltf(*this, args); }); });
}

MSyntax exportGltfSyntax() {
    MSyntax syntax;
    syntax.addFlag("-f", "-file", MSyntax::kString);
    syntax.addFlag("-n", "-name", MSyntax::kString);
    syntax.addFlag("-r", "-resolution", MSyntax::kLong);
    syntax.addFlag("-ao", "-occlusion", MSyntax::kDouble);
    syntax.addFlag("-bin", "-binary", MSyntax::kBoolean);
    syntax.addFlag("-cap", "-scalpCap", MSyntax::kBoolean);
    syntax.addFlag("-cr", "-capResolution", MSyntax::kLong);
    syntax.addFlag("-sca", "-scale", MSyntax::kDouble);
    syntax.addFlag("-am", "-alphaMode", MSyntax::kString);
    syntax.addFlag("-ac", "-alphaCutoff", MSyntax::kDouble);
    syntax.addFlag("-rtt", "-rootToTip", MSyntax::kBoolean);
    syntax.addFlag("-tan", "-tangents", MSyntax::kBoolean);
    syntax.addFlag("-lod", "-levelOfDetail", MSyntax::kString);
    syntax.makeFlagMultiUse("-lod");
    syntax.addFlag("-lg", "-lodGraph", MSyntax::kString);
    syntax.makeFlagMultiUse("-lg");
    declareGroomTarget(syntax);
    return syntax;
}

}  // namespace quorvane::maya
