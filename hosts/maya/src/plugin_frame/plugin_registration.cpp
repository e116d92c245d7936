#include "plugin_registration.h"

#include "alembic_export_command.h"
#include "bake_cards_command.h"
#include "display_theme_command.h"
#include "export_gltf_command.h"
#include "export_groom_command.h"
#include "graph_stats_command.h"
#include "groom_frame.h"
#include "groom_shape.h"
#include "utility_commands.h"
#include "scale_commands.h"
#include "scene_export_commands.h"

namespace quorvane::maya {

namespace {

const char* const sourceFile = "hosts/maya/src/plugin";
const MString shapeClassification = "drawdb/subscene/quorvaneShape";

Registration command(const char* name, int line, MCreatorFunction creator, MSyntax (*syntax)()) {
    return Registration{name, line, [=](MFnPlugin& p) { return p.registerCommand(name, creator, syntax); },
                        [=](MFnPlugin& p) { return p.deregisterCommand(name); }};
}

std::vector<Registration> makeTable() {
    std::vector<Registration> rows;
    rows.push_back({GroomFrameData::typeName, __LINE__,
                    [](MFnPlugin& p) {
                        return p.registerData(GroomFrameData::typeName, GroomFrameData::typeIdValue,
                                              GroomFrameData::creator, MPxData::kData);
                    },
                    [](MFnPlugin& p) { return p.deregisterData(GroomFrameData::typeIdValue); }});
    rows.push_back({GroomShape::typeName, __LINE__,
                    [](MFnPlugin& p) {
                        return p.registerShape(GroomShape::typeName, GroomShape::typeIdValue, GroomShape::creator,
                                               GroomShape::initialize, GroomShapeUI::creator, &shapeClassification);
                    },
                    [](MFnPlugin& p) { return p.deregisterNode(GroomShape::typeIdValue); }});
    rows.push_back(command("quorvaneVersion", __LINE__, VersionCmd::creator, nullptr));
    rows.push_back(command("quorvaneDefaultGraph", __LINE__, DefaultGraphCmd::creator, nullptr));
    rows.push_back(command("quorvaneOperators", __LINE__, OperatorsCmd::creator, nullptr));
    rows.push_back(command("quorvanePaths", __LINE__, PathsCmd::creator, PathsCmd::newSyntax));
    rows.push_back(command("quorvaneExpression", __LINE__, ExpressionCmd::creator, ExpressionCmd::newSyntax));
    rows.push_back(command(DisplayThemeCmd::commandName, __LINE__, DisplayThemeCmd::creator, displayThemeSyntax));
    rows.push_back(command(BakeCardsCmd::commandName, __LINE__, BakeCardsCmd::creator, bakeCardsSyntax));
    rows.push_back(command("quorvaneGraphStats", __LINE__, GraphStatsCmd::creator, GraphStatsCmd::newSyntax));
    // The curve exports.
    rows.push_back(command(ExportUsdCmd::commandName, __LINE__, ExportUsdCmd::creator, exportUsdSyntax));
    rows.push_back(command(ExportVrsceneCmd::commandName, __LINE__, ExportVrsceneCmd::creator, exportVrsceneSyntax));
    rows.push_back(command(ExportGroomCmd::commandName, __LINE__, ExportGroomCmd::creator, exportGroomSyntax));
    rows.push_back(command(ExportGltfCmd::commandName, __LINE__, ExportGltfCmd::creator, exportGltfSyntax));
    rows.push_back(command(ScaleMeshCmd::commandName, __LINE__, ScaleMeshCmd::creator, scaleMeshSyntax));
    rows.push_back(command(BakeScaleMapsCmd::commandName, __LINE__, BakeScaleMapsCmd::creator, bakeScaleMapsSyntax));
    rows.push_back(command(ExportAlembicCmd::commandName, __LINE__, ExportAlembicCmd::creator, exportAlembicSyntax));
    return rows;
}

const Registration* rowNamed(const std::string& name) {
    for (const Registration& row : registrationTable())
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace

const std::vector<Registration>& registrationTable() {
    static const std::vector<Registration> table = makeTable();
    return table;
}

namespace unload_order {
const std::vector<std::string> commands = {
    "quorvaneGpuPreview",    "quorvaneExportAlembic", "quorvaneBakeScaleMaps",    "quorvaneScaleMesh",
    "quorvaneExportGltf",    "quorvaneImportGroom",   "quorvaneExportGroom",      "quorvaneExportUsd",
    "quorvaneExportVrscene", "quorvaneCameraSolve",   "quorvaneReferenceFlowCtx", "quorvaneSelectCtx",
    "quorvaneBrushCtx",      "quorvaneParts",         "quorvaneScalpMaps",        "quorvaneGraphStats",
    "quorvaneSimulate",      "quorvaneBakeCards",     "quorvaneConvert",          "quorvaneCopyColorSets",
    "quorvaneTransfer",      "quorvaneGuides",        "quorvaneOperators",        "quorvanePaths",
    "quorvaneExpression",    "quorvaneDisplayTheme"};
const std::vector<std::string> queryCommands = {"quorvaneDefaultGraph", "quorvaneVersion"};
const std::vector<std::string> drawing = {"QuorvaneSubSceneOverride", "quorvaneMarkerSetOverride", "quorvaneMarkerSet"};
const std::vector<std::string> nodesAndData = {"quorvaneFile", "quorvaneShape", "quorvaneFrameData"};
}  // namespace unload_order

void reportRegistrationFailure(const MStatus& status, int line) {
    MStatus::pAPIerror(sourceFile, line, status.errorString());
}

MStatus registerAll(MFnPlugin& plugin) {
    const auto& table = registrationTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const MStatus status = table[i].add(plugin);
        if (status) continue;
        for (size_t back = i; back-- > 0;) table[back].remove(plugin);
        reportRegistrationFailure(status, table[i].line);
        return status;
    }
    return MStatus::kSuccess;
}

MStatus deregisterNamed(MFnPlugin& plugin, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const Registration* row = rowNamed(name);
        if (!row) continue;
        const MStatus status = row->remove(plugin);
        if (!status) {
            reportRegistrationFailure(status, row->line);
            return status;
        }
    }
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
